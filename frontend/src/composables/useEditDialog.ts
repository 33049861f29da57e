// A form dialog that adds a record or edits one: useFormDialog with the id of the record being
// edited (null while adding).
//
//   const dialog = useEditDialog(() => ({ name: '', post: '护理员' }), () => emit('saved'))
//   dialog.openCreate()                         // the defaults
//   dialog.openEdit(row.id, { name: row.name }) // the defaults, then the record
//   await dialog.save(() => create(body), (id) => update(id, body))
import { computed, ref } from 'vue'
import { useFormDialog } from './useFormDialog'

export function useEditDialog<T extends object>(defaults: () => T, onSaved: () => void) {
  const dialog = useFormDialog(defaults, onSaved)
  const editId = ref<number | null>(null)
  const isEdit = computed(() => editId.value !== null)

  function openCreate(): void {
    editId.value = null
    dialog.open()
  }

  function openEdit(id: number, values: Partial<T>): void {
    editId.value = id
    dialog.open(values)
  }

  /** Saves through `create` while adding and `update` while editing; each returns the success message. */
  function save(create: () => Promise<string>, update: (id: number) => Promise<string>): Promise<void> {
    const id = editId.value
    return dialog.run(() => (id === null ? create() : update(id)))
  }

  return { ...dialog, isEdit, openCreate, openEdit, save }
}
