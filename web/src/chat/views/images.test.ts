import { describe, expect, it } from "vitest";
import { collectImages, fullPicture, nextAttempt, pastedImagePaths, prepareDecision, prepareImage, rememberFull, type Encoder } from "./images";

describe("pasted image paths", () => {
  it.each([
    ["/a/b.png", ["/a/b.png"]],
    ["/a/b.png /c/d.JPG", ["/a/b.png", "/c/d.JPG"]],
    ['"/a/my pic.png" \'/b/c.gif\'', ["/a/my pic.png", "/b/c.gif"]],
    ["/a/my\\ pic.png", ["/a/my pic.png"]],
    ["file:///tmp/a%20b.png", ["/tmp/a b.png"]],
    ["~/x.webp\r\n/y.heic", ["~/x.webp", "/y.heic"]],
    ["/a/notes.txt", null],
    ["look at /a/b.png", null],
    ["file:///tmp/%E0%A4%A.png", null],
  ])("%j → %j", (text, want) => expect(pastedImagePaths(text)).toEqual(want));
  it("refuses more than eight lines", () => {
    expect(pastedImagePaths(Array.from({ length: 9 }, (_, i) => `/p/${i}.png`).join("\n"))).toBeNull();
  });
});

describe("preparation", () => {
  it("decides keep, convert or reject", () => {
    expect(prepareDecision("image/png", 1000, 100, 100)).toEqual({ keep: true });
    expect(prepareDecision("image/png", 20_000_000, 5000, 3000)).toEqual({ convert: { w: 2000, h: 1200, type: "image/png" } });
    expect(prepareDecision("image/jpeg", 1000, 4000, 10)).toEqual({ convert: { w: 2000, h: 5, type: "image/jpeg" } });
    expect(prepareDecision("image/heic", 1000, null, null)).toEqual({ reject: "unsupported format" });
    expect(prepareDecision("image/png", 4_000_000, null, null)).toEqual({ reject: "too large" });
  });
  it("walks the attempts of a too-large PNG and gives up after four", async () => {
    const sizes: string[] = [];
    const enc: Encoder = {
      decode: async () => ({ w: 5000, h: 3000, source: {} as CanvasImageSource }),
      encode: async (_s, w, h, type, q) => {
        if (q === 0.88) sizes.push(`${type} ${w}x${h}`);
        return new Blob([new Uint8Array(q === 0.88 ? 4_000_000 : 10)], { type });
      },
    };
    const r = await prepareImage(new Blob([new Uint8Array(10)], { type: "image/png" }), "big.png", enc);
    expect(r).toEqual({ reject: "too large" });
    expect(sizes).toEqual(["image/png 2000x1200", "image/jpeg 2000x1200", "image/jpeg 1400x840", "image/jpeg 980x588"]);
    expect(nextAttempt({ w: 10, h: 1, type: "image/jpeg" })).toEqual({ w: 7, h: 1, type: "image/jpeg" });
  });
  it("keeps at most eight waiting pictures and reports the rest", async () => {
    const enc: Encoder = { decode: async () => null, encode: async () => null };
    const files = Array.from({ length: 9 }, () => ({ file: new Blob([new Uint8Array(4)], { type: "image/png" }) }));
    const r = await collectImages(files, 0, enc);
    expect(r.added).toHaveLength(8);
    expect(r.lines).toEqual(["1 more — at most 8 images per message"]);
  });
});

describe("thumbnail memory", () => {
  it("forgets the oldest beyond 24 and refreshes on re-record", () => {
    for (let i = 0; i < 24; i++) rememberFull(`t${i}`, `f${i}`);
    rememberFull("t0", "f0");
    rememberFull("t24", "f24");
    expect(fullPicture("t0")).toBe("f0");
    expect(fullPicture("t1")).toBe("t1");
    expect(fullPicture("t24")).toBe("f24");
  });
});
