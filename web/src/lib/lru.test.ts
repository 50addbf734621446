import { expect, it } from "vitest";
import { LruCache } from "./lru";

it("pushes the least recently used preview out of a full cache", () => {
  const c = new LruCache<string>(20);
  for (let i = 0; i < 20; i++) c.set(`/p${i}.png`, `img${i}`);
  c.get("/p0.png");
  c.set("/p20.png", "img20");
  expect(c.has("/p0.png")).toBe(true);
  expect(c.has("/p1.png")).toBe(false);
  expect(c.has("/p20.png")).toBe(true);
});
