// Backups, restore and the system information: the backup tab of the settings page and the about page.
import { apiClient } from './client'

/** A row of GET /backups: the backup index, with whether its file is still there. */
export interface BackupRow {
  id: number
  file_path: string
  size: number
  sha256: string
  created_at: string
  exists: boolean
}

/** The latest automatic backup since the program started. */
export interface AutoBackupState {
  enabled: boolean
  at: string
  file: string
  ok: boolean
  message: string
}

export interface BackupList {
  list: BackupRow[]
  dir: string
  auto_backup?: AutoBackupState
}

export interface SystemInfo {
  product: string
  product_id: string
  version: string
  vendor: string
  phone: string
  data_dir: string
  db_path: string
  db_size: number
  backup_dir: string
  log_dir: string
  os: string
  arch: string
  uptime: string
  server_time: string
  auto_backup?: AutoBackupState
}

/** The largest backup a restore takes (500 MiB), as the server counts it. */
export const MAX_BACKUP_BYTES = 524_288_000

// A backup or a restore of a large database takes minutes: not the 30 s of other requests.
const LONG = 60 * 60 * 1000

export const backupApi = {
  list: () => apiClient.get<BackupList>('/backups'),
  backup: (note: string) =>
    apiClient.post<{ file_path: string; size: number }>('/backup', { note }, undefined, { timeout: LONG }),
  /** Sends the file as the form field "file"; `onProgress` gets the share sent so far (0–1). */
  restore: (file: File, onProgress?: (share: number) => void) => {
    const form = new FormData()
    form.append('file', file, file.name)
    return apiClient.post<{ backup_before_restore: string }>('/restore', form, undefined, {
      timeout: LONG,
      onUploadProgress: (e) => {
        if (onProgress && e.total) onProgress(e.loaded / e.total)
      },
    })
  },
  info: () => apiClient.get<SystemInfo>('/system/info'),
}

/** The last part of a path after its final slash or backslash; "-" when empty. */
export function backupName(path: string | null | undefined): string {
  const p = (path ?? '').trim()
  if (!p) return '-'
  return p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1) || '-'
}

/** Bytes as megabytes with two decimals: 1572864 → "1.50". */
export function megabytes(bytes: number | null | undefined): string {
  return (Number(bytes ?? 0) / 1024 / 1024).toFixed(2)
}

/** The first 16 characters of a hash and "…"; "-" when there is none. */
export function shortHash(hash: string | null | undefined): string {
  return hash ? `${hash.slice(0, 16)}…` : '-'
}

/** Why a chosen file cannot be restored, or null: the name must end in .db, the size within the limit. */
export function restoreRefusal(file: Pick<File, 'name' | 'size'>): string | null {
  if (!/\.db$/i.test(file.name)) return '仅支持 .db 备份文件'
  if (file.size > MAX_BACKUP_BYTES) return '备份文件过大'
  return null
}

/** The line about a failed automatic backup, or null when the latest one went well. */
export function autoBackupFailure(state: AutoBackupState | null | undefined): string | null {
  if (!state || !state.enabled || state.ok || !state.at) return null
  return `最近一次自动备份失败：${state.message}`
}
