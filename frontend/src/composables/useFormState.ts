// The values of a form dialog with their defaults written once.
//
//   const { form, reset } = useFormState(() => ({ room_id: undefined as number | undefined, bed_no: '', status: '空置' }))
//   function open(): void { reset(); visible.value = true }              // a new record
//   function openEdit(row: Row): void { reset({ bed_no: row.bed_no }); … } // defaults, then the record
//
// `defaults` is a function so that values such as today's date are taken when the form opens.
import { reactive } from 'vue'

export function useFormState<T extends object>(defaults: () => T) {
  const form = reactive(defaults()) as T
  /** Puts every field back to its default, then applies `values`. */
  function reset(values: Partial<T> = {}): void {
    Object.assign(form, defaults(), values)
  }
  return { form, reset }
}
