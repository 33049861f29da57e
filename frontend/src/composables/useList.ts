// The state behind every paged table: filters, paging, rows, total and the rest of the answer.
//
//   const list = useList(bedsApi.list, { q: '', floor: '全部', status: '全部', page_size: 50 })
//   const { query, rows, total, extra, load } = list
//
// The first argument is the typed list call of the page's api module, never a path. Bind the
// filters to `query` inside <ListToolbar :list="list">, show the rows with <ListTable :list="list">
// and page with <ListPager :list="list">; call `load()` once on mounting and after every write.
// `loaded` turns true with the first answer and `failed` says the last load failed, so figures
// can show "—" rather than a zero that is not known; `filtered` says the rows shown were asked
// for with some filter off its default, so an empty answer reads "没有符合条件的…".
import { reactive, ref, shallowRef, type Ref, type ShallowRef, type UnwrapNestedRefs } from 'vue'
import type { Paged, Params } from '@/api/client'

/** The paging keys that every list query has. */
export interface ListQuery {
  page: number
  page_size: number
}

/** What a list call may answer: a page ({list, total, …}, maybe with more keys) or a bare array. */
export type ListAnswer<Row> = Paged<Row> | Row[]

type RowOf<A> = A extends readonly (infer R)[] ? R : A extends { list: readonly (infer R)[] } ? R : never

/** The parts of a list that the list components need, whatever its rows. */
export interface ListState<Row = unknown> {
  query: ListQuery & Record<string, unknown>
  rows: ShallowRef<Row[]>
  total: Ref<number>
  loading: Ref<boolean>
  loaded: Ref<boolean>
  failed: Ref<boolean>
  filtered: Ref<boolean>
  load(): Promise<void>
  search(): Promise<void>
  reset(): Promise<void>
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

// A filter value as the server reads it: texts are trimmed, a missing value is empty.
function asFilter(v: unknown): string {
  return typeof v === 'string' ? v.trim() : JSON.stringify(v ?? '')
}

function copy<T>(v: T): T {
  if (Array.isArray(v)) return [...v] as T
  if (v && typeof v === 'object') return { ...v }
  return v
}

export function useList<A extends ListAnswer<unknown>, Q extends Record<string, unknown> = Record<string, never>>(
  fetch: (params: Params) => Promise<A>,
  defaults: Q = {} as Q,
) {
  type Row = RowOf<A>
  const initial = Object.fromEntries(Object.entries(defaults).map(([k, v]) => [k, copy(v)]))
  const query = reactive({ page: 1, page_size: 20, ...initial }) as UnwrapNestedRefs<ListQuery & Q>
  const rows = shallowRef<Row[]>([])
  const total = ref(0)
  const loading = ref(false)
  const loaded = ref(false)
  const failed = ref(false)
  const filtered = ref(false)
  let latest = 0
  /** The whole last answer of a paged call (pages read keys such as `stats` from it); {} for an array. */
  const extra = shallowRef<Partial<Exclude<A, unknown[]>>>({})

  /**
   * Loads the current page; a failure has been shown by the client and leaves the rows as they
   * were. When loads overlap, the answer of the latest one is kept.
   */
  async function load(): Promise<void> {
    const seq = ++latest
    const asked = { ...query } as Record<string, unknown>
    loading.value = true
    try {
      const result = (await fetch(listParams(asked))) as unknown
      if (seq !== latest) return
      filtered.value = Object.entries(defaults).some(
        ([key, value]) => key !== 'page' && key !== 'page_size' && asFilter(asked[key]) !== asFilter(value),
      )
      failed.value = false
      loaded.value = true
      if (Array.isArray(result)) {
        rows.value = result as Row[]
        total.value = result.length
        extra.value = {}
      } else {
        const answer = (result ?? {}) as Partial<Paged<Row>>
        const list = Array.isArray(answer.list) ? answer.list : []
        rows.value = list
        total.value = Number(answer.total) || list.length
        extra.value = answer as Partial<Exclude<A, unknown[]>>
      }
    } catch {
      // already shown by the client
      if (seq === latest) failed.value = true
    } finally {
      if (seq === latest) loading.value = false
    }
  }

  function search(): Promise<void> {
    query.page = 1
    return load()
  }

  function reset(): Promise<void> {
    const q = query as Record<string, unknown>
    for (const [key, value] of Object.entries(defaults)) q[key] = copy(value)
    query.page = 1
    return load()
  }

  return { query, rows, total, loading, loaded, failed, filtered, extra, load, search, reset }
}
