// Rooms and beds: the bed list with its figures, rooms, bed moves and the bed operations.
import { apiClient } from './client'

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

export interface BedList {
  list: BedRow[]
  total: number
  page: number
  page_size: number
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

/** A row of GET /bed-changes; `from_bed` and `to_bed` are bed ids as text. */
export interface BedChangeRow {
  id: number
  elder_id: number
  from_bed: string
  to_bed: string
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

/**
 * Every bed of one room, however many beds the institution has. The bed list has no room
 * filter, so this searches by the room number within the room's floor, walks all pages and
 * keeps the beds of this room.
 */
async function bedsOfRoom(room: Pick<RoomRow, 'id' | 'room_no' | 'floor'>): Promise<BedRow[]> {
  const beds: BedRow[] = []
  for (let page = 1; ; page++) {
    const res = await apiClient.get<BedList>('/beds', {
      q: room.room_no,
      floor: room.floor || undefined,
      page,
      page_size: PAGE,
    })
    const list = res?.list ?? []
    beds.push(...list.filter((b) => b.room_id === room.id))
    if (list.length < PAGE || page * PAGE >= (res?.total ?? 0)) return beds
  }
}

export const bedsApi = {
  rooms: () => apiClient.get<RoomRow[]>('/rooms'),
  bedsOfRoom,
  changes: () => apiClient.get<BedChangeRow[]>('/bed-changes'),
  createRoom: (body: RoomBody) => apiClient.post<{ id: number }>('/rooms', body),
  updateRoom: (id: number, body: RoomBody) => apiClient.put<null>(`/rooms/${id}`, body),
  createBed: (body: BedBody) => apiClient.post<{ id: number }>('/beds', body),
  assign: (id: number, body: MoveBody) => apiClient.post<null>(`/beds/${id}/assign`, body),
  transfer: (id: number, body: MoveBody) => apiClient.post<null>(`/beds/${id}/transfer`, body),
  release: (id: number, body: BedStateBody) => apiClient.post<null>(`/beds/${id}/release`, body),
}

/** The distinct non-empty floors of the rooms, in the rooms' order. */
export function roomFloors(rooms: readonly RoomRow[]): string[] {
  return [...new Set(rooms.map((r) => r.floor).filter((f) => !!f))]
}
