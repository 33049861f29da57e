// Staff and the shift roster: the register with its certificate warnings, and the daily roster.
#include <fmt/format.h>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "员工与排班";

// staff_no is listed so that insertRow can store it, yet it never comes from the client:
// createStaff overwrites it and updateStaff erases it from the body.
const Columns kStaffColumns = {
    {"staff_no"},
    {"name", Kind::Text, "姓名"},
    {"post", Kind::Text, "岗位"},
    {"floor", Kind::Text, "楼层"},
    {"shift", Kind::Text, "班次"},
    {"licence_type", Kind::Text, "证书类型"},
    {"licence_expire", Kind::Date, "证书到期日"},
    {"attendance_days", Kind::Integer, "出勤天数"},
    {"phone", Kind::Text, "联系电话"},
    {"status", Kind::Text, "状态"},
};

// Used just to check the body's types; the insert in createSchedule names its own columns.
// work_date is absent because that handler checks it itself.
const Columns kScheduleColumns = {{"staff_id", Kind::Integer, "员工"},
                                  {"shift", Kind::Text, "班次"},
                                  {"floor", Kind::Text, "楼层"},
                                  {"is_leader", Kind::Flag, "带班"}};

// The filters and the search text narrow the list alone; the stats and the expiring count run
// without them and cover the whole staff table.
void listStaff(Ctx& c) {
    // Phone numbers and posts of the staff: not for family accounts, whose menu has no staff page.
    refuseFamily(c);
    Where w;
    w.eq("post", c.filter("post")).eq("status", c.filter("status"));
    w.like({"staff_no", "name", "post"}, c.query("q"));
    // Taken once, so that the expired and the expiring counts judge against the same day even when
    // midnight passes between the two queries.
    std::string day = today();
    c.ok(c.read("查询员工失败", [&](Conn& tx) {
        json list = tx.rowsJson("SELECT * FROM staff" + w.sql + " ORDER BY staff_no", w.args);
        // A certificate has expired before today; it is expiring 0 to 60 days from today.
        json stats = tx.one(
            "SELECT COUNT(*) AS total,SUM(status='在岗') AS on_duty,"
            "SUM(licence_expire<>'' AND julianday(licence_expire)-julianday(?)<0) AS expired,"
            "COALESCE(SUM(attendance_days),0) AS attendance FROM staff",
            {day});
        // On 1 March a certificate ending 28 February gives a negative difference and counts as
        // expired; one ending 1 March gives 0 and one ending 30 April gives 60, so both count as
        // expiring; 1 May gives 61 and is in neither count.
        json expiring = tx.one(
            "SELECT COUNT(*) AS count FROM staff WHERE licence_expire<>'' "
            "AND julianday(licence_expire)-julianday(?) BETWEEN 0 AND 60",
            {day});
        return json{{"list", std::move(list)}, {"stats", std::move(stats)}, {"expiring", std::move(expiring)}};
    }));
}

void createStaff(Ctx& c) {
    json b = c.bodyOrNull();
    std::string name = textField(b, "name", "姓名"), post = textField(b, "post", "岗位");
    if (name.empty() || post.empty()) fail(400, "VALIDATION", "姓名与岗位不能为空");
    checkColumns(b, kStaffColumns);
    json v = b;
    v["status"] = textOr(b, "status", "在岗");
    json stored = c.write("保存员工失败", [&](Conn& tx) {
        // The number is drawn in the same transaction as the insert, so it is settled together
        // with the row that carries it, and it replaces any staff_no copied from the body.
        v["staff_no"] = documentNumber(tx, "staff", "YG", 3);
        return json{{"id", insertRow(tx, "staff", v, kStaffColumns)}, {"no", v["staff_no"]}};
    });
    c.audit(kModule, "新增", textOf(stored["no"]), "", name + " " + post);
    c.ok({{"id", stored["id"]}});
}

void updateStaff(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    // kStaffColumns contains staff_no, so without this erase an edit could renumber an employee.
    b.erase("staff_no");
    checkColumns(b, kStaffColumns);
    c.write("保存员工失败", [&](Conn& tx) { updateRow(tx, "staff", id, b, kStaffColumns, false); });
    c.audit(kModule, "修改", std::to_string(id), "", "更新员工信息");
    c.ok();
}

// Without a date the roster of today is shown. The LEFT JOIN keeps an entry whose staff row is
// missing, with an empty name and post; leaders come first, then the order of entry.
void listSchedules(Ctx& c) {
    refuseFamily(c);
    std::string date = trim(c.query("date"));
    if (date.empty()) date = today();
    c.ok(c.read("查询排班失败", [&](Conn& tx) {
        return tx.rowsJson(
            "SELECT s.*,COALESCE(f.name,'') AS staff_name,COALESCE(f.post,'') AS post FROM shift_schedule s "
            "LEFT JOIN staff f ON f.id=s.staff_id WHERE s.work_date=? ORDER BY s.is_leader DESC,s.id",
            {date});
    }));
}

void createSchedule(Ctx& c) {
    json b = c.bodyOrNull();
    int64_t staffId = intField(b, "staff_id", "员工");
    std::string shift = textField(b, "shift", "班次");
    if (!b.is_object() || staffId <= 0 || shift.empty()) fail(400, "VALIDATION", "请选择员工与班次");
    // A date sent as a number is a wrong date, not a missing one that falls back to today.
    const json& sentDay = field(b, "work_date");
    std::string day = textOr(b, "work_date", today(), "排班日期");
    if ((!sentDay.is_null() && !sentDay.is_string()) || !util::parseDate(day))
        fail(400, "VALIDATION", "排班日期格式不正确");
    checkColumns(b, kScheduleColumns);
    int leader = flagField(b, "is_leader", "带班");
    std::string floor = textField(b, "floor", "楼层");
    c.write("排班失败", [&](Conn& tx) {
        // The duplicate test and the insert are one statement: two identical entries sent at once give one row.
        int64_t added = tx.exec(
            "INSERT INTO shift_schedule(staff_id,work_date,shift,floor,is_leader) SELECT ?,?,?,?,? WHERE NOT EXISTS "
            "(SELECT 1 FROM shift_schedule WHERE staff_id=? AND work_date=? AND shift=?)",
            {staffId, day, shift, floor, leader, staffId, day, shift});
        // No row added means the same employee already has this shift on this day. Floor and
        // leader flag play no part: a second entry for another floor is refused, while another
        // shift on the same day is accepted.
        if (added == 0) fail(400, "VALIDATION", "该员工当天该班次已排班");
    });
    c.audit(kModule, "排班", day, "", fmt::format("员工 {} {}", staffId, shift));
    c.ok();
}

}  // namespace

// The two lists need just a session here and turn family accounts away inside the handler, so a
// new read route on staff data needs its own refuseFamily call; the writes all pass the "staff"
// gate.
void registerStaffRoutes(Server& s) {
    s.get("/staff", session(), listStaff);
    s.post("/staff", gate("staff"), createStaff);
    s.put("/staff/:id", gate("staff"), updateStaff);
    s.get("/schedules", session(), listSchedules);
    s.post("/schedules", gate("staff"), createSchedule);
}

}  // namespace hw::api
