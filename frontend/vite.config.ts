import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'

// The same build is loaded from the API's origin (http://127.0.0.1:PORT/) and from the
// desktop window's own scheme, so every asset URL is relative.
const vendorPhone = process.env.HEARTHWELL_VENDOR_PHONE || '400-820-6688'
const devApi = process.env.HEARTHWELL_DEV_API || 'http://127.0.0.1:8080'

const ICONS = '@element-plus/icons-vue'
const ICON_ID = '\0hw-icon:'

/**
 * The icon package is one module holding every icon. A module is never split between chunks,
 * so every icon used anywhere would land in the first chunk that needs one (the toasts of the
 * login page). This serves each icon as a module of its own instead: a chunk then carries only
 * the icons of its pages. The package is pinned; an unexpected layout stops the build.
 */
function iconsOnePerModule(): Plugin {
  let icons: { names: [string, string][]; code: Map<string, string> } | null = null
  function read() {
    if (icons) return icons
    const file = fileURLToPath(new URL(`./node_modules/${ICONS}/dist/index.js`, import.meta.url))
    const [, ...sections] = readFileSync(file, 'utf8').split('\n// src/components/')
    const lastSection = sections.pop() ?? ''
    const cut = lastSection.indexOf('\nexport {')
    sections.push(lastSection.slice(0, cut))
    const code = new Map<string, string>()
    for (const section of sections) {
      const body = section.slice(section.indexOf('\n') + 1)
      const m = /\}\), (\w+_default) = _sfc_main\d*;\s*$/.exec(body)
      if (!m) throw new Error(`${ICONS}: unexpected layout near "${section.slice(0, 40)}"`)
      code.set(m[1]!, `${body}\nexport default ${m[1]};\n`)
    }
    const names = [...lastSection.slice(cut).matchAll(/(\w+_default) as (\w+)/g)].map(
      (m) => [m[1]!, m[2]!] as [string, string],
    )
    if (cut < 0 || names.length !== code.size || names.some(([d]) => !code.has(d))) {
      throw new Error(`${ICONS}: ${names.length} exports for ${code.size} icons`)
    }
    icons = { names, code }
    return icons
  }
  return {
    name: 'hw-icons-one-per-module',
    apply: 'build',
    enforce: 'pre',
    resolveId(id) {
      if (id === ICONS) return `${ICON_ID}index`
      if (id.startsWith(ICON_ID)) return id
      return null
    },
    load(id) {
      if (!id.startsWith(ICON_ID)) return null
      const { names, code } = read()
      const key = id.slice(ICON_ID.length)
      if (key === 'index')
        return names.map(([d, name]) => `export { default as ${name} } from '${ICON_ID}${d}'`).join('\n')
      return code.get(key) ?? null
    },
  }
}

function sharedName(name: string): string {
  if (/^css(\.css)?$/.test(name)) return 'kit'
  if (name.includes('hw-icon')) return 'icons'
  return name.replace(/\.[a-z]+$/, '') || 'asset'
}

export default defineConfig({
  base: './',
  plugins: [
    vue(),
    // <el-*> tags and v-loading are imported where a template uses them, with their styles, so
    // the first screen carries only its own widgets. Our own components are imported by hand.
    Components({ resolvers: [ElementPlusResolver({ importStyle: 'css' })], dirs: [], dts: false }),
    iconsOnePerModule(),
  ],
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
    rolldownOptions: {
      // Shared chunks are named after their first module: the kit's style modules ("css") and
      // our one-icon modules get plainer names.
      output: {
        chunkFileNames: (chunk) => `assets/${sharedName(chunk.name)}-[hash].js`,
        assetFileNames: (asset) => `assets/${sharedName(asset.names[0] ?? '')}-[hash][extname]`,
      },
    },
  },
  server: {
    proxy: { '/api': devApi },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
    // Units run without style sheets: the kit's style modules, which Node itself cannot load,
    // become one empty sheet.
    alias: [
      {
        find: /^element-plus\/(es\/components\/[\w-]+\/style\/css|theme-chalk\/[\w.-]+\.css)$/,
        replacement: fileURLToPath(new URL('./tests/unit/no-style.css', import.meta.url)),
      },
    ],
  },
})
