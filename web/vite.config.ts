import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // One script bundle and one style sheet, served from memory by the shell.
    cssCodeSplit: false,
    modulePreload: false,
    // The whole page is one bundle on purpose; its size is expected.
    chunkSizeWarningLimit: 4096,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}", "floors.test.mjs"],
    setupFiles: ["src/test/setup.ts"],
    // A view test that renders a whole dialog can take seconds on a loaded two-core machine; the
    // ceiling only ends a hung test, it waits for nothing.
    testTimeout: 30_000,
  },
});
