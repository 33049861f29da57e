// A form dialog: whether it shows, the form with its defaults, opening, and the guarded save of
// useDialogSave. `onOpen` runs each time it opens (load the resident options there, so a resident
// admitted a minute ago is offered too).
//
//   const elders = useElderOptions()
//   const { visible, saving, form, dirty, open, run } = useFormDialog(
//     () => ({ elder_id: undefined as number | undefined, note: '' }), () => emit('saved'), () => void elders.load())
// <FormDialog v-model="visible" :dirty="dirty" :saving="saving" …> closes by the frame's rule.
import { ref } from 'vue'
import { useDialogSave } from './useDialogSave'
import { useFormState } from './useFormState'

export function useFormDialog<T extends object>(defaults: () => T, onSaved: () => void, onOpen?: () => void) {
  const visible = ref(false)
  const { saving, run } = useDialogSave(visible, onSaved)
  const { form, reset, dirty } = useFormState(defaults)

  /** Shows the dialog with the defaults, then `values`. */
  function open(values: Partial<T> = {}): void {
    reset(values)
    visible.value = true
    onOpen?.()
  }

  return { visible, saving, run, form, dirty, open }
}
