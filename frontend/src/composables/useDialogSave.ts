// The save step of every form dialog: one request at a time (a second click while saving does
// nothing), then the success message, close, and tell the page. A failed request was already
// shown by the API client, so the dialog just stays open with what the user typed.
//
//   const { saving, run } = useDialogSave(visible, () => emit('saved'))
//   await run(async () => { await bedsApi.createBed(body); return '床位已新增' })
//
// A save that went through but needs the user's attention returns { warning: '…' } instead: the
// message is then shown as a warning.
import { ref, type Ref } from 'vue'
import { toastSuccess, toastWarning } from '@/ui/toast'

export function useDialogSave(visible: Ref<boolean>, onSaved: () => void) {
  const saving = ref(false)
  /** Runs `action` (the request; it returns the success message) unless a save is running. */
  async function run(action: () => Promise<string | { warning: string }>): Promise<void> {
    if (saving.value) return
    saving.value = true
    try {
      const done = await action()
      if (typeof done === 'string') toastSuccess(done)
      else toastWarning(done.warning)
      visible.value = false
      onSaved()
    } catch {
      // shown by the client
    } finally {
      saving.value = false
    }
  }
  return { saving, run }
}
