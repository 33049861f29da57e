import { describe, expect, it } from 'vitest'
import { autoBackupFailure, backupName, megabytes, restoreRefusal, shortHash, MAX_BACKUP_BYTES } from '@/api/backup'

describe('backup list cells', () => {
  it.each([
    ['/data/backups/hearthwell-20261220-140309.db', 'hearthwell-20261220-140309.db'],
    ['C:\\Users\\a\\Hearthwell\\backups\\hearthwell-20261220-140309.db', 'hearthwell-20261220-140309.db'],
    ['  ', '-'],
    [null, '-'],
    ['/ends/with/slash/', '-'],
  ])('the file of %j is %j', (path, name) => expect(backupName(path)).toBe(name))

  it('sizes in megabytes and hashes cut short', () => {
    expect(megabytes(1572864)).toBe('1.50')
    expect(megabytes(0)).toBe('0.00')
    expect(shortHash('0123456789abcdef0123')).toBe('0123456789abcdef…')
    expect(shortHash('')).toBe('-')
  })
})

describe('the file chosen for a restore', () => {
  it.each([
    ['hearthwell.db', 10, null],
    ['HEARTHWELL.DB', 10, null],
    ['备份.sqlite', 10, '仅支持 .db 备份文件'],
    ['备份.db.txt', 10, '仅支持 .db 备份文件'],
    ['big.db', MAX_BACKUP_BYTES, null],
    ['big.db', MAX_BACKUP_BYTES + 1, '备份文件过大'],
  ])('%s of %d bytes: %s', (name, size, refusal) => expect(restoreRefusal({ name, size })).toBe(refusal))
})

describe('the latest automatic backup', () => {
  const base = { enabled: true, at: '2026-12-21 00:00:03', file: 'f-auto.db', ok: true, message: '' }
  it('speaks only of a failure', () => {
    expect(autoBackupFailure(base)).toBeNull()
    expect(autoBackupFailure({ ...base, ok: false, message: '备份文件完整性检查未通过' })).toBe(
      '最近一次自动备份失败：备份文件完整性检查未通过',
    )
    expect(autoBackupFailure({ ...base, enabled: false, ok: false })).toBeNull()
    expect(autoBackupFailure(undefined)).toBeNull()
  })
})
