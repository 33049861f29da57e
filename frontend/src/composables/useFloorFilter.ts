// The floor filter of a list toolbar: "全部楼层" and the floors of the rooms, or, for an
// account limited to one floor (a caregiver), that floor alone, fixed.
//
//   const floor = useFloorFilter(rooms)        // rooms = useLoad(bedsApi.rooms, [])
//   const list = useList(eldersApi.list, { …, floor: floor.initial })
//   <FilterSelect v-model="query.floor" :all="floor.all" :options="floor.options.value" />
import { computed } from 'vue'
import { scopedFloor } from '@/auth/roles'
import { roomFloors, type RoomRow } from '@/api/beds'
import type { Load } from './useLoad'

export function useFloorFilter(rooms: Load<readonly RoomRow[]>) {
  const own = scopedFloor()
  return {
    /** The filter's starting (and reset) value. */
    initial: own || '全部',
    /** The no-filter choice's label; none when the floor is fixed. */
    all: own ? undefined : '全部楼层',
    options: computed(() => (own ? [own] : roomFloors(rooms.data.value))),
  }
}
