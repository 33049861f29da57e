// The values of a form dialog with their defaults written once, and whether the user has
// changed them since the dialog opened.
//
//   const { form, reset, dirty } = useFormState(() => ({ room_id: undefined as number | undefined, bed_no: '' }))
//   function open(): void { reset(); visible.value = true }               // a new record
//   function openEdit(row: Row): void { reset({ bed_no: row.bed_no }); … } // defaults, then the record
//   <FormDialog :dirty="dirty" …>
//
// `defaults` is a function so that values such as today's date are taken when the form opens.
import { computed, reactive, ref } from 'vue'

export function useFormState<T extends object>(defaults: () => T) {
  const form = reactive(defaults()) as T
  const opened = ref(JSON.stringify(form))
  /** Puts every field back to its default, then applies `values`; the result counts as unchanged. */
  function reset(values: Partial<T> = {}): void {
    Object.assign(form, defaults(), values)
    opened.value = JSON.stringify(form)
  }
  const dirty = computed(() => JSON.stringify(form) !== opened.value)
  return { form, reset, dirty }
}
