// Resident records: list rows, the detail view, admission, editing, removal, contacts,
// assessments, the picker options and the export.
import { apiClient, downloadFile, type Paged, type Params } from './client'

export const ELDER_STATUSES = ['在住', '请假', '住院', '退住', '转介'] as const
export const CARE_LEVELS = ['自理', '介助', '介护一级', '介护二级', '专护'] as const
export const DIET_TYPES = ['普通餐', '治疗饮食', '清真', '素食', '鼻饲匀浆膳', '吞咽障碍餐'] as const
export const FALL_RISKS = ['低', '中', '高'] as const
export const SWALLOW_LEVELS = ['正常', '轻度障碍', '重度障碍'] as const

/** A row of GET /elders; `id_card` arrives masked for roles that may not see it whole. */
export interface ElderRow {
  id: number
  elder_no: string
  name: string
  gender: string
  birth_date: string
  id_card: string
  room_id: number
  bed_id: number
  care_level: string
  status: string
  admit_date: string
  contract_end: string | null
  deposit: number
  diseases: string | null
  allergy: string | null
  diet_type: string | null
  diet_taboo: string | null
  room_no: string
  bed_no: string
  floor: string
  age: number
}

/** The `elder` of GET /elders/:id: every stored column plus room, floor, bed and age. */
export interface ElderRecord extends ElderRow {
  note: string | null
  is_deleted: number
  created_at: string
  updated_at: string
}

export interface ContactRow {
  id: number
  elder_id: number
  name: string
  relation: string
  phone: string
  auth_scope: string | null
  is_primary: number
  created_at: string
}

export interface AssessRow {
  id: number
  elder_id: number
  adl_score: number
  barthel: number
  fall_risk: string
  braden: number
  swallow: string
  mmse: number
  level: string
  assessed_at: string
  assessor: string
  note: string
  created_at: string
}

export interface DepositRow {
  id: number
  elder_id: number
  amount_in: number
  amount_out: number
  balance: number
  note: string
  refund_at: string | null
  updated_at: string
}

export interface ElderBillRow {
  id: number
  bill_no: string
  period: string
  total: number
  paid_amount: number
  status: string
}

/** GET /elders/:id; a secondary read that failed on the server arrives as null. */
export interface ElderDetail {
  elder: ElderRecord
  contacts: ContactRow[] | null
  assesses: AssessRow[] | null
  deposit: DepositRow | null
  bills: ElderBillRow[] | null
}

/** GET /elder-options: the short rows of every resident picker. */
export interface ElderOption {
  id: number
  name: string
  elder_no: string
  room_no: string
  care_level: string
  status: string
}

/** The resident fields the page writes; `deposit` in fen. */
export interface ElderFields {
  name: string
  gender: string
  birth_date: string
  id_card: string
  room_id?: number
  bed_id: number
  care_level: string
  status: string
  admit_date: string
  contract_end: string
  deposit: number
  diseases: string
  allergy: string
  diet_type: string
  diet_taboo: string
  note: string
}

/** Admission adds the primary guardian and the confirmation that the papers are filed. */
export interface AdmissionBody extends ElderFields {
  contact_name: string
  contact_phone: string
  contact_relation: string
  contact_scope: string
  contract_confirmed: boolean
}

export interface ContactBody {
  name: string
  relation: string
  phone: string
  auth_scope: string
  is_primary?: 0 | 1
}

export interface AssessBody {
  adl_score: number
  barthel: number
  fall_risk: string
  braden: number
  swallow: string
  mmse: number
  level: string
  assessor: string
  note: string
}

export const eldersApi = {
  /** Filters: `q` (name, number, room; the identity number for roles that see it), `status`, `care_level`, `floor`. */
  list: (params: Params) => apiClient.get<Paged<ElderRow>>('/elders', params),
  get: (id: number) => apiClient.get<ElderDetail>(`/elders/${id}`),
  admit: (body: AdmissionBody) => apiClient.post<ElderRecord>('/elders', body),
  update: (id: number, body: ElderFields) => apiClient.put<null>(`/elders/${id}`, body),
  remove: (id: number) => apiClient.delete<null>(`/elders/${id}`),
  addContact: (id: number, body: ContactBody) => apiClient.post<{ id: number }>(`/elders/${id}/contacts`, body),
  removeContact: (cid: number) => apiClient.delete<null>(`/contacts/${cid}`),
  assess: (id: number, body: AssessBody) => apiClient.post<null>(`/elders/${id}/assess`, body),
  options: () => apiClient.get<ElderOption[]>('/elder-options'),
  exportFile: () => downloadFile('/export/elders', '长者档案.csv'),
}

/** Whether an allergy is recorded: the history is neither empty nor "无". */
export function hasAllergy(allergy: string | null | undefined): boolean {
  const text = (allergy ?? '').trim()
  return text !== '' && text !== '无'
}

/** A resident in residence stays in the records; any other may be moved to the history. */
export function removable(elder: Pick<ElderRow, 'status'>): boolean {
  return elder.status !== '在住'
}
