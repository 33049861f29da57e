#pragma once
// Bed occupancy steps shared by the resident and the bed endpoints. All run inside the caller's
// transaction, so a request's bed changes stand or fall together.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/query.h"

namespace hw::api::beds {

// id, room_id, bed_no, status, elder_id of a bed, or null.
json find(Conn& tx, int64_t bedId);
// True when the bed's state takes a new occupant ("空置" or "预留").
bool freeState(const json& bed);
// True when the bed is held by someone other than this resident.
bool heldByOther(const json& bed, int64_t elderId);
// Frees the bed only while it is held by this resident, so a stale bed_id never takes a bed away
// from whoever holds it now.
void release(Conn& tx, int64_t bedId, int64_t elderId);
// The bed becomes "在住" for the resident from the given date.
void occupy(Conn& tx, int64_t bedId, int64_t elderId, std::string_view date);
// Puts the resident into the bed: checks the target, frees the resident's current bed, occupies the
// target, points the resident at it and records the move. Refusals are 400 "VALIDATION".
void bindBed(Conn& tx, int64_t bedId, int64_t elderId, std::string_view currentBed, std::string_view reason);

}  // namespace hw::api::beds
