// The list helper behind every paged table: filters, paging, rows, total and extra keys.
import { reactive, ref, shallowRef } from 'vue'
import { apiClient, type Params } from '@/api/client'

export interface ListQuery {
  page: number
  page_size: number
  [key: string]: unknown
}

export interface ListResult<Row> {
  list?: Row[]
  total?: number
  [key: string]: unknown
}

/** A filter that is empty or "全部" means no filter, so it is not sent. */
export function listParams(query: Record<string, unknown>): Params {
  const params: Params = {}
  for (const [key, value] of Object.entries(query)) {
    if (value === '' || value === null || value === undefined || value === '全部') continue
    params[key] = value
  }
  return params
}

function copy<T>(v: T): T {
  if (Array.isArray(v)) return [...v] as T
  if (v && typeof v === 'object') return { ...v }
  return v
}

export function useList<Row = Record<string, unknown>>(path: string, defaults: Record<string, unknown> = {}) {
  const initial = Object.fromEntries(Object.entries(defaults).map(([k, v]) => [k, copy(v)]))
  const query = reactive<ListQuery>({ page: 1, page_size: 20, ...initial })
  const rows = shallowRef<Row[]>([])
  const total = ref(0)
  const loading = ref(false)
  const extra = shallowRef<Record<string, unknown>>({})

  /** Loads the current page; a failure has been shown by the client and leaves the rows as they were. */
  async function load(): Promise<void> {
    loading.value = true
    try {
      const result = await apiClient.get<Row[] | ListResult<Row> | null>(path, listParams(query))
      if (Array.isArray(result)) {
        rows.value = result
        total.value = result.length
        extra.value = {}
      } else {
        const list = Array.isArray(result?.list) ? result.list : []
        rows.value = list
        total.value = Number(result?.total) || list.length
        extra.value = result ?? {}
      }
    } catch {
      // already shown by the client
    } finally {
      loading.value = false
    }
  }

  function search(): Promise<void> {
    query.page = 1
    return load()
  }

  function reset(): Promise<void> {
    for (const [key, value] of Object.entries(defaults)) query[key] = copy(value)
    query.page = 1
    return load()
  }

  return { query, rows, total, loading, extra, load, search, reset }
}
