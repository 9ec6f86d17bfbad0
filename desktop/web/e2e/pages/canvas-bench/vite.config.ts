import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { testPage } from '../test-page'

// The sample block library: named by the build (the staged copy of this folder
// has no source tree beside it), else found from the source tree.
const candidates = [
  process.env.QNLY_SAMPLE_LIBRARY,
  fileURLToPath(new URL('../../../../../testkit/library/sample', import.meta.url)),
]
const sample = candidates.find((d) => d && existsSync(`${d}/blocks/acme/1/adder/definition.json`))
if (!sample)
  throw new Error(
    `the sample block library is not at ${candidates.filter(Boolean).join(' or ')}; set QNLY_SAMPLE_LIBRARY`,
  )

const config = testPage('canvas-bench')
export default {
  ...config,
  resolve: {
    ...config.resolve,
    alias: { ...(config.resolve?.alias as Record<string, string>), '@sample/': `${sample}/` },
  },
}
