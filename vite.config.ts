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

// The modules that the entry imports, directly or through others (not the
// ones it fetches on demand); found again at each build.
const ENTRY = fileURLToPath(new URL('./ui/main.ts', import.meta.url));
let startModules: Set<string> | null = null;

interface ModuleGraph {
  getModuleInfo(id: string): { importedIds: readonly string[] } | null;
}

function startChunk(id: string, graph: ModuleGraph): string | null {
  if (startModules === null) {
    startModules = new Set();
    const stack = [ENTRY];
    while (stack.length > 0) {
      const m = stack.pop()!;
      if (startModules.has(m)) continue;
      startModules.add(m);
      stack.push(...(graph.getModuleInfo(m)?.importedIds ?? []));
    }
  }
  return id !== ENTRY && startModules.has(id) ? 'start' : null;
}

// The page is embedded into the native binary and served from its own
// URI scheme, so asset names carry a content hash and nothing is inlined
// from outside the bundle.
export default defineConfig({
  define: { __QEL_UPDATE_ORIGIN__: JSON.stringify(updateOrigin) },
  root: fileURLToPath(new URL('./ui', import.meta.url)),
  base: '/',
  plugins: [svelte(), landOutlines(), { name: 'start-modules', buildStart: () => void (startModules = null) }],
  // Component tests mount the browser build of Svelte.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    // The page's entry is a few hundred bytes that import the start-up chunk
    // at once: preloading that chunk from the page would only fetch it twice.
    // What a chunk fetched on demand needs is still fetched beside it.
    modulePreload: {
      polyfill: false,
      resolveDependencies: (_file, deps, { hostType }) => (hostType === 'html' ? [] : deps),
    },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        // The world's land outlines load on demand as a chunk of their own,
        // as do the texts of every language but English.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId?.includes(LAND_MODULE) ? 'assets/land-50m-[hash].js' : 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // Everything the page imports before its first picture is one file,
        // read in one go, instead of a score of small shared pieces that the
        // module loader finds and fetches one round after the other.
        codeSplitting: { groups: [{ name: startChunk }] },
      },
    },
  },
  test: {
    root: fileURLToPath(new URL('.', import.meta.url)),
    include: ['ui/**/*.test.ts', 'sim/**/*.test.ts'],
    environment: 'node',
  },
});
