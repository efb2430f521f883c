import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

// The console is built into the web root dist/ at the top of the tree,
// which the host serves (it also finds it there in a source checkout).
export default defineConfig({
  root: fileURLToPath(new URL('./console', import.meta.url)),
  base: './',
  plugins: [vue()],
  build: {
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    assetsDir: 'assets',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    root: fileURLToPath(new URL('./', import.meta.url)),
    include: ['console/**/*.test.ts', 'service/**/*.test.ts'],
    environment: 'node',
    // A fail-safe for a hung test, not a speed limit: the test command runs these beside the builds,
    // where a file's first test (loading ExcelJS, building a 13,000-profile library) can take seconds.
    testTimeout: 20_000,
  },
})
