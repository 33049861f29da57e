import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'

const srcDir = join(__dirname, '../../src')

function vueFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name)
    if (e.isDirectory()) return vueFiles(p)
    return e.name.endsWith('.vue') ? [p] : []
  })
}

describe('templates', () => {
  it('never render markup from data (no v-html, no innerHTML)', () => {
    const files = vueFiles(srcDir)
    expect(files.length).toBeGreaterThan(0)
    const offenders = files.filter((f) => /v-html|innerHTML/.test(readFileSync(f, 'utf8')))
    expect(offenders).toEqual([])
  })
})
