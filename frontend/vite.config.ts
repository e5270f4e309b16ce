/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The stylesheet (Mantine's rules and the font faces, some 290 KB) would hold
// back the first paint from the head; the loading screen in the page has its
// own inline style and needs none of it. So the head only starts fetching it,
// and the link itself stands at the end of the body: the loading screen above
// it paints at once, while the script, which runs after the stylesheets before
// it, still renders the shell fully styled.
export function stylesheetAfterContent(): Plugin {
  return {
    name: 'corvane-stylesheet-after-content',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const links: string[] = [];
        const head = html.replace(/\s*<link rel="stylesheet"[^>]*href="([^"]+)"[^>]*>/g, (tag, href: string) => {
          links.push(tag.trim());
          return `\n    <link rel="preload" as="style" crossorigin href="${href}">`;
        });
        if (links.length === 0) return html;
        return head.replace('</body>', `  ${links.join('\n    ')}\n  </body>`);
      },
    },
  };
}

// One HTML page, one stylesheet (plus the font subsets) and the script: an
// entry with the shell, and chunks loaded on demand (the code editors and
// their languages), so the first screen does not wait for them. The page is
// embedded into the program and served under a strict CSP: no inline scripts.
export default defineConfig({
  plugins: [react(), stylesheetAfterContent()],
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
