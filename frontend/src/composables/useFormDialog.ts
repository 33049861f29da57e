// A form dialog: whether it shows, the form with its defaults, opening, and the guarded save of
// useDialogSave. `onOpen` runs each time it opens (load the resident options there, so a resident
// admitted a minute ago is offered too). `frame` is what <FormDialog> needs of it (visibility,
// dirty, saving), so its closing rule and saving guard hold.
//
//   const elders = useElderOptions()
//   const { frame, form, open, run } = useFormDialog(
//     () => ({ elder_id: undefined as number | undefined, note: '' }), () => emit('saved'), () => void elders.load())
//   <FormDialog v-bind="frame" title="押金收退" width="460px" @save="save">
import { computed, ref } from 'vue'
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

  const frame = computed(() => ({
    modelValue: visible.value,
    'onUpdate:modelValue': (v: boolean) => (visible.value = v),
    dirty: dirty.value,
    saving: saving.value,
  }))

  return { visible, saving, run, form, dirty, frame, open }
}
