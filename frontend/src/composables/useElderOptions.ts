// The resident picker list (GET /elder-options) that the dialogs of many pages offer. Call
// `load()` when the dialog opens, so a resident admitted a minute ago is offered too; the list
// holds only the residents the signed-in account may see.
//
//   const elders = useElderOptions()
//   <el-select :loading="elders.loading.value"><el-option v-for="o in elders.data.value" …/></el-select>
import { eldersApi, type ElderOption } from '@/api/elders'
import { useLoad } from './useLoad'

export function useElderOptions() {
  return useLoad<ElderOption[]>(eldersApi.options, [])
}
