// The operation log: its paged list with the module and action choices, and the export.
import { apiClient, downloadFile, type Paged, type Params } from './client'

export interface LogRow {
  id: number
  created_at: string
  username: string
  module: string
  action: string
  target: string
  before_value: string | null
  after_value: string | null
  ip: string | null
}

/**
 * GET /logs. On a long log the total is counted only up to a limit: `total_capped` then says
 * that there are more rows than `total`.
 */
export interface LogPage extends Paged<LogRow> {
  total_capped?: boolean
  modules?: { module: string }[]
  actions?: { action: string }[]
}

export const logsApi = {
  /** Filters: `q` (operator, target, content, action), `module`, `action`, `from` and `to` ("YYYY-MM-DD"). */
  list: (params: Params) => apiClient.get<LogPage>('/logs', params),
  exportFile: () => downloadFile('/export/logs', '操作日志.csv'),
}

/** The non-empty values of the module or action choices of an answer. */
export function choices<K extends 'module' | 'action'>(
  entries: readonly Record<K, string>[] | undefined,
  key: K,
): string[] {
  return (entries ?? []).map((e) => e[key]).filter((v): v is string => typeof v === 'string' && v !== '')
}
