// A form dialog that acts on one record (a bill to pay, an incident to notify): useFormDialog
// with the record it was opened on.
//
//   const dialog = useRecordDialog<IncidentRow, NotifyBody>(() => ({ receiver: '', note: '' }), () => emit('saved'))
//   // checks first (toastWarning …), then
//   await dialog.save(async (row) => { await incidentsApi.notify(row.id, { ...form }); return '告知登记完成' })
import { shallowRef } from 'vue'
import { useFormDialog } from './useFormDialog'

export function useRecordDialog<Row, T extends object>(defaults: () => T, onSaved: () => void) {
  const { visible, saving, run, form, dirty, frame, open: show } = useFormDialog(defaults, onSaved)
  const record = shallowRef<Row | null>(null)

  /** Shows the dialog for `row` with the defaults, then `values`. */
  function open(row: Row, values: Partial<T> = {}): void {
    record.value = row
    show(values)
  }

  /** Runs `action` (the request; it returns the success message) on the open record. */
  async function save(action: (row: Row) => Promise<string>): Promise<void> {
    const row = record.value
    if (row === null) return
    await run(() => action(row))
  }

  return { visible, saving, record, form, dirty, frame, open, save }
}
