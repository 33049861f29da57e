// One-off loads that are not a paged table: the rooms of a page, a record in a drawer, the
// options of a picker.
//
//   const rooms = useLoad(bedsApi.rooms, [] as RoomRow[])
//   onMounted(rooms.load)            // template: rooms.data.value, v-loading="rooms.loading.value"
//
// `load()` resolves to true when the data arrived. A failure has been shown by the client; the
// data stays as it was and `failed` is set until the next load succeeds. When loads overlap,
// only the answer of the latest one is kept.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'

export interface Load<T> {
  data: ShallowRef<T>
  loading: Ref<boolean>
  failed: Ref<boolean>
  load(): Promise<boolean>
}

export function useLoad<T>(fetch: () => Promise<T>, initial: T): Load<T> {
  const data = shallowRef(initial) as ShallowRef<T>
  const loading = ref(false)
  const failed = ref(false)
  let latest = 0

  async function load(): Promise<boolean> {
    const seq = ++latest
    loading.value = true
    try {
      const value = await fetch()
      if (seq !== latest) return false
      data.value = value
      failed.value = false
      return true
    } catch {
      if (seq === latest) failed.value = true
      return false
    } finally {
      if (seq === latest) loading.value = false
    }
  }

  return { data, loading, failed, load }
}
