/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { LAND_MODULE, landOutlines } from './tools/land-outlines.ts';

// The update server: the build's choice (CMake passes QEL_UPDATE_ORIGIN), by
// default the product's from the configuration.
const config = JSON.parse(readFileSync(new URL('./config/app.json', import.meta.url), 'utf8'));
const updateOrigin: string = process.env.QEL_UPDATE_ORIGIN || config.security.updateServer;

// The page is embedded into the native binary and served from its own
// URI scheme, so asset names carry a content hash and nothing is inlined
// from outside the bundle.
export default defineConfig({
  define: { __QEL_UPDATE_ORIGIN__: JSON.stringify(updateOrigin) },
  root: fileURLToPath(new URL('./ui', import.meta.url)),
  base: '/',
  plugins: [svelte(), landOutlines()],
  // Component tests mount the browser build of Svelte.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        // The world's land outlines load on demand as a chunk of their own,
        // as do the texts of every language but English.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId?.includes(LAND_MODULE) ? 'assets/land-50m-[hash].js' : 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    root: fileURLToPath(new URL('.', import.meta.url)),
    include: ['ui/**/*.test.ts', 'sim/**/*.test.ts'],
    environment: 'node',
  },
});
