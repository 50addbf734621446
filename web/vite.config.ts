import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // The start's script and the chunks of views loaded when first opened, all served from memory by
    // the shell; one style sheet, so a view's first opening never waits for (or reflows on) its styles.
    cssCodeSplit: false,
    modulePreload: false,
    // The start's bundle is large on purpose (it holds the terminal); its size is expected.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}", "floors.test.mjs", "sheets.test.mjs"],
    setupFiles: ["src/test/setup.ts"],
    // A view test that renders a whole dialog can take seconds on a loaded two-core machine; the
    // ceiling only ends a hung test, it waits for nothing.
    testTimeout: 30_000,
  },
});
