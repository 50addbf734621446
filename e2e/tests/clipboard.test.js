// The clipboard commands against the real GTK clipboard of the window's display, and an image
// pasted from it saved into the private paste folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startApp } from "../lib/app.js";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("text goes to the clipboard and comes back", async () => {
  assert.deepEqual(await app.invoke("write_clipboard_text", { text: "héllo clipboard" }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("read_clipboard_text", {}), { ok: true, value: "héllo clipboard" });
  // Text only: no image to save.
  assert.deepEqual(await app.invoke("save_clipboard_image", {}), { ok: true, value: null });
});

test("a dropped image is saved privately and reads back as an attachment", async () => {
  const png = [...execFileSync("convert", ["-size", "2x2", "xc:blue", "png:-"])];
  const saved = await app.invoke("save_dropped_image", { bytes: png, ext: "PNG" });
  assert.equal(saved.ok, true);
  assert.match(saved.value, /\/caldrow-pastes\/paste-[0-9a-f-]{36}\.png$/);
  const read = await app.invoke("read_image_attachment", { path: saved.value });
  assert.equal(read.ok, true);
  assert.equal(read.value, "data:image/png;base64," + Buffer.from(png).toString("base64"));
});
