// Rooms and beds over HTTP against the seeded demonstration data.
#include <sqlite3.h>

#include <mutex>
#include <random>

#include "support/api_fixture.h"
#include "support/occupancy.h"

namespace hw::test {
namespace {

// Drives the room, bed and bed-change endpoints over HTTP as several roles, then checks the reply,
// the log row and the stored tables against each other. Most refusal tests take a snapshot(), send
// a table of bad requests and demand an equal snapshot afterwards, so a refused request may leave
// no trace in the four tables it covers. Ids, counts and names in the expectations come from the
// seeded data, so a change to the seed needs matching changes here. The last test replaces fixed
// cases with random operations and checks occupancyViolations() after each one.
class BedsApi : public OccupancyApi {
protected:
    // Reads the four tables as one JSON array, each sorted by id, so that two snapshots are equal
    // exactly when the rows are. The operation log is not part of it, so equality says nothing
    // about log entries.
    json snapshot() {
        return {db().rows("SELECT * FROM elder ORDER BY id"), db().rows("SELECT * FROM bed ORDER BY id"),
                db().rows("SELECT * FROM room ORDER BY id"), db().rows("SELECT * FROM bed_change ORDER BY id")};
    }
    // path(17, "assign") gives "/api/beds/17/assign"; without an action the result is the bed's
    // own URL, used for PUT.
    std::string path(int64_t bed, const char* action = "") {
        return "/api/beds/" + std::to_string(bed) + (*action ? std::string("/") + action : "");
    }
};

// The virtual-machine steps of the costliest statement run on the connection while this is installed:
// a measure of the rows a query visits that does not depend on the machine's speed.
class StepCounter {
public:
    // SQLite keeps the raw `this` as the callback's context, so the object has to stay at the same
    // address until the destructor has removed the callback.
    explicit StepCounter(db::Database& d) : d_(d) {
        d_.read(
            [&](db::Conn& c) { sqlite3_trace_v2(c.handle(), SQLITE_TRACE_PROFILE, &StepCounter::onProfile, this); });
    }
    // A mask of 0 with a null callback switches tracing off. Without it the connection would go on
    // calling into a destroyed object.
    ~StepCounter() {
        d_.read([&](db::Conn& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
    }
    // The largest step count since the last call, with its statement; starts afresh.
    std::pair<int64_t, std::string> takeWorst() {
        // SQLite calls onProfile on the thread that ran the statement, which need not be the
        // test's thread. Reading and clearing happen under one lock so that no result is lost
        // between them.
        std::lock_guard lock(mu_);
        auto out = std::make_pair(worst_, worstSql_);
        worst_ = 0;
        worstSql_.clear();
        return out;
    }

private:
    // Static because SQLite takes a plain C function pointer; the object comes back through the
    // context argument. For a profile event the third argument is the finished statement, and the
    // fourth, the elapsed time, is left unused because it varies by machine.
    static int onProfile(unsigned, void* self, void* stmt, void*) {
        auto* me = static_cast<StepCounter*>(self);
        auto* st = static_cast<sqlite3_stmt*>(stmt);
        // The final 1 resets the statement's counter after reading. A prepared statement that is
        // run again would otherwise report the sum of its runs and look costlier each time.
        int64_t steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
        std::lock_guard lock(me->mu_);
        if (steps > me->worst_) {
            me->worst_ = steps;
            // The text belongs to the statement and goes away with it, so it is copied. It is the
            // SQL as prepared, with its placeholders, not the bound values.
            me->worstSql_ = sqlite3_sql(st);
        }
        return 0;
    }
    db::Database& d_;
    std::mutex mu_;
    int64_t worst_ = 0;
    std::string worstSql_;
};

// ---- lists ----

TEST_F(BedsApi, BedListOrdersByFloorRoomAndLabelWithUnfilteredStats) {
    // A page of 200 holds all 29 beds, so the ordering check below sees the whole list rather than
    // one page.
    Reply r = get("/api/beds?page_size=200", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["total"], 29);
    // The states add up to the total: 7 occupied and 22 free make 29. Each filter below must
    // return this same object, since the stats describe all beds and not the filtered ones.
    json expectedStats = {{"total", 29}, {"occupied", 7}, {"free", 22}, {"reserved", 0}, {"closed", 0}};
    EXPECT_EQ(d["stats"], expectedStats);
    std::vector<std::string> keys;
    // Joining floor, room and label with a separator turns the three-level order into a single
    // string comparison, which is_sorted can check in one pass.
    for (const auto& row : d["list"])
        keys.push_back(row["floor"].get<std::string>() + "|" + row["room_no"].get<std::string>() + "|" +
                       row["bed_no"].get<std::string>());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    const json& first = d["list"][0];
    EXPECT_EQ(first["room_no"], "201");
    EXPECT_EQ(first["bed_no"], "1-2");
    EXPECT_EQ(first["elder_name"], "王淑兰");
    EXPECT_EQ(first["elder_no"], "LR-0003");
    EXPECT_EQ(first["care_level"], "自理");
    EXPECT_EQ(first["monthly_fee"], 100000);
    // A vacant bed reports its missing resident as an empty name and id 0, not as null or an
    // absent key.
    EXPECT_EQ(d["list"][1]["elder_name"], "");
    EXPECT_EQ(d["list"][1]["elder_id"], 0);

    // The values are percent-encoded UTF-8. The cases q=%25 and q=_ send the two LIKE wildcards
    // and expect 0 hits, so they have to match as ordinary characters; as wildcards they would
    // match all 29 beds. The last status decodes to a piece of SQL and also finds nothing, because
    // it is compared as a plain value.
    struct Case {
        std::string query;
        int total;
    } cases[] = {
        {"status=%E5%85%A8%E9%83%A8", 29},              // 全部
        {"status=%E5%9C%A8%E4%BD%8F", 7},               // 在住
        {"floor=3%20%E6%A5%BC%E4%B8%9C%E5%8C%BA", 11},  // 3 楼东区
        {"q=305", 3},
        {"q=1-3", 5},
        {"q=%E6%9D%8E%E5%BE%B7%E6%98%8E", 1},  // 李德明
        {"q=%25", 0},
        {"q=_", 0},
        {"status=%27%20OR%201%3D1%20--", 0},
    };
    for (const auto& c : cases) {
        Reply f = get("/api/beds?" + c.query, tokenFor("nurse"));
        ASSERT_EQ(f.status, 200) << c.query;
        EXPECT_EQ(f.data()["total"], c.total) << c.query;
        EXPECT_EQ(f.data()["stats"], expectedStats) << c.query;
    }
    // With 29 beds and 20 to a page, the second page holds the remaining 9.
    Reply page = get("/api/beds?page=2&page_size=20", tokenFor("nurse"));
    EXPECT_EQ(page.data()["list"].size(), 9u);
}

TEST_F(BedsApi, FamilySeesOccupantsOnlyOfItsOwnResident) {
    std::string t = tokenFor("family_md001");
    Reply r = get("/api/beds?page_size=200", t);
    ASSERT_EQ(r.status, 200);
    int shown = 0;
    for (const auto& row : r.data()["list"]) {
        if (row["elder_id"] == 1) {
            ++shown;
            EXPECT_EQ(row["elder_name"], "张秀英");
            continue;
        }
        // Beds of other residents must look the same as vacant ones in each of these fields. One
        // field left filled would be enough to reveal that somebody else lies there.
        EXPECT_EQ(row["elder_id"], 0) << row.dump();
        EXPECT_EQ(row["elder_name"], "") << row.dump();
        EXPECT_EQ(row["elder_no"], "") << row.dump();
        EXPECT_EQ(row["care_level"], "") << row.dump();
    }
    // Without this count the loop would also pass if the account's own resident were hidden along
    // with the others.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(r.data()["stats"]["occupied"], 7);  // bed states stay visible
    // Searching by another resident's name must not tell which bed is theirs.
    EXPECT_EQ(get("/api/beds?q=%E6%9D%8E%E5%BE%B7%E6%98%8E", t).data()["total"], 0);
    EXPECT_EQ(get("/api/beds?q=%E5%BC%A0%E7%A7%80%E8%8B%B1", t).data()["total"], 1);  // 张秀英
}

TEST_F(BedsApi, RoomListCountsBeds) {
    // Bed 17 is resident 1's bed in room 305. Reserving it keeps the resident in place, which sets
    // up a bed that has an occupant but is not in the occupied state.
    ASSERT_EQ(put(path(17), {{"status", "预留"}}, admin()).status, 200);
    Reply r = get("/api/rooms", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.data().size(), 10u);
    // The occupied figure counts beds by state, not by resident: 208 has one bed in use out of
    // four, while 305 drops to 0 although its resident has not moved.
    for (const auto& room : r.data()) {
        if (room["room_no"] == "208") {
            EXPECT_EQ(room["bed_count"], 4);
            EXPECT_EQ(room["occupied"], 1);
        }
        if (room["room_no"] == "305") {
            EXPECT_EQ(room["occupied"], 0);  // its resident's bed is reserved
        }
        EXPECT_TRUE(room.contains("monthly_fee"));
        EXPECT_TRUE(room.contains("building"));
    }
    EXPECT_EQ(r.data()[0]["room_no"], "201");
}

// The lists stay linear in the number of beds: a plan that searched every bed of a state once per room
// would grow with rooms × beds.
TEST_F(BedsApi, ListsVisitRowsInProportionToTheBeds) {
    // Adds rooms S1 to S400. The remainder i%8 spreads them over eight floors, S0 to S7, so the
    // floor filter below picks about 50 rooms.
    db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
        "INSERT INTO room(room_no,floor,room_type,monthly_fee) SELECT 'S'||i,'S'||(i%8)||' 楼','4 人间',90000 FROM n");
    // Four beds for each new room make 1600. The fourth is set to 维修 and the rest to 空置, which
    // gives the two status filters many rows to find.
    db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4) "
        "INSERT INTO bed(room_id,bed_no,status) SELECT r.id,n.i||'-4',CASE WHEN n.i=4 THEN '维修' ELSE '空置' END "
        "FROM room r CROSS JOIN n WHERE r.room_no LIKE 'S%'");
    // One resident in the first bed of every new room.
    db().exec(
        "INSERT INTO elder(elder_no,name,room_id,bed_id) SELECT 'S-'||b.id,'批量'||b.id,b.room_id,b.id "
        "FROM bed b JOIN room r ON r.id=b.room_id WHERE r.room_no LIKE 'S%' AND b.bed_no='1-4'");
    // The bed needs the resident's id and the resident needs the bed's id, so residents are
    // inserted first with the bed id inside elder_no, and this step uses that number to link back.
    // The room_no condition matters because seeded rooms have beds labelled 1-4 too.
    db().exec(
        "UPDATE bed SET status='在住',assign_date='2026-01-05',elder_id=(SELECT e.id FROM elder e WHERE "
        "e.elder_no='S-'||bed.id) WHERE bed_no='1-4' AND room_id IN (SELECT id FROM room WHERE room_no LIKE 'S%')");
    int64_t beds = num("SELECT COUNT(*) FROM bed");
    ASSERT_GT(beds, 1600);
    std::string t = tokenFor("nurse");
    // Installed after the bulk inserts and the login, so their statements are not measured.
    StepCounter steps(db());
    for (const char* query : {"/api/beds", "/api/beds?status=%E7%A9%BA%E7%BD%AE",  // 空置
                              "/api/beds?status=%E7%BB%B4%E4%BF%AE",               // 维修
                              "/api/beds?floor=S3%20%E6%A5%BC", "/api/rooms", "/api/elders",
                              "/api/elders?status=%E5%9C%A8%E4%BD%8F", "/api/elder-options", "/api/bed-changes"}) {
        // Drops whatever ran before this request, so that the figure read afterwards belongs to
        // this query alone.
        steps.takeWorst();
        Reply r = get(query, t);
        ASSERT_EQ(r.status, 200) << query << r.raw;
        auto [worst, sql] = steps.takeWorst();
        // The limit grows with the data: 1600 new and 29 seeded beds allow 40 × 1629 = 65,160
        // steps. A plan that pairs 410 rooms with 1629 beds visits 667,890 pairs and goes far over
        // it.
        EXPECT_LT(worst, 40 * beds) << query << "\n" << sql;
    }

    // A family account's history walks its own resident's moves, not everyone's.
    db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
        "INSERT INTO bed_change(elder_id,from_bed,to_bed,reason,operator) SELECT 2+i%7,'1','2','批量','系统' FROM n");
    // The 4000 rows before this one use elder ids 2 + i%7, that is 2 to 8, so this is the only row
    // belonging to resident 1.
    db().exec("INSERT INTO bed_change(elder_id,from_bed,to_bed,reason,operator) VALUES(1,'17','2','调换','系统')");
    std::string family = tokenFor("family_md001");
    // The counter was running during the inserts above, and their steps would otherwise be
    // reported as the worst statement of the family request.
    steps.takeWorst();
    Reply mine = get("/api/bed-changes", family);
    ASSERT_EQ(mine.status, 200) << mine.raw;
    EXPECT_EQ(mine.data().size(), 1u);
    auto [worst, sql] = steps.takeWorst();
    // A fixed limit, unlike the one above. Walking all 4001 rows takes at least one step per row
    // and so breaks it, while looking up a single resident's rows stays well below.
    EXPECT_LT(worst, 1000) << sql;
}

// ---- rooms ----

TEST_F(BedsApi, RoomCreationMakesLabelledVacantBeds) {
    // The spaces around the room number have to be trimmed before it is stored, as the 310 read
    // back below shows.
    Reply r = post("/api/rooms",
                   {{"room_no", " 310 "},
                    {"building", "3 号楼"},
                    {"floor", "3 楼东区"},
                    {"room_type", "4 人间"},
                    {"monthly_fee", 95000},
                    {"bed_count", 4},
                    {"note", "朝南"}},
                   admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    int64_t id = r.data()["id"];
    json room = db().one("SELECT * FROM room WHERE id=?", {id});
    EXPECT_EQ(room["room_no"], "310");
    EXPECT_EQ(room["monthly_fee"], 95000);
    json beds = db().rows("SELECT bed_no,status,elder_id FROM bed WHERE room_id=? ORDER BY id", {id});
    json expected = json::array();
    // A label is the bed's position followed by the room's bed count, so four beds become 1-4 to
    // 4-4. Reading them by id also checks that they were created in that order.
    for (const char* label : {"1-4", "2-4", "3-4", "4-4"})
        expected.push_back({{"bed_no", label}, {"status", "空置"}, {"elder_id", 0}});
    EXPECT_EQ(beds, expected);
    json log = lastLog();
    EXPECT_EQ(log["module"], "床位与楼层");
    EXPECT_EQ(log["action"], "新增房间");
    EXPECT_EQ(log["target"], "310");
    EXPECT_EQ(log["after_value"], "3 楼东区 4 人间，4 张床位");

    // The smallest allowed bed count. An empty room type is kept as it is and not replaced by a
    // default.
    Reply plain = post("/api/rooms", {{"room_no", "311"}, {"bed_count", 1}, {"room_type", ""}}, admin());
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(db().one("SELECT room_type FROM room WHERE room_no='311'")["room_type"], "");

    // Taken after both rooms exist, because the last case relies on 310 being there: " 310 "
    // collides only once it has been trimmed.
    json before = snapshot();
    // A body that does not parse, or is an array, counts as one without fields and fails on the
    // room number. A missing bed_count fails the same range check as 0 and 9, just outside 1 to 8.
    struct Case {
        std::string body, message;
    } cases[] = {
        {"not json", "房号不能为空"},
        {"[]", "房号不能为空"},
        {R"({"room_no":"  ","bed_count":2})", "房号不能为空"},
        {R"({"room_no":"312"})", "房间床位数须在 1—8 之间"},
        {R"({"room_no":"312","bed_count":0})", "房间床位数须在 1—8 之间"},
        {R"({"room_no":"312","bed_count":9})", "房间床位数须在 1—8 之间"},
        {R"({"room_no":"312","bed_count":2,"monthly_fee":-1})", "床位费不能为负数"},
        {R"({"room_no":" 310 ","bed_count":2})", "房号已存在"},
    };
    for (const auto& c : cases) {
        Reply f = send("POST", "/api/rooms", c.body, admin());
        EXPECT_EQ(f.status, 400) << c.body;
        EXPECT_EQ(f.code(), "VALIDATION") << c.body;
        EXPECT_EQ(f.body.value("message", ""), c.message) << c.body;
    }
    // The trigger refuses the third of three beds. ABORT undoes only the statement that failed, so
    // the room and the beds written before it disappear only if the whole creation runs in one
    // transaction.
    db().exec("CREATE TRIGGER fail_bed BEFORE INSERT ON bed WHEN NEW.bed_no='3-3' BEGIN SELECT RAISE(ABORT,'x'); END");
    expectFailure(post("/api/rooms", {{"room_no", "312"}, {"bed_count", 3}}, admin()), 500, "SAVE_FAILED",
                  "新增房间失败");
    // Covers the validation cases and the failed save together.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BedsApi, RoomEditing) {
    // The room number is sent along but must stay 201: the edit takes the fee and the note and
    // passes over room_no.
    ASSERT_EQ(
        put("/api/rooms/1", {{"monthly_fee", 105000.0}, {"room_no", "999"}, {"note", " 新装空调 "}}, admin()).status,
        200);
    json room = db().one("SELECT * FROM room WHERE id=1");
    EXPECT_EQ(room["monthly_fee"], 105000);
    EXPECT_EQ(room["room_no"], "201");
    EXPECT_EQ(room["note"], "新装空调");
    EXPECT_EQ(lastLog()["action"], "修改房间");
    // Editing logs the room's id as the target, whereas creation logs the room number.
    EXPECT_EQ(lastLog()["target"], "1");
    EXPECT_EQ(lastLog()["after_value"], "更新房间信息");

    // An array is refused as malformed here, while room creation treats the same body as empty and
    // reports the missing number.
    expectFailure(send("PUT", "/api/rooms/1", "[]", admin()), 400, "BAD_REQUEST", "数据格式不正确");
    // With room_no passed over, the body holds nothing to save, and that is answered as a failed
    // save and not as a success without effect.
    expectFailure(put("/api/rooms/1", {{"room_no", "x"}}, admin()), 500, "SAVE_FAILED", "保存房间失败");
    expectFailure(put("/api/rooms/1", {{"monthly_fee", -5}}, admin()), 400, "VALIDATION", "床位费不能为负数");
    expectFailure(put("/api/rooms/999", {{"note", "x"}}, admin()), 404, "NOT_FOUND", "房间不存在");
}

// ---- beds ----

TEST_F(BedsApi, AddingABed) {
    Reply r = post("/api/beds", {{"room_id", 1}, {"bed_no", " 加-1 "}, {"note", "临时"}}, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    json b = bed(r.data()["id"]);
    EXPECT_EQ(b["bed_no"], "加-1");
    EXPECT_EQ(b["status"], "空置");
    EXPECT_EQ(lastLog()["action"], "新增床位");
    EXPECT_EQ(lastLog()["target"], "加-1");
    // The room id arrives as a string and is accepted like the number 1. A starting state other
    // than 空置 is allowed as long as it needs no resident.
    ASSERT_EQ(post("/api/beds", {{"room_id", "1"}, {"bed_no", "加-2"}, {"status", "维修"}}, admin()).status, 200);
    EXPECT_EQ(num("SELECT COUNT(*) FROM bed WHERE bed_no='加-2' AND status='维修'"), 1);

    json before = snapshot();
    // The duplicate case depends on the bed 加-1 added above. Room 999 passes the field checks and
    // fails only at the save, so it answers 500 and not 400.
    struct Case {
        std::string body;
        int status;
        std::string code, message;
    } cases[] = {
        {"x", 400, "VALIDATION", "请选择房间并填写床位号"},
        {R"({"bed_no":"9"})", 400, "VALIDATION", "请选择房间并填写床位号"},
        {R"({"room_id":1,"bed_no":" "})", 400, "VALIDATION", "请选择房间并填写床位号"},
        {R"({"room_id":1,"bed_no":"加-1"})", 400, "VALIDATION", "该房间内床位号已存在"},
        {R"({"room_id":1,"bed_no":"加-3","status":"在住"})", 400, "VALIDATION",
         "无长者入住时不能将床位设为在住，请使用“分配长者”"},
        {R"({"room_id":999,"bed_no":"1"})", 500, "SAVE_FAILED", "新增床位失败"},
    };
    for (const auto& c : cases) {
        Reply f = send("POST", "/api/beds", c.body, admin());
        EXPECT_EQ(f.status, c.status) << c.body << f.raw;
        EXPECT_EQ(f.code(), c.code) << c.body;
        EXPECT_EQ(f.body.value("message", ""), c.message) << c.body;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BedsApi, BedEditingFollowsTheStateRules) {
    // Bed 17 holds resident 1 and is labelled 1-3; the other bed stands in the same room 305 and
    // is empty.
    int64_t occupied = 17, vacant = bedId("305", "2-3");
    // The elder_id of 0 in the body must not empty the bed. Residents move only through the
    // assigning and moving operations.
    ASSERT_EQ(put(path(occupied), {{"status", "预留"}, {"elder_id", 0}, {"note", "家属要求保留"}}, admin()).status,
              200);
    json b = bed(occupied);
    EXPECT_EQ(b["status"], "预留");
    EXPECT_EQ(b["elder_id"], 1);  // the occupant stays
    json log = lastLog();
    EXPECT_EQ(log["action"], "修改床位");
    EXPECT_EQ(log["target"], std::to_string(occupied));
    EXPECT_EQ(log["before_value"], "在住");
    EXPECT_EQ(log["after_value"], "预留");
    // An occupied bed may go between 在住 and 预留, since both are compatible with a resident in it.
    ASSERT_EQ(put(path(occupied), {{"status", "在住"}}, admin()).status, 200);
    ASSERT_EQ(put(path(vacant), {{"status", "隔离"}}, admin()).status, 200);
    ASSERT_EQ(put(path(vacant), {{"status", "空置"}, {"note", "消毒完成"}}, admin()).status, 200);
    ASSERT_EQ(put(path(vacant), {{"note", "靠窗"}}, admin()).status, 200);
    EXPECT_EQ(lastLog()["before_value"], "空置");
    EXPECT_EQ(lastLog()["after_value"], "");  // no status in the body
    EXPECT_EQ(bed(vacant)["status"], "空置");

    json before = snapshot();
    // For the occupied bed, an unknown state gets the same refusal as a known one that needs an
    // empty bed. A numeric status is a format error. A body with only elder_id has nothing to
    // save, and renaming the vacant bed to 1-3 clashes with bed 17; both end as a failed save.
    struct Case {
        int64_t bed;
        std::string body;
        int status;
        std::string code, message;
    } cases[] = {
        {occupied, R"({"status":"维修"})", 400, "VALIDATION", "该床位尚有长者，请先办理转床或退住"},
        {occupied, R"({"status":"空置"})", 400, "VALIDATION", "该床位尚有长者，请先办理转床或退住"},
        {occupied, R"({"status":" 隔离 "})", 400, "VALIDATION", "该床位尚有长者，请先办理转床或退住"},
        {occupied, R"({"status":"其他"})", 400, "VALIDATION", "该床位尚有长者，请先办理转床或退住"},
        {vacant, R"({"status":"在住"})", 400, "VALIDATION", "无长者入住时不能将床位设为在住，请使用“分配长者”"},
        {vacant, R"({"status":1})", 400, "BAD_REQUEST", "数据格式不正确"},
        {vacant, "[]", 400, "BAD_REQUEST", "数据格式不正确"},
        {999, R"({"note":"x"})", 404, "NOT_FOUND", "床位不存在"},
        {vacant, R"({"elder_id":3})", 500, "SAVE_FAILED", "保存床位失败"},
        {vacant, R"({"bed_no":"1-3"})", 500, "SAVE_FAILED", "保存床位失败"},  // clashes within the room
    };
    for (const auto& c : cases) {
        Reply f = send("PUT", path(c.bed), c.body, admin());
        EXPECT_EQ(f.status, c.status) << c.body << f.raw;
        EXPECT_EQ(f.code(), c.code) << c.body;
        EXPECT_EQ(f.body.value("message", ""), c.message) << c.body;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BedsApi, AssignOccupiesAndMovesTheResident) {
    // The moved-out resident without a bed takes a reserved bed: no bed change is written.
    int64_t reserved = bedId("209", "1-4");
    ASSERT_EQ(put(path(reserved), {{"status", "预留"}}, admin()).status, 200);
    Reply r = post(path(reserved, "assign"), {{"elder_id", 8}, {"reason", "重新入住"}}, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    json b = bed(reserved);
    EXPECT_EQ(b["status"], "在住");
    EXPECT_EQ(b["elder_id"], 8);
    EXPECT_EQ(b["assign_date"], api::today());
    json e = elder(8);
    EXPECT_EQ(e["bed_id"], reserved);
    EXPECT_EQ(e["room_id"], b["room_id"]);
    EXPECT_EQ(e["status"], "在住");
    EXPECT_EQ(num("SELECT COUNT(*) FROM bed_change"), 0);
    json log = lastLog();
    EXPECT_EQ(log["action"], "分配床位");
    EXPECT_EQ(log["target"], std::to_string(reserved));
    EXPECT_EQ(log["after_value"], "赵福林 分配入住");

    // A resident with a bed moves: the old bed is freed and the move recorded.
    int64_t to = bedId("209", "2-4");
    // The same endpoint now has an earlier bed to deal with, so it has to free that bed and write
    // a bed_change row, which it did not do above.
    ASSERT_EQ(post(path(to, "assign"), {{"elder_id", 8}, {"reason", "调换"}}, admin()).status, 200);
    EXPECT_EQ(bed(reserved)["elder_id"], 0);
    EXPECT_EQ(bed(reserved)["status"], "空置");
    json change = db().one("SELECT * FROM bed_change");
    // Bed ids are stored as text in the history, hence the conversion before comparing.
    EXPECT_EQ(change["from_bed"], std::to_string(reserved));
    EXPECT_EQ(change["to_bed"], std::to_string(to));
    EXPECT_EQ(change["reason"], "调换");
    EXPECT_EQ(change["operator"], "系统");
}

TEST_F(BedsApi, AssignAndTransferRefusalsChangeNothing) {
    int64_t isolation = bedId("209", "3-4"), vacant = bedId("209", "4-4");
    db().exec("UPDATE bed SET status='隔离' WHERE id=?", {isolation});
    // Bed 11 is now reserved but still holds resident 2. Its state alone would allow an
    // assignment, so the refusal has to come from the occupant.
    ASSERT_EQ(put(path(11), {{"status", "预留"}}, admin()).status, 200);  // resident 2 stays in it
    // A soft-deleted resident still has a row, yet must be answered like an id that does not
    // exist.
    db().exec("UPDATE elder SET is_deleted=1,status='请假' WHERE id=6");
    db().exec("UPDATE bed SET status='空置',elder_id=0,assign_date=NULL WHERE id=20");
    // The messages show which check decides. Bed 3 is refused by its state, bed 11 by its
    // occupant. Moving resident 1 to bed 17 reports that the resident is already there, so that
    // check must come before the one for an occupied bed.
    struct Case {
        std::string path, body, message;
    } cases[] = {
        {path(vacant, "assign"), "junk", "请选择长者"},
        {path(vacant, "assign"), R"({"elder_id":0})", "请选择长者"},
        {path(vacant, "assign"), R"({"elder_id":"x"})", "请选择长者"},
        {path(vacant, "assign"), R"({"elder_id":999})", "长者不存在"},
        {path(vacant, "assign"), R"({"elder_id":6})", "长者不存在"},
        {path(999, "assign"), R"({"elder_id":1})", "床位不存在"},
        {path(isolation, "assign"), R"({"elder_id":1})", "该床位当前为“隔离”，不能分配"},
        {path(3, "assign"), R"({"elder_id":1})", "该床位当前为“在住”，不能分配"},
        {path(11, "assign"), R"({"elder_id":1})", "床位已被占用"},
        {path(vacant, "transfer"), "[]", "请选择需要转床的长者"},
        {path(vacant, "transfer"), R"({"elder_id":-1})", "请选择需要转床的长者"},
        {path(vacant, "transfer"), R"({"elder_id":999})", "长者不存在"},
        {path(17, "transfer"), R"({"elder_id":1})", "长者已在该床位"},
        {path(11, "transfer"), R"({"elder_id":1})", "床位已被占用"},
        {path(isolation, "transfer"), R"({"elder_id":1})", "该床位当前为“隔离”，不能分配"},
    };
    // Taken after the setup statements, so that only the effects of the requests can make a
    // difference.
    json before = snapshot();
    for (const auto& c : cases) {
        Reply f = send("POST", c.path, c.body, admin());
        EXPECT_EQ(f.status, 400) << c.path << c.body << f.raw;
        EXPECT_EQ(f.code(), "VALIDATION") << c.path << c.body;
        EXPECT_EQ(f.body.value("message", ""), c.message) << c.path << c.body;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BedsApi, TransferMovesFromOneBedToAnother) {
    int64_t a = 17, b = bedId("209", "1-4");
    Reply r = post(path(b, "transfer"), {{"elder_id", 1}, {"reason", "换到低楼层"}}, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    json old = bed(a);
    EXPECT_EQ(old["status"], "空置");
    EXPECT_EQ(old["elder_id"], 0);
    EXPECT_TRUE(old["assign_date"].is_null());
    json now = bed(b);
    EXPECT_EQ(now["status"], "在住");
    EXPECT_EQ(now["elder_id"], 1);
    EXPECT_EQ(now["assign_date"], api::today());
    // The resident's room has to follow the bed, otherwise the two columns would name different
    // places.
    EXPECT_EQ(elder(1)["room_id"], now["room_id"]);
    json changes = db().rows("SELECT * FROM bed_change");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["from_bed"], std::to_string(a));
    EXPECT_EQ(changes[0]["to_bed"], std::to_string(b));
    EXPECT_EQ(changes[0]["operator"], "系统");
    EXPECT_EQ(changes[0]["reason"], "换到低楼层");
    json log = lastLog();
    EXPECT_EQ(log["action"], "转床");
    // A transfer logs the resident's name as the target and the two bed ids as before and after,
    // while an assignment logs the bed id as the target.
    EXPECT_EQ(log["target"], "张秀英");
    EXPECT_EQ(log["before_value"], std::to_string(a));
    EXPECT_EQ(log["after_value"], std::to_string(b));
    expectFailure(post(path(b, "transfer"), {{"elder_id", 1}}, admin()), 400, "VALIDATION", "长者已在该床位");

    // A resident without a bed moves from bed "0".
    int64_t c = bedId("209", "2-4");
    ASSERT_EQ(post(path(c, "transfer"), {{"elder_id", 8}}, admin()).status, 200);
    EXPECT_EQ(lastLog()["before_value"], "0");
    EXPECT_EQ(lastLog()["after_value"], std::to_string(c));
}

TEST_F(BedsApi, MovesAreAllOrNothing) {
    json before = snapshot();
    // The trigger blocks each history row. Residents 1 and 2 already have beds, so both moves must
    // write one and both fail; a resident without a bed would not reach the trigger through
    // assign.
    db().exec("CREATE TRIGGER fail_change BEFORE INSERT ON bed_change BEGIN SELECT RAISE(ABORT,'boom'); END");
    // Both requests use the same bed, so the second reaches the trigger only if the first has left
    // the bed free.
    int64_t to = freeBeds()[0];
    expectFailure(post(path(to, "transfer"), {{"elder_id", 1}}, admin()), 500, "SAVE_FAILED", "转床失败");
    expectFailure(post(path(to, "assign"), {{"elder_id", 2}}, admin()), 500, "SAVE_FAILED", "分配床位失败");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BedsApi, StaleBedOfAMovedOutResidentStaysWithItsNewOccupant) {
    // Check-out frees the bed but leaves the resident's bed_id; resident 3 then takes that bed.
    int64_t stale = elder(6)["bed_id"];
    db().exec("UPDATE bed SET status='空置',elder_id=0,assign_date=NULL WHERE id=?", {stale});
    db().exec("UPDATE elder SET status='退住' WHERE id=6");
    ASSERT_EQ(post(path(stale, "transfer"), {{"elder_id", 3}}, admin()).status, 200);
    int64_t elsewhere = freeBeds()[0];
    // Resident 6 still carries the bed_id of the bed that resident 3 now uses. Freeing the old bed
    // by that number alone would throw resident 3 out, so it may be freed only while it still
    // names the resident being moved.
    ASSERT_EQ(post(path(elsewhere, "assign"), {{"elder_id", 6}}, admin()).status, 200);
    EXPECT_EQ(bed(stale)["elder_id"], 3);
    EXPECT_EQ(bed(stale)["status"], "在住");
    EXPECT_EQ(bed(elsewhere)["elder_id"], 6);
    // Assigning also returns a checked-out resident to the state 在住.
    EXPECT_EQ(elder(6)["status"], "在住");
}

TEST_F(BedsApi, ReleaseSetsTheStateOfAFreeBed) {
    int64_t b = bedId("209", "1-4");
    db().exec("UPDATE bed SET status='维修',note='床栏松动' WHERE id=?", {b});
    // An empty body is valid here: the state falls back to 空置 and the note to an empty text.
    ASSERT_EQ(send("POST", path(b, "release"), "", admin()).status, 200);
    EXPECT_EQ(bed(b)["status"], "空置");
    EXPECT_EQ(bed(b)["note"], "");  // the note describes the state that was set, so it goes with it
    json log = lastLog();
    EXPECT_EQ(log["action"], "释放床位");
    EXPECT_EQ(log["target"], "1-4");
    EXPECT_EQ(log["after_value"], "空置");
    ASSERT_EQ(post(path(b, "release"), {{"status", "隔离"}, {"note", "观察"}}, admin()).status, 200);
    EXPECT_EQ(bed(b)["status"], "隔离");
    EXPECT_EQ(bed(b)["note"], "观察");

    json before = snapshot();
    // An occupied bed cannot be released, even with an empty object that asks for nothing special;
    // the resident has to leave it first.
    expectFailure(post(path(17, "release"), json::object(), admin()), 400, "VALIDATION",
                  "该床位仍有长者，请先转床或办理退住结算");
    expectFailure(post(path(b, "release"), {{"status", "在住"}}, admin()), 400, "VALIDATION",
                  "无长者入住时不能将床位设为在住，请使用“分配长者”");
    expectFailure(post(path(999, "release"), json::object(), admin()), 404, "NOT_FOUND", "床位不存在");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BedsApi, BedChangeHistoryNewestFirstWithinTheResidentScope) {
    ASSERT_EQ(post(path(bedId("209", "1-4"), "transfer"), {{"elder_id", 1}}, admin()).status, 200);
    ASSERT_EQ(post(path(bedId("209", "2-4"), "transfer"), {{"elder_id", 2}}, admin()).status, 200);
    // Both moves can fall within the same second and tie on the time. Setting the first back to
    // 2020 makes the expected order certain.
    db().exec("UPDATE bed_change SET change_at='2020-01-01 08:00:00' WHERE elder_id=1");
    Reply r = get("/api/bed-changes", tokenFor("nurse_head"));
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.data().size(), 2u);
    EXPECT_EQ(r.data()[0]["elder_name"], "李德明");
    EXPECT_EQ(r.data()[1]["elder_name"], "张秀英");
    // The moved-from and moved-to beds come with their labels.
    const json& moved = r.data()[1];
    EXPECT_EQ(moved["from_room_no"], "305");
    EXPECT_EQ(moved["from_bed_no"], "1-3");
    EXPECT_EQ(moved["to_room_no"], "209");
    EXPECT_EQ(moved["to_bed_no"], "1-4");
    // A bed id that names no bed ("0": none) has no labels.
    db().exec("UPDATE bed_change SET from_bed='0' WHERE elder_id=2");
    Reply again = get("/api/bed-changes", tokenFor("nurse_head"));
    EXPECT_EQ(again.data()[0]["from_room_no"], "");
    EXPECT_EQ(again.data()[0]["from_bed_no"], "");
    EXPECT_EQ(again.data()[0]["to_bed_no"], "2-4");
    Reply family = get("/api/bed-changes", tokenFor("family_md001"));
    ASSERT_EQ(family.data().size(), 1u);
    EXPECT_EQ(family.data()[0]["elder_id"], 1);
}

TEST_F(BedsApi, WritesAreGatedAndPathIdsChecked) {
    for (const char* who : {"nurse", "caregiver", "family_md001"}) {
        std::string t = tokenFor(who);
        // One body serves all seven routes and carries the fields they ask for, so the answer must
        // come from the role and not from a missing field.
        for (const auto& [method, p] :
             std::vector<std::pair<std::string, std::string>>{{"POST", "/api/rooms"},
                                                              {"PUT", "/api/rooms/1"},
                                                              {"POST", "/api/beds"},
                                                              {"PUT", "/api/beds/2"},
                                                              {"POST", "/api/beds/2/assign"},
                                                              {"POST", "/api/beds/2/transfer"},
                                                              {"POST", "/api/beds/2/release"}})
            expectFailure(send(method, p, R"({"elder_id":8,"room_no":"x","bed_count":1})", t), 403, "FORBIDDEN",
                          "当前角色无权执行该操作");
    }
    // Ids must be positive and numeric to the last character. A parser that stops at the first
    // non-digit would take "12a" for bed 12.
    for (const char* id : {"0", "-3", "12a"}) {
        std::string p = std::string("/api/beds/") + id;
        expectFailure(send("PUT", p, "{}", admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(send("POST", p + "/assign", R"({"elder_id":8})", admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(send("POST", p + "/transfer", R"({"elder_id":8})", admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(send("POST", p + "/release", "{}", admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(send("PUT", std::string("/api/rooms/") + id, "{}", admin()), 400, "BAD_REQUEST", "参数不合法");
    }
}

// ---- the invariant under random operations ----

TEST_F(BedsApi, RandomMovesKeepTheOccupancyInvariant) {
    // A fixed seed makes a failing step repeatable. The standard leaves the algorithm of
    // uniform_int_distribution open, so another standard library may produce a different sequence.
    std::mt19937 rng(20240611);
    // Both ends are included. Each call advances the shared generator, so adding or moving a call
    // changes all the steps that follow.
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const std::vector<std::string> states = {"空置", "预留", "维修", "隔离", "在住"};
    std::string t = admin();
    ASSERT_EQ(occupancyViolations(db()), std::vector<std::string>{});
    std::map<std::string, int> outcomes;
    for (int step = 0; step < 400; ++step) {
        // One above the highest id, so that some requests name a bed or resident that does not
        // exist. Read again each step because admissions and added beds raise the maximum.
        int64_t maxBed = num("SELECT MAX(id) FROM bed") + 1, maxElder = num("SELECT MAX(id) FROM elder") + 1;
        int64_t b = pick(1, maxBed), e = pick(1, maxElder);
        std::string state = states[static_cast<size_t>(pick(0, 4))];
        json before = snapshot();
        std::string op;
        Reply r;
        // Nine values for nine operations: 8 has no case of its own and lands in default, which
        // adds a bed.
        switch (pick(0, 8)) {
            case 0:
                op = "assign";
                r = post(path(b, "assign"), {{"elder_id", e}, {"reason", "随机"}}, t);
                break;
            case 1:
                op = "transfer";
                r = post(path(b, "transfer"), {{"elder_id", e}}, t);
                break;
            case 2:
                op = "edit";
                // About one edit in four sends bed_id 0, taking the resident out of any bed; the
                // others ask for the random bed.
                r = put("/api/elders/" + std::to_string(e), {{"bed_id", pick(0, 3) == 0 ? 0 : b}}, t);
                break;
            case 3:
                op = "release";
                r = post(path(b, "release"), {{"status", state}}, t);
                break;
            case 4:
                op = "bed-edit";
                r = put(path(b), {{"status", state}}, t);
                break;
            case 5: {
                op = "remove";
                // Residents leave or return now and then, so that removal has someone to remove.
                if (pick(0, 1) == 0) db().exec("UPDATE elder SET status='请假' WHERE id=?", {e});
                // Taken again because the line above may have changed the resident's state
                // directly. With the earlier snapshot a refused removal would be blamed for that
                // change.
                before = snapshot();
                r = del("/api/elders/" + std::to_string(e), t);
                break;
            }
            // The room is always 1 while the bed is random, so the request often names a bed in
            // another room. Whatever the answer, the invariant check at the end of the step still
            // has to hold.
            case 6: {
                op = "admit";
                json body = {{"name", "随机" + std::to_string(step)},
                             {"birth_date", "1950-01-01"},
                             {"id_card", "11010519491231002X"},
                             {"room_id", 1},
                             {"bed_id", b},
                             {"contact_name", "家属"},
                             {"contact_phone", "13800000000"},
                             {"contract_confirmed", true}};
                r = post("/api/elders", body, t);
                break;
            }
            case 7: {
                // Check-out as billing does it: the bed is freed, the resident keeps its bed_id.
                op = "checkout";
                db().exec("UPDATE bed SET status='空置',elder_id=0,assign_date=NULL WHERE elder_id=?", {e});
                db().exec("UPDATE elder SET status='退住' WHERE id=?", {e});
                // No request was sent, so the status is set by hand to pass the checks that
                // follow.
                r.status = 200;
                break;
            }
            default:
                op = "bed-add";
                // The room range goes one past the ten seeded rooms, and only six labels are used,
                // so both unknown rooms and duplicate labels turn up.
                r = post("/api/beds", {{"room_id", pick(1, 11)}, {"bed_no", "随" + std::to_string(pick(1, 6))}}, t);
                break;
        }
        // Adding a bed is the one operation allowed to answer 500, since an unknown room is
        // noticed only when saving. From the others a 500 means that an unexpected error occurred.
        ASSERT_TRUE(r.status == 200 || r.status == 400 || r.status == 404 || (op == "bed-add" && r.status == 500))
            << "step " << step << " " << op << " " << r.raw;
        outcomes[op + (r.status == 200 ? " ok" : " refused")]++;
        if (r.status != 200) {
            EXPECT_EQ(snapshot(), before) << "step " << step << " " << op << " " << r.raw;
        }
        // The invariant only shows that beds and residents agree with each other. This shows that
        // the requested resident is in the requested bed, seen from both sides.
        if (r.status == 200 && (op == "assign" || op == "transfer")) {
            EXPECT_EQ(bed(b)["elder_id"], e) << "step " << step;
            EXPECT_EQ(elder(e)["bed_id"], b) << "step " << step;
        }
        auto broken = occupancyViolations(db());
        // Stops at the first violation, because later steps would start from damaged data and
        // report the same fault again.
        ASSERT_EQ(broken, std::vector<std::string>{}) << "step " << step << " " << op << " bed " << b << " elder " << e;
    }
    // The sequence exercised both outcomes of the moving operations.
    for (const char* op : {"assign", "transfer", "edit", "release", "remove", "admit"}) {
        EXPECT_GT(outcomes[std::string(op) + " ok"], 0) << op;
        EXPECT_GT(outcomes[std::string(op) + " refused"], 0) << op;
    }
}

}  // namespace
}  // namespace hw::test
