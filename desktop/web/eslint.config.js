import prettierOff from 'eslint-config-prettier/flat'
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'
import vueParser from 'vue-eslint-parser'

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: {
      parser: vueParser,
      parserOptions: { parser: tseslint.parser, sourceType: 'module', extraFileExtensions: ['.vue'] },
    },
  },
  {
    rules: {
      // Backend and hub texts are never rendered as HTML.
      'vue/no-v-html': 'error',
      'vue/multi-word-component-names': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // vue-i18n's own t() takes any text; useTexts() checks keys against the catalogue.
      'no-restricted-imports': [
        'error',
        {
          paths: [
            {
              name: 'vue-i18n',
              importNames: ['useI18n'],
              message: 'Use useTexts() from @/i18n: its t() checks the key.',
            },
          ],
        },
      ],
    },
  },
  { files: ['src/i18n/**'], rules: { 'no-restricted-imports': 'off' } },
  // A real-engine test page mounts a few small components of its own beside the one under test.
  { files: ['e2e/pages/**'], rules: { 'vue/one-component-per-file': 'off' } },
  // Layout is Prettier's: the stylistic rules that would fight it stay off.
  prettierOff,
]
