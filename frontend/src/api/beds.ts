// Rooms and beds: the bed list with its figures, rooms, bed moves and the bed operations, and
// the rules and labels of beds that the pages show.
import { apiClient, type Paged, type Params } from './client'

export const BED_STATES = ['在住', '空置', '预留', '维修', '隔离'] as const
/** The states a bed without occupant can be set to. */
export const FREE_BED_STATES = ['空置', '预留', '维修', '隔离'] as const
/** The states a new bed can start in. */
export const NEW_BED_STATES = ['空置', '预留', '维修'] as const
export const ROOM_TYPES = ['单人间', '2 人间', '3 人间', '4 人间'] as const

/** A row of GET /beds; the occupant's name, number and level are '' for a free bed. */
export interface BedRow {
  id: number
  bed_no: string
  status: string
  assign_date: string | null
  room_id: number
  room_no: string
  floor: string
  room_type: string
  monthly_fee: number
  elder_name: string
  care_level: string
  elder_no: string
  elder_id: number
  note: string | null
}

/** Counts over all beds, whatever the filters; the sums are null when there are no beds. */
export interface BedStats {
  total: number
  occupied: number | null
  free: number | null
  reserved: number | null
  closed: number | null
}

/** GET /beds: one page of beds and the counts over all beds. */
export interface BedList extends Paged<BedRow> {
  stats?: BedStats
}

/** A row of GET /rooms: the room with its bed count and occupied beds. */
export interface RoomRow {
  id: number
  room_no: string
  building: string
  floor: string
  room_type: string
  monthly_fee: number
  status: string
  note: string | null
  created_at: string
  updated_at: string
  bed_count: number
  occupied: number
}

/**
 * A row of GET /bed-changes; `from_bed` and `to_bed` are bed ids as text ("0": no bed), the
 * room numbers and bed labels of both beds are '' when unknown.
 */
export interface BedChangeRow {
  id: number
  elder_id: number
  from_bed: string
  to_bed: string
  from_room_no?: string
  from_bed_no?: string
  to_room_no?: string
  to_bed_no?: string
  reason: string
  operator: string
  change_at: string
  elder_name: string
}

export interface RoomBody {
  room_no: string
  building: string
  floor: string
  room_type: string
  monthly_fee: number
  bed_count: number
  note: string
}

export interface BedBody {
  room_id: number
  bed_no: string
  status: string
  note: string
}

export interface MoveBody {
  elder_id: number
  reason: string
}

export interface BedStateBody {
  status: string
  note: string
}

const PAGE = 200 // the largest page the API serves

/** Every bed that matches `params`, however many pages that takes. */
async function allBeds(params: Params): Promise<BedRow[]> {
  const beds: BedRow[] = []
  for (let page = 1; ; page++) {
    const res = await bedsApi.list({ ...params, page, page_size: PAGE })
    const list = res?.list ?? []
    beds.push(...list)
    if (list.length < PAGE || page * PAGE >= (res?.total ?? 0)) return beds
  }
}

/**
 * Every bed of one room, however many beds the institution has. The bed list has no room
 * filter, so this searches by the room number within the room's floor and keeps the beds of
 * this room.
 */
async function bedsOfRoom(room: Pick<RoomRow, 'id' | 'room_no' | 'floor'>): Promise<BedRow[]> {
  const beds = await allBeds({ q: room.room_no, floor: room.floor || undefined })
  return beds.filter((b) => b.room_id === room.id)
}

/** The beds that somebody holds, with the holder's id in `elder_id`. */
async function heldBeds(): Promise<BedRow[]> {
  return (await allBeds({ status: '在住' })).filter(hasOccupant)
}

export const bedsApi = {
  /** Filters: `q` (room, bed label or occupant), `floor`, `status`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<BedList>('/beds', params),
  rooms: () => apiClient.get<RoomRow[]>('/rooms'),
  bedsOfRoom,
  heldBeds,
  changes: () => apiClient.get<BedChangeRow[]>('/bed-changes'),
  createRoom: (body: RoomBody) => apiClient.post<{ id: number }>('/rooms', body),
  updateRoom: (id: number, body: RoomBody) => apiClient.put<null>(`/rooms/${id}`, body),
  createBed: (body: BedBody) => apiClient.post<{ id: number }>('/beds', body),
  assign: (id: number, body: MoveBody) => apiClient.post<null>(`/beds/${id}/assign`, body),
  transfer: (id: number, body: MoveBody) => apiClient.post<null>(`/beds/${id}/transfer`, body),
  release: (id: number, body: BedStateBody) => apiClient.post<null>(`/beds/${id}/release`, body),
}

/** A bed that can take a resident: vacant or reserved. */
export function isFreeBed(bed: Pick<BedRow, 'status'>): boolean {
  return bed.status === '空置' || bed.status === '预留'
}

export function hasOccupant(bed: Pick<BedRow, 'elder_id'>): boolean {
  return Number(bed.elder_id) > 0
}

/** A resident may be moved into a free bed that nobody holds. */
export function mayTransferInto(bed: Pick<BedRow, 'status' | 'elder_id'>): boolean {
  return isFreeBed(bed) && !hasOccupant(bed)
}

/** Only a bed without occupant changes its state by hand. */
export function mayChangeState(bed: Pick<BedRow, 'elder_id'>): boolean {
  return !hasOccupant(bed)
}

/** "303 / 2-3": the room number and the bed label. */
export function bedLabel(bed: Pick<BedRow, 'room_no' | 'bed_no'>): string {
  return `${bed.room_no} / ${bed.bed_no}`
}

function changeSide(roomNo: string | undefined, bedNo: string | undefined, id: string): string {
  if (roomNo || bedNo) return `${roomNo || '-'} / ${bedNo || '-'}`
  return !id || id === '0' ? '无' : `床位 ${id}`
}

/** A bed move as "303 / 2-3 → 405 / 1-3"; a side without bed reads "无". */
export function bedChangeLabel(c: BedChangeRow): string {
  return `${changeSide(c.from_room_no, c.from_bed_no, c.from_bed)} → ${changeSide(c.to_room_no, c.to_bed_no, c.to_bed)}`
}

/** A bed among the choices of one room: "2-3（空置）". */
export function bedChoiceLabel(bed: Pick<BedRow, 'bed_no' | 'status'>): string {
  return `${bed.bed_no}（${bed.status}）`
}

/** A room with its floor and type, as the admission dialog offers it: "303（3 楼东区·3 人间）". */
export function roomLabel(room: Pick<RoomRow, 'room_no' | 'floor' | 'room_type'>): string {
  return `${room.room_no}（${room.floor}·${room.room_type}）`
}

/** A room with its floor: "303（3 楼东区）". */
export function roomFloorLabel(room: Pick<RoomRow, 'room_no' | 'floor'>): string {
  return `${room.room_no}（${room.floor}）`
}

/**
 * The figures of the bed page's cards. Without counts (not loaded yet, or the load failed)
 * every figure is "—", so nothing reads as an empty house.
 */
export function bedFigures(stats: Partial<BedStats> | undefined) {
  if (!stats) {
    return { total: '—', occupied: '—', free: '—', reserved: '—', closed: '—', rate: '—' }
  }
  const n = (v: number | null | undefined) => Number(v) || 0
  const total = n(stats.total)
  const occupied = n(stats.occupied)
  return {
    total,
    occupied,
    free: n(stats.free),
    reserved: n(stats.reserved),
    closed: n(stats.closed),
    /** Occupied share of all beds with one decimal, "0.0" without beds. */
    rate: total > 0 ? ((occupied * 100) / total).toFixed(1) : '0.0',
  }
}

/** The distinct non-empty floors of the rooms, in the rooms' order. */
export function roomFloors(rooms: readonly RoomRow[]): string[] {
  return [...new Set(rooms.map((r) => r.floor).filter((f) => !!f))]
}
