// Rooms and beds: bed and room lists, room creation with its beds, editing, assignment, transfer,
// release and the bed-move history.
#include "api/beds.h"

#include <fmt/format.h>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace beds {

// No match gives null rather than an error, and the callers choose the refusal: bindBed answers
// 400, updateBed and releaseBed answer 404.
json find(Conn& tx, int64_t bedId) {
    return tx.maybeOne("SELECT id,room_id,bed_no,status,elder_id FROM bed WHERE id=?", {bedId});
}

// Judges the status text alone. A "预留" bed may still carry a resident, because updateBed lets an
// occupied bed take that state, so bindBed asks heldByOther as well.
bool freeState(const json& bed) {
    const json& s = bed["status"];
    return s == "空置" || s == "预留";
}

// An elder_id of 0 means nobody holds the bed. With holder 7, resident 7 gets false and resident 9
// gets true, so a bed reserved for someone can still be taken by that same person.
bool heldByOther(const json& bed, int64_t elderId) {
    int64_t holder = toInt(bed["elder_id"]);
    return holder > 0 && holder != elderId;
}

void release(Conn& tx, int64_t bedId, int64_t elderId) {
    // When the bed has passed to someone else the WHERE matches no row and nothing changes. The
    // resident's own bed_id is not touched here; bindBed rewrites it afterwards.
    tx.exec(
        "UPDATE bed SET status='空置',elder_id=0,assign_date=NULL,updated_at=datetime('now','localtime') "
        "WHERE id=? AND elder_id=?",
        {bedId, elderId});
}

void occupy(Conn& tx, int64_t bedId, int64_t elderId, std::string_view date) {
    // Overwrites whatever the bed held without looking, so the state and holder checks must come
    // first, in the same transaction.
    tx.exec("UPDATE bed SET status='在住',elder_id=?,assign_date=?,updated_at=datetime('now','localtime') WHERE id=?",
            {elderId, std::string(date), bedId});
}

void bindBed(Conn& tx, int64_t bedId, int64_t elderId, std::string_view currentBed, std::string_view reason) {
    json bed = find(tx, bedId);
    if (bed.is_null()) fail(400, "VALIDATION", "床位不存在");
    // A bed that is "在住" stops here even for the resident who lies in it. The holder check below
    // therefore matters for beds whose status reads free but whose elder_id is set.
    if (!freeState(bed)) {
        std::string status = bed["status"].is_string() ? bed["status"].get<std::string>() : "";
        fail(400, "VALIDATION", fmt::format("该床位当前为“{}”，不能分配", status));
    }
    if (heldByOther(bed, elderId)) fail(400, "VALIDATION", "床位已被占用");
    // Both "" and "0" stand for having no bed; the second is also how the history writes it.
    bool hadBed = !currentBed.empty() && currentBed != "0";
    std::string target = std::to_string(bedId);
    // When the target is already the resident's own bed there is nothing to free, and the bed is
    // simply occupied again from today.
    if (hadBed && currentBed != target) {
        if (auto old = parsePositive(currentBed)) release(tx, *old, elderId);
    }
    occupy(tx, bedId, elderId, today());
    // The room is taken from the bed's row, so the resident's bed_id and room_id always change
    // together and agree.
    tx.exec("UPDATE elder SET bed_id=?,room_id=?,status='在住',updated_at=datetime('now','localtime') WHERE id=?",
            {bedId, bed["room_id"], elderId});
    // A first placement leaves no history row; only a resident who came with a bed gets one.
    if (hadBed)
        tx.insert("INSERT INTO bed_change(elder_id,from_bed,to_bed,reason,operator) VALUES(?,?,?,?,'系统')",
                  {elderId, std::string(currentBed), target, std::string(reason)});
}

}  // namespace beds

namespace {

constexpr std::string_view kModule = "床位与楼层";
// Used for checking in createRoom and for both checking and writing in updateRoom. The room number
// is not among these columns.
const Columns kRoomEditColumns = {{"building", Kind::Text, "楼栋"},  {"floor", Kind::Text, "楼层"},
                                  {"room_type", Kind::Text, "房型"}, {"monthly_fee", Kind::Money, "床位费"},
                                  {"status", Kind::Text, "状态"},    {"note", Kind::Text, "备注"}};
const Columns kBedEditColumns = {
    {"bed_no", Kind::Text, "床位号"}, {"status", Kind::Text, "状态"}, {"note", Kind::Text, "备注"}};

// A free bed may not be marked occupied: occupancy comes only with a resident.
constexpr const char* kNoOccupant = "无长者入住时不能将床位设为在住，请使用“分配长者”";

void listBeds(Ctx& c) {
    const Session& s = c.session();
    Where w;
    // "+b.status" keeps the planner on the bed's room index: through the status index every room would
    // search all beds of that state, and the count grows with rooms × beds.
    w.eq("r.floor", c.filter("floor")).eq("+b.status", c.filter("status"));
    std::string q = trim(c.query("q"));
    if (!q.empty()) {
        std::string pattern = likePattern(q);
        // Blanking the names afterwards would not be enough: a row that matched another resident's
        // name would itself tell which bed that person has. The name therefore matches only
        // together with the account's own resident id.
        if (s.Role == "family") {
            // A family account may find its own resident by name, nobody else's.
            w.add(
                " AND (r.room_no LIKE ? ESCAPE '\\' OR b.bed_no LIKE ? ESCAPE '\\' OR "
                "(e.name LIKE ? ESCAPE '\\' AND e.id=?))",
                {pattern, pattern, pattern, s.ElderID});
        } else {
            w.like({"r.room_no", "b.bed_no", "e.name"}, q);
        }
    }
    Page p = c.page();
    json data = c.read("查询床位失败", [&](Conn& tx) {
        json d = listPage(tx,
                          "SELECT b.id,b.bed_no,b.status,b.assign_date,b.room_id,r.room_no,r.floor,r.room_type,"
                          "r.monthly_fee,COALESCE(e.name,'') AS elder_name,COALESCE(e.care_level,'') AS care_level,"
                          "COALESCE(e.elder_no,'') AS elder_no,b.elder_id,b.note",
                          // Rooms outside, in index order, and each room's beds by label: the page needs no sort.
                          "room r CROSS JOIN bed b ON b.room_id=r.id LEFT JOIN elder e ON e.id=b.elder_id", w,
                          "r.floor,r.room_no,b.bed_no", p);
        // Counts every bed, whatever the filters or the page. Each comparison is 1 or 0, so SUM
        // counts the matches: seven "在住", two "空置" and one "维修" give total 10, occupied 7, free 2,
        // reserved 0, closed 1. With no beds the total is 0 and the sums are null.
        d["stats"] = tx.one(
            "SELECT COUNT(*) AS total,SUM(status='在住') AS occupied,SUM(status='空置') AS free,"
            "SUM(status='预留') AS reserved,SUM(status IN ('维修','隔离')) AS closed FROM bed");
        return d;
    });
    if (s.Role == "family") {
        for (auto& row : data["list"]) {
            // The test for a positive id keeps an account without a resident (0) from matching an
            // empty bed (0).
            if (toInt(row["elder_id"]) > 0 && toInt(row["elder_id"]) == s.ElderID) continue;
            row["elder_name"] = "";
            row["elder_no"] = "";
            row["care_level"] = "";
            row["elder_id"] = 0;
        }
    }
    c.ok(data);
}

void listRooms(Ctx& c) {
    c.ok(c.read("查询房间失败", [&](Conn& tx) {
        // Counting in subqueries keeps a room without beds in the list, with 0 for both figures.
        return tx.rows(
            "SELECT r.*,(SELECT COUNT(*) FROM bed b WHERE b.room_id=r.id) AS bed_count,"
            "(SELECT COUNT(*) FROM bed b WHERE b.room_id=r.id AND +b.status='在住') AS occupied "
            "FROM room r ORDER BY r.floor,r.room_no");
    }));
}

void createRoom(Ctx& c) {
    json b = c.bodyOrNull();
    // A missing or non-object body yields an empty room number and is refused at the next line, so
    // the reads below always have an object.
    std::string roomNo = b.is_object() ? textField(b, "room_no") : "";
    if (roomNo.empty()) fail(400, "VALIDATION", "房号不能为空");
    int64_t bedCount = intField(b, "bed_count", "床位数");
    if (bedCount < 1 || bedCount > 8) fail(400, "VALIDATION", "房间床位数须在 1—8 之间");
    checkColumns(b, kRoomEditColumns);
    int64_t fee = intField(b, "monthly_fee", "床位费");
    if (fee < 0) fail(400, "VALIDATION", "床位费不能为负数");
    std::string floor = textField(b, "floor"), roomType = textField(b, "room_type");

    int64_t id = c.write("新增房间失败", [&](Conn& tx) {
        // Checked inside the write, together with the inserts, so the room and its beds are
        // created as one step or not at all.
        if (exists(tx, "SELECT 1 FROM room WHERE room_no=?", {roomNo})) fail(400, "VALIDATION", "房号已存在");
        int64_t room =
            tx.insert("INSERT INTO room(room_no,building,floor,room_type,monthly_fee,note) VALUES(?,?,?,?,?,?)",
                      {roomNo, textField(b, "building"), floor, roomType, fee, textField(b, "note")});
        // Labels read "number-of-total": three beds become "1-3", "2-3" and "3-3". A bed added
        // later through createBed does not relabel these.
        for (int64_t n = 1; n <= bedCount; ++n)
            tx.insert("INSERT INTO bed(room_id,bed_no,status) VALUES(?,?,'空置')",
                      {room, fmt::format("{}-{}", n, bedCount)});
        return room;
    });
    // Reached only when the write succeeded, since a refusal leaves the handler by exception.
    c.audit(kModule, "新增房间", roomNo, "", fmt::format("{} {}，{} 张床位", floor, roomType, bedCount));
    c.ok({{"id", id}});
}

void updateRoom(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("数据格式不正确");
    checkColumns(b, kRoomEditColumns);
    // The fee is examined only when sent, because an edit may carry just some of the fields.
    if (b.contains("monthly_fee") && toInt(b["monthly_fee"]) < 0) fail(400, "VALIDATION", "床位费不能为负数");
    c.write("保存房间失败", [&](Conn& tx) {
        requireRow(tx, "SELECT 1 FROM room WHERE id=?", {id}, "房间不存在");
        updateRow(tx, "room", id, b, kRoomEditColumns, true);
    });
    c.audit(kModule, "修改房间", std::to_string(id), "", "更新房间信息");
    c.ok();
}

void createBed(Ctx& c) {
    json b = c.bodyOrNull();
    int64_t roomId = intField(b, "room_id", "房间");
    std::string bedNo = textField(b, "bed_no", "床位号");
    if (roomId <= 0 || bedNo.empty()) fail(400, "VALIDATION", "请选择房间并填写床位号");
    std::string status = textOr(b, "status", "空置", "状态");
    // A new bed is inserted without a resident, so it can never start as occupied.
    if (status == "在住") fail(400, "VALIDATION", kNoOccupant);

    int64_t id = c.write("新增床位失败", [&](Conn& tx) {
        // Labels are unique within a room only; "1-2" may exist in many rooms.
        if (exists(tx, "SELECT 1 FROM bed WHERE room_id=? AND bed_no=?", {roomId, bedNo}))
            fail(400, "VALIDATION", "该房间内床位号已存在");
        return tx.insert("INSERT INTO bed(room_id,bed_no,status,note) VALUES(?,?,?,?)",
                         {roomId, bedNo, status, textField(b, "note", "备注")});
    });
    c.audit(kModule, "新增床位", bedNo, "", "新增床位");
    c.ok({{"id", id}});
}

void updateBed(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("数据格式不正确");
    // The occupant changes through assign and transfer, which keep the bed and the resident's row
    // in step; an edit must not set it.
    b.erase("elder_id");
    if (b.contains("status") && !b["status"].is_string()) fail(400, "BAD_REQUEST", "数据格式不正确");
    std::string status = textField(b, "status");
    // A blank status leaves the state as it is.
    if (status.empty()) b.erase("status");
    checkColumns(b, kBedEditColumns);
    std::string before = c.write("保存床位失败", [&](Conn& tx) {
        json bed = beds::find(tx, id);
        if (bed.is_null()) fail(404, "NOT_FOUND", "床位不存在");
        // Occupancy is read from the holder, not the status, since a "预留" bed may have a resident.
        // So a held bed may go from "在住" to "预留" but not to "维修", and an empty one may not become
        // "在住".
        bool occupied = toInt(bed["elder_id"]) > 0;
        if (status == "在住" && !occupied) fail(400, "VALIDATION", kNoOccupant);
        // An occupied bed stays "在住" or "预留" until its resident moves or leaves.
        if (occupied && !status.empty() && status != "在住" && status != "预留")
            fail(400, "VALIDATION", "该床位尚有长者，请先办理转床或退住");
        updateRow(tx, "bed", id, b, kBedEditColumns, true);
        // The row was read before the update, so this is the old status, for the audit entry.
        return textOf(bed["status"]);
    });
    c.audit(kModule, "修改床位", std::to_string(id), before, status);
    c.ok();
}

// Reads the resident that an assign or transfer names; refusals carry the endpoint's messages.
json residentFor(Conn& tx, int64_t elderId) {
    // A resident marked deleted counts as not existing.
    json e = tx.maybeOne("SELECT id,name,bed_id FROM elder WHERE id=? AND is_deleted=0", {elderId});
    if (e.is_null()) fail(400, "VALIDATION", "长者不存在");
    return e;
}

// Turns the stored bed id into the text bindBed expects: 12 becomes "12", while 0 becomes "".
std::string bedText(const json& v) {
    int64_t bed = toInt(v);
    return bed > 0 ? std::to_string(bed) : "";
}

void assignBed(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    int64_t elderId = intField(b, "elder_id", "长者");
    if (elderId <= 0) fail(400, "VALIDATION", "请选择长者");
    std::string reason = textField(b, "reason", "原因");
    std::string name = c.write("分配床位失败", [&](Conn& tx) {
        json e = residentFor(tx, elderId);
        // The resident may already have a bed; bindBed then frees it and records the move, just as
        // in a transfer.
        beds::bindBed(tx, id, elderId, bedText(e["bed_id"]), reason);
        return textOf(e["name"]);
    });
    c.audit(kModule, "分配床位", std::to_string(id), "", name + " 分配入住");
    c.ok();
}

void transferBed(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    int64_t elderId = intField(b, "elder_id", "长者");
    if (elderId <= 0) fail(400, "VALIDATION", "请选择需要转床的长者");
    std::string reason = textField(b, "reason", "原因");
    json moved = c.write("转床失败", [&](Conn& tx) {
        json e = residentFor(tx, elderId);
        // Gives this case its own message; bindBed would otherwise refuse an occupied bed by its
        // status, or take a reserved one again.
        if (toInt(e["bed_id"]) == id) fail(400, "VALIDATION", "长者已在该床位");
        beds::bindBed(tx, id, elderId, bedText(e["bed_id"]), reason);
        // Read before bindBed ran, so bed_id still names the bed left behind. A move from bed 12
        // to bed 30 is audited as "12" and "30".
        return e;
    });
    c.audit(kModule, "转床", textOf(moved["name"]), std::to_string(toInt(moved["bed_id"])), std::to_string(id));
    c.ok();
}

void releaseBed(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    // The body is optional: without one the bed becomes "空置" with an empty note.
    if (b.is_null()) b = json::object();
    std::string status = textOr(b, "status", "空置", "状态");
    std::string note = textField(b, "note", "备注");
    std::string label = c.write("释放床位失败", [&](Conn& tx) {
        json bed = beds::find(tx, id);
        if (bed.is_null()) fail(404, "NOT_FOUND", "床位不存在");
        // This endpoint moves nobody out. It only sets the state of a bed that has no resident,
        // for instance from "维修" back to "空置".
        if (toInt(bed["elder_id"]) > 0) fail(400, "VALIDATION", "该床位仍有长者，请先转床或办理退住结算");
        if (status == "在住") fail(400, "VALIDATION", kNoOccupant);
        json v = {{"status", status}, {"note", note}};
        updateRow(tx, "bed", id, v, kBedEditColumns, true);
        return textOf(bed["bed_no"]);
    });
    c.audit(kModule, "释放床位", label, "", status);
    c.ok();
}

void listBedChanges(Ctx& c) {
    auto [scope, scopeArgs] = elderScope(c);
    // from_bed/to_bed hold bed ids as text ("0" for none): the labels of those beds come beside them.
    c.ok(c.read("查询换床记录失败", [&](Conn& tx) {
        // "WHERE 1=1" keeps the statement valid when the scope is empty. The bed ids are cast from
        // text, so "0" finds no bed and its labels come back empty, as do those of a bed that no
        // longer exists. The labels are the present ones, not those at the time of the move. Moves
        // with equal times are ordered by id, newest first.
        return tx.rows(
            "SELECT bc.*,COALESCE(e.name,'') AS elder_name,"
            "COALESCE(fr.room_no,'') AS from_room_no,COALESCE(fb.bed_no,'') AS from_bed_no,"
            "COALESCE(tr.room_no,'') AS to_room_no,COALESCE(tb.bed_no,'') AS to_bed_no "
            "FROM bed_change bc LEFT JOIN elder e ON e.id=bc.elder_id LEFT JOIN room r ON r.id=e.room_id "
            "LEFT JOIN bed fb ON fb.id=CAST(bc.from_bed AS INTEGER) LEFT JOIN room fr ON fr.id=fb.room_id "
            "LEFT JOIN bed tb ON tb.id=CAST(bc.to_bed AS INTEGER) LEFT JOIN room tr ON tr.id=tb.room_id WHERE 1=1" +
                scope + " ORDER BY bc.change_at DESC,bc.id DESC LIMIT 100",
            scopeArgs);
    }));
}

}  // namespace

void registerBedsRoutes(Server& s) {
    // The lists ask only for a session, and listBeds and listBedChanges narrow their own results
    // by account; each route that changes something asks for the "beds" gate.
    s.get("/beds", session(), listBeds);
    s.get("/rooms", session(), listRooms);
    s.post("/rooms", gate("beds"), createRoom);
    s.put("/rooms/:id", gate("beds"), updateRoom);
    s.post("/beds", gate("beds"), createBed);
    s.put("/beds/:id", gate("beds"), updateBed);
    s.post("/beds/:id/assign", gate("beds"), assignBed);
    s.post("/beds/:id/transfer", gate("beds"), transferBed);
    s.post("/beds/:id/release", gate("beds"), releaseBed);
    s.get("/bed-changes", session(), listBedChanges);
}

}  // namespace hw::api
