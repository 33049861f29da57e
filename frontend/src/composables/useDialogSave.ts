import { ref, type Ref } from 'vue'
import { ElMessage } from 'element-plus'

// The save step every form dialog shares: one request at a time, the success message, close, tell the
// page. A failed request was already shown by the API client, so the dialog just stays open.
export function useDialogSave(visible: Ref<boolean>, onSaved: () => void) {
  const saving = ref(false)
  // `action` sends the request and returns the success message.
  async function run(action: () => Promise<string>): Promise<void> {
    saving.value = true
    try {
      ElMessage.success(await action())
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
