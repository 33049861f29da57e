// Lint rules of the front end: JavaScript, TypeScript and Vue recommended rules; the layout is
// Prettier's (see .prettierrc.json), so no style rule here fights it.
import js from '@eslint/js'
import { defineConfig } from 'eslint/config'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default defineConfig(
  { ignores: ['dist/', 'e2e/artifacts/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    files: ['src/**/*.{ts,vue}', 'tests/**/*.ts'],
    languageOptions: { globals: globals.browser },
  },
  {
    // Browser tests run in Node and hand functions to the page, so both sets of names exist there.
    files: ['e2e/**/*.mjs', 'scripts/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['*.config.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['src/**/*.{ts,vue}'],
    rules: {
      // User text is rendered as text, never as markup.
      'vue/no-v-html': 'error',
      'no-restricted-imports': [
        'error',
        {
          paths: [
            {
              name: 'element-plus',
              importNames: ['ElMessage', 'ElMessageBox'],
              message:
                'Use toast…() from @/ui/toast and confirm / confirmThen from @/ui/confirm: they bring the widget with its style.',
            },
          ],
        },
      ],
    },
  },
  {
    // The two modules that wrap the widgets named above.
    files: ['src/ui/toast-widget.ts', 'src/ui/confirm.ts'],
    rules: { 'no-restricted-imports': 'off' },
  },
  {
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // Pages are named by their folder (views/<page>/index.vue).
      'vue/multi-word-component-names': 'off',
    },
  },
  prettier,
)
