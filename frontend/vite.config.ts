import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The same build is loaded from the API's origin (http://127.0.0.1:PORT/) and from the
// desktop window's own scheme, so every asset URL is relative.
const vendorPhone = process.env.HEARTHWELL_VENDOR_PHONE || '400-820-6688'
const devApi = process.env.HEARTHWELL_DEV_API || 'http://127.0.0.1:8080'

export default defineConfig({
  base: './',
  plugins: [vue()],
  define: {
    __VENDOR_PHONE__: JSON.stringify(vendorPhone),
  },
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The logo stays a file of its own in assets/ rather than being inlined.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
  },
  server: {
    proxy: { '/api': devApi },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
  },
})
