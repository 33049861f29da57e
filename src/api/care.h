#pragma once
// Care-plan and care-task rules that other domains share: the task-status refresh (the dashboard runs
// it before its figures), which plan versions are due for review, and the text rules of plans and
// tasks (item lists, shifts, version numbers).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/query.h"

namespace hw::api::care {

// Moves the tasks whose time has passed, inside the caller's transaction (c.write):
//  - tasks of today still "待执行" more than 30 minutes (strictly) after their planned time → "超时";
//  - tasks of earlier days still "待执行" or "超时" → "漏项".
// Only tasks still open are looked at (a small index), so a refresh that finds nothing to move costs
// two empty index ranges. Returns the number of tasks moved.
int64_t refreshTaskStatuses(Conn& tx);

// The care-item names of a plan's item text: cut at "、" "，" "," "；" ";" "/" and line feeds, each
// piece trimmed, empty pieces dropped, in order.
std::vector<std::string> splitCareItems(std::string_view items);

// The shift of a time point "H:MM" / "HH:MM" (hour 0–23, minute 00–59, nothing around it):
// 7–14 "早班", 15–22 "中班", 23 and 0–6 "夜班"; a text that does not read gives "早班".
std::string shiftOf(std::string_view time);

// The items a plan of this level gets when its item text names none.
const std::vector<std::string>& defaultItems(std::string_view level);

// The number of version n of a plan: the number up to its first "-V" (unless that stands at the very
// start), then "-V" and n. "HW-0003" with 2 → "HW-0003-V2"; "HW-0003-V2" with 3 → "HW-0003-V3".
std::string nextVersionNo(std::string_view planNo, int64_t n);

}  // namespace hw::api::care
