/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// One HTML page, one stylesheet (plus the font subsets) and the script: an
// entry with the shell, and chunks loaded on demand (the code editors and
// their languages), so the first screen does not wait for them. The page is
// embedded into the program and served under a strict CSP: no inline scripts.
export default defineConfig({
  plugins: [react()],
  base: './',
  // The worker that reads large answers is a module of its own.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/app-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    // The machine running CI is shared; the 32 MB document case needs room.
    testTimeout: 30000,
  },
});
