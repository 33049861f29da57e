// Resident records over HTTP against the seeded demonstration data.
#include <set>
#include <thread>

#include "config/build_settings.h"
#include "support/api_fixture.h"
#include "support/occupancy.h"

namespace hw::test {
namespace {

// Passes the identity-number check. The refusal cases change the last digit from 2 to 3, which
// alone is enough to have it turned down.
constexpr const char* kValidId = "330106198206120312";
// Ends in the letter that can stand in place of a final digit, so a check that accepts digits
// alone would refuse it.
constexpr const char* kValidIdX = "11010519491231002X";

// Adds two things to the shared bed helpers: a complete admission form that tests alter one field
// at a time, and a copy of the stored rows to compare before and after a request.
class EldersApi : public OccupancyApi {
protected:
    // Complete enough to be accepted as it stands, provided the bed is free. The room is looked up
    // from the bed, so the two agree unless a test changes one of them.
    json admission(int64_t bed, const std::string& name = "周素芬") {
        return {{"name", name},
                {"gender", "女"},
                {"birth_date", "1946-05-20"},
                {"id_card", kValidId},
                {"room_id", roomOf(bed)},
                {"bed_id", bed},
                {"care_level", "介助"},
                {"deposit", 150000},
                {"contact_name", "周明"},
                {"contact_relation", "儿子"},
                {"contact_phone", "13800000001"},
                {"contact_scope", "可查询护理记录"},
                {"contract_confirmed", true}};
    }
    // The stored rows that a refused request must leave untouched.
    json snapshot() {
        // Full rows of the six tables in id order, so two snapshots are equal only if no row was
        // added, removed or altered. The operation log and the accounts are not included; a change
        // there goes unnoticed here.
        return {db().rows("SELECT * FROM elder ORDER BY id"),         db().rows("SELECT * FROM bed ORDER BY id"),
                db().rows("SELECT * FROM elder_contact ORDER BY id"), db().rows("SELECT * FROM deposit ORDER BY id"),
                db().rows("SELECT * FROM bed_change ORDER BY id"),    db().rows("SELECT * FROM assess ORDER BY id")};
    }
};

// ---- list, options, detail ----

TEST_F(EldersApi, ListPagesInResidentNumberOrderWithAge) {
    // Eight seeded residents in pages of three make 3 + 3 + 2, which the last page below confirms.
    Reply r = get("/api/elders?page_size=3", admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["total"], 8);
    EXPECT_EQ(d["page"], 1);
    EXPECT_EQ(d["page_size"], 3);
    ASSERT_EQ(d["list"].size(), 3u);
    EXPECT_EQ(d["list"][0]["elder_no"], "LR-0001");
    EXPECT_EQ(d["list"][0]["age"], 82);
    EXPECT_EQ(d["list"][0]["room_no"], "305");
    EXPECT_EQ(d["list"][0]["bed_no"], "1-3");
    EXPECT_EQ(d["list"][0]["floor"], "3 楼东区");
    EXPECT_EQ(d["list"][2]["elder_no"], "LR-0003");

    Reply last = get("/api/elders?page=3&page_size=3", admin());
    ASSERT_EQ(last.data()["list"].size(), 2u);
    // The last resident has no bed. Room, bed and floor then arrive as empty text, not as null or
    // missing keys.
    const json& moved = last.data()["list"][1];
    EXPECT_EQ(moved["elder_no"], "LR-0008");
    EXPECT_EQ(moved["room_no"], "");
    EXPECT_EQ(moved["bed_no"], "");
    EXPECT_EQ(moved["floor"], "");

    // Out-of-range values are brought into range instead of refused: page 0 becomes 1 and a page
    // size of 500 becomes 200.
    Reply big = get("/api/elders?page=0&page_size=500", admin());
    EXPECT_EQ(big.data()["page"], 1);
    EXPECT_EQ(big.data()["page_size"], 200);
    // Text that is no number and a negative size fall back to the defaults, page 1 and 20 rows.
    Reply junk = get("/api/elders?page=abc&page_size=-5", admin());
    EXPECT_EQ(junk.data()["page"], 1);
    EXPECT_EQ(junk.data()["page_size"], 20);
}

TEST_F(EldersApi, ListFiltersAreBoundAndWildcardsLiteral) {
    // Each query is percent-encoded as it would be in a URL, with the decoded text beside it where
    // that helps. As SQL wildcards, "%" and "_" would match all eight residents; taken literally
    // they match none. The quotes in two of the cases have to arrive as data in the same way, not
    // as part of the statement.
    struct Case {
        std::string query;
        int total;
    } cases[] = {
        {"", 8},
        {"status=%E5%85%A8%E9%83%A8", 8},  // 全部
        {"status=", 8},
        {"status=%E5%9C%A8%E4%BD%8F", 6},  // 在住
        {"q=LR-00", 8},
        {"q=%20LR-0004%20", 1},
        {"q=305", 1},                                  // room number
        {"q=%E5%BC%A0%E7%A7%80", 1},                   // 张秀
        {"q=%25", 0},                                  // "%" typed by the user
        {"q=_", 0},                                    // "_" typed by the user
        {"q=LR%250", 0},                               // LR%0
        {"q=%27%20OR%201%3D1%20--", 0},                // ' OR 1=1 --
        {"care_level=%E4%B8%93%E6%8A%A4", 2},          // 专护
        {"floor=3%20%E6%A5%BC%E4%B8%9C%E5%8C%BA", 3},  // 3 楼东区
        {"floor=x%27%20OR%20%271%27%3D%271", 0},
        {"q=19820612", 1},  // a fragment of an identity number, for a role that sees them
    };
    for (const auto& c : cases) {
        // Asked as a nurse because the last case searches by a piece of the identity number, which
        // a caregiver cannot do.
        Reply r = get("/api/elders?" + c.query, tokenFor("nurse"));
        ASSERT_EQ(r.status, 200) << c.query << " " << r.raw;
        EXPECT_EQ(r.data()["total"], c.total) << c.query;
        // Eight residents fit on the default page of 20, so the rows returned must equal the
        // total. This catches a count and a list that filter differently.
        EXPECT_EQ(r.data()["list"].size(), static_cast<size_t>(c.total)) << c.query;
    }
}

TEST_F(EldersApi, NurseSeesFullNumbersCaregiverMaskedAndCannotSearchThem) {
    Reply nurse = get("/api/elders?q=LR-0001", tokenFor("nurse"));
    ASSERT_EQ(nurse.status, 200);
    std::string full = nurse.data()["list"][0]["id_card"];
    EXPECT_EQ(full.size(), 18u);
    EXPECT_EQ(full, text("SELECT id_card FROM elder WHERE id=1"));

    Reply care = get("/api/elders?q=LR-0001", tokenFor("caregiver"));
    ASSERT_EQ(care.status, 200);
    // Keeps the first three and the last four characters and puts eleven stars between them, 3 +
    // 11 + 4 = 18. The number 330106198206120312 would read 330***********0312.
    EXPECT_EQ(care.data()["list"][0]["id_card"], full.substr(0, 3) + std::string(11, '*') + full.substr(14));

    Reply detail = get("/api/elders/1", tokenFor("caregiver"));
    EXPECT_EQ(detail.data()["elder"]["id_card"], full.substr(0, 3) + std::string(11, '*') + full.substr(14));
    EXPECT_EQ(get("/api/elders/1", tokenFor("nurse")).data()["elder"]["id_card"], full);

    // Searching by a hidden digit would reveal the number.
    std::string middle = full.substr(6, 8);
    // Characters 6 to 13 lie entirely within the masked stretch. The caregiver can see this
    // resident, as the search by number above shows, so the 0 comes from the search ignoring the
    // identity number and not from the floor scope.
    EXPECT_EQ(get("/api/elders?q=" + middle, tokenFor("caregiver")).data()["total"], 0);
    EXPECT_GE(get("/api/elders?q=" + middle, tokenFor("nurse")).data()["total"].get<int>(), 1);

    // A short stored value is shown as it is.
    db().exec("UPDATE elder SET id_card='123456' WHERE id=2");
    // Keeping seven characters of a six-character value would make no sense, so the mask is not
    // applied.
    EXPECT_EQ(get("/api/elders/2", tokenFor("caregiver")).data()["elder"]["id_card"], "123456");
}

TEST_F(EldersApi, CaregiverWithFloorSeesOnlyThatFloor) {
    std::string t = tokenFor("caregiver");
    // The page size is set to the maximum so that rows from another floor could not hide on a
    // second page.
    Reply r = get("/api/elders?page_size=200", t);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.data()["total"], 3);
    for (const auto& row : r.data()["list"]) EXPECT_EQ(row["floor"], "3 楼东区") << row.dump();
    Reply opts = get("/api/elder-options", t);
    ASSERT_EQ(opts.status, 200);
    EXPECT_EQ(opts.data().size(), 3u);
    // Another floor's filter gives nothing rather than widening the scope.
    EXPECT_EQ(get("/api/elders?floor=2%20%E6%A5%BC%E8%A5%BF%E5%8C%BA", t).data()["total"], 0);

    // Without a floor the list is not narrowed.
    db().exec("UPDATE sys_user SET floor='' WHERE username='caregiver'");
    // The account is changed directly in the database and then logged in again, so the list is
    // asked for in a session that began after the change. All eight residents come back.
    EXPECT_EQ(get("/api/elders", login("caregiver", hw::config::kInitialStaffPassword)).data()["total"], 8);
}

TEST_F(EldersApi, FamilyReadsOnlyItsBoundResident) {
    std::string t = tokenFor("family_md001");
    Reply list = get("/api/elders", t);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.data()["total"], 1);
    EXPECT_EQ(list.data()["list"][0]["id"], 1);
    EXPECT_EQ(get("/api/elder-options", t).data().size(), 1u);

    Reply own = get("/api/elders/1", t);
    ASSERT_EQ(own.status, 200);
    // The family may read the record of its resident, but the identity number is masked for it as
    // it is for a caregiver.
    EXPECT_NE(own.data()["elder"]["id_card"].get<std::string>().find("***"), std::string::npos);
    EXPECT_EQ(get("/api/elders/1/assesses", t).status, 200);

    // Resident 999 does not exist, yet the answer is the same 403 as for resident 2. The binding
    // is checked before the record is looked up, so a family cannot find out which ids are in use.
    for (const char* path : {"/api/elders/2", "/api/elders/999", "/api/elders/2/assesses"})
        expectFailure(get(path, t), 403, "FORBIDDEN", "只能查看绑定长者的档案");

    // A family account bound to nobody sees nobody.
    db().exec(
        "INSERT INTO sys_user(username,password_hash,name,role,floor,elder_id,status) "
        "SELECT 'family_none',password_hash,'未绑定家属','family','',0,'启用' FROM sys_user "
        "WHERE username='family_md001'");
    std::string none = login("family_none", hw::config::kInitialStaffPassword);
    // Being bound to nobody narrows lists to nothing, whereas asking for one record is refused. An
    // elder_id of 0 must never be read as "no restriction".
    EXPECT_EQ(get("/api/elders", none).data()["total"], 0);
    EXPECT_EQ(get("/api/elder-options", none).data().size(), 0u);
    expectFailure(get("/api/elders/1", none), 403, "FORBIDDEN", "只能查看绑定长者的档案");
}

TEST_F(EldersApi, DetailCarriesContactsAssessmentsDepositAndBills) {
    Reply r = get("/api/elders/1", admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["elder"]["elder_no"], "LR-0001");
    EXPECT_EQ(d["elder"]["room_no"], "305");
    EXPECT_EQ(d["elder"]["floor"], "3 楼东区");
    EXPECT_EQ(d["elder"]["bed_no"], "1-3");
    EXPECT_EQ(d["elder"]["age"], 82);
    EXPECT_TRUE(d["elder"].contains("is_deleted"));
    ASSERT_GE(d["contacts"].size(), 1u);
    // The primary contact comes first in the list.
    EXPECT_EQ(d["contacts"][0]["is_primary"], 1);
    EXPECT_TRUE(d["assesses"].is_array());
    EXPECT_EQ(d["deposit"]["amount_in"], 200000);
    ASSERT_TRUE(d["bills"].is_array());
    // Each bill carries exactly six fields, so adding a column to this summary means changing the
    // test too.
    for (const auto& b : d["bills"]) EXPECT_EQ(b.size(), 6u) << b.dump();

    Reply moved = get("/api/elders/8", admin());
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(moved.data()["elder"]["room_no"], "");
    // The administrator gets 404 for an id without a record, where a family account gets 403 for
    // the same path.
    expectFailure(get("/api/elders/999", admin()), 404, "NOT_FOUND", "长者档案不存在");
}

TEST_F(EldersApi, PathIdsMustBePositiveIntegers) {
    // Zero, a negative number, digits followed by a letter, and nothing at all after the slash.
    // "12a" must not be read as 12, which would act on another resident.
    for (const char* id : {"0", "-3", "12a", ""}) {
        std::string p = std::string("/api/elders/") + id;
        expectFailure(get(p, admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(put(p, {{"note", "x"}}, admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(del(p, admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(post(p + "/contacts", {{"name", "a"}, {"phone", "1"}}, admin()), 400, "BAD_REQUEST",
                      "参数不合法");
        expectFailure(post(p + "/assess", {{"level", "自理"}}, admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(get(p + "/assesses", admin()), 400, "BAD_REQUEST", "参数不合法");
        expectFailure(del(std::string("/api/contacts/") + id, admin()), 400, "BAD_REQUEST", "参数不合法");
    }
    // A well-formed id still gets through, so the refusals above come from the ids and not from
    // the routes.
    EXPECT_EQ(get("/api/elders/7", admin()).status, 200);
}

TEST_F(EldersApi, WritesAreGatedToAdministrationAndHeadOfNursing) {
    // Taken before the first attempt, so the comparison after the loop covers the writes tried by
    // all four roles together.
    json before = snapshot();
    for (const char* who : {"nurse", "caregiver", "doctor", "family_md001"}) {
        std::string t = tokenFor(who);
        // The form is valid and the bed is free, so the role is the only thing that can stop this
        // request; the head of nursing sends the same form below and succeeds.
        expectFailure(post("/api/elders", admission(freeBeds()[0]), t), 403, "FORBIDDEN", "当前角色无权执行该操作");
        expectFailure(put("/api/elders/1", {{"note", "x"}}, t), 403, "FORBIDDEN", "当前角色无权执行该操作");
        expectFailure(del("/api/elders/6", t), 403, "FORBIDDEN", "当前角色无权执行该操作");
        expectFailure(post("/api/elders/1/contacts", {{"name", "a"}, {"phone", "1"}}, t), 403, "FORBIDDEN",
                      "当前角色无权执行该操作");
        expectFailure(post("/api/elders/1/assess", {{"level", "专护"}}, t), 403, "FORBIDDEN", "当前角色无权执行该操作");
        expectFailure(del("/api/contacts/1", t), 403, "FORBIDDEN", "当前角色无权执行该操作");
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(post("/api/elders", admission(freeBeds()[0]), tokenFor("nurse_head")).status, 200);
}

// ---- admission ----

TEST_F(EldersApi, AdmissionOccupiesTheBedRecordsGuardianAndDeposit) {
    // Follows one admission through each table it writes: resident, bed, contact, deposit and
    // operation log.
    int64_t b = freeBeds()[0];
    json body = admission(b);
    body["room_id"] = std::to_string(roomOf(b));  // ids may come as numeric text
    body["bed_id"] = std::to_string(b);
    // Surrounding spaces are stripped before the name is stored, and the log target further down
    // shows the stripped form as well.
    body["name"] = "  周素芬 ";
    body["unknown_key"] = "ignored";
    Reply r = post("/api/elders", body, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& e = r.data();
    int64_t id = e["id"];
    // Eight residents are seeded, so the next number is 9, padded to four digits.
    EXPECT_EQ(e["elder_no"], "LR-0009");
    EXPECT_EQ(e["name"], "周素芬");
    EXPECT_EQ(e["status"], "在住");
    // The form gives no admission date and no status, so today and "在住" are filled in.
    EXPECT_EQ(e["admit_date"], api::today());
    EXPECT_EQ(e["bed_id"], b);
    EXPECT_EQ(e["room_id"], roomOf(b));
    EXPECT_EQ(e["deposit"], 150000);

    json bd = bed(b);
    EXPECT_EQ(bd["status"], "在住");
    EXPECT_EQ(bd["elder_id"], id);
    EXPECT_EQ(bd["assign_date"], api::today());
    json contact = db().one("SELECT * FROM elder_contact WHERE elder_id=?", {id});
    EXPECT_EQ(contact["name"], "周明");
    EXPECT_EQ(contact["relation"], "儿子");
    EXPECT_EQ(contact["phone"], "13800000001");
    EXPECT_EQ(contact["auth_scope"], "可查询护理记录");
    EXPECT_EQ(contact["is_primary"], 1);
    json dep = db().one("SELECT * FROM deposit WHERE elder_id=?", {id});
    EXPECT_EQ(dep["amount_in"], 150000);
    // Nothing has been taken out yet, so the balance equals the amount paid in.
    EXPECT_EQ(dep["balance"], 150000);
    EXPECT_EQ(dep["amount_out"], 0);
    EXPECT_EQ(dep["note"], "入住押金");
    // Taking a first bed is not a move; rows in bed_change are written when a resident goes from
    // one bed to another or gives a bed up.
    EXPECT_EQ(num("SELECT COUNT(*) FROM bed_change"), 0);
    json log = lastLog();
    EXPECT_EQ(log["module"], "长者档案");
    EXPECT_EQ(log["action"], "新增");
    EXPECT_EQ(log["target"], "LR-0009 周素芬");
    EXPECT_EQ(log["after_value"], "建档并分配床位");
    EXPECT_EQ(log["username"], "admin");
}

TEST_F(EldersApi, AdmissionKeepsGivenStatusDateAndTakesTheRoomOfTheBed) {
    int64_t b = freeBeds()[0];
    json body = admission(b);
    body["status"] = "请假";
    body["admit_date"] = " 2025-01-02 ";
    // The room has to be present, since leaving it out is refused, but its value is replaced by
    // the room the bed stands in. The two can therefore not contradict each other in the stored
    // record.
    body["room_id"] = 1;  // not the bed's room
    body.erase("deposit");
    Reply r = post("/api/elders", body, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["status"], "请假");
    EXPECT_EQ(r.data()["admit_date"], "2025-01-02");
    EXPECT_EQ(r.data()["room_id"], roomOf(b));
    // The bed is assigned from the admission date, not from the day the form was sent.
    EXPECT_EQ(bed(b)["assign_date"], "2025-01-02");
    // Without a deposit in the form the amount on record is 0.
    EXPECT_EQ(num("SELECT amount_in FROM deposit WHERE elder_id=?", {r.data()["id"]}), 0);
}

TEST_F(EldersApi, AdmissionRefusalsComeInOrderAndChangeNothing) {
    int64_t freeBed = freeBeds()[0];
    int64_t repair = freeBeds()[1];
    db().exec("UPDATE bed SET status='维修' WHERE id=?", {repair});
    // An occupied bed marked reserved still holds its resident.
    ASSERT_EQ(put("/api/beds/17", {{"status", "预留"}}, admin()).status, 200);

    // Starts from a valid form each time and applies one change, so a case reaches exactly the
    // check it is meant for. The result is text, because the list also holds bodies that are not
    // valid forms.
    auto with = [&](std::function<void(json&)> f) {
        json b = admission(freeBed);
        f(b);
        return b.dump();
    };
    // The cases follow the order of the checks: the form itself, name, identity number, birth
    // date, room and bed, guardian, contract. Bed 11 is refused for its status and bed 17 for its
    // occupant, hence the two messages. The contract needs a JSON true; the text "true" and the
    // number 1 do not count as confirmation.
    struct Case {
        std::string body;
        std::string code, message;
    } cases[] = {
        {"[1,2]", "BAD_REQUEST", "表单数据格式不正确"},
        {"{bad json", "BAD_REQUEST", "表单数据格式不正确"},
        {with([](json& b) { b.erase("name"); }), "VALIDATION", "长者姓名不能为空"},
        {with([](json& b) { b["name"] = "   "; }), "VALIDATION", "长者姓名不能为空"},
        {with([](json& b) { b["name"] = 12; }), "VALIDATION", "长者姓名不能为空"},
        {with([](json& b) { b.erase("id_card"); }), "VALIDATION", "身份证号格式或校验位不正确"},
        {with([](json& b) { b["id_card"] = "330106198206120313"; }), "VALIDATION", "身份证号格式或校验位不正确"},
        {with([](json& b) { b["id_card"] = 330106198206120312; }), "VALIDATION", "身份证号格式或校验位不正确"},
        {with([](json& b) { b["birth_date"] = " "; }), "VALIDATION", "出生日期不能为空"},
        {with([](json& b) { b["bed_id"] = 0; }), "VALIDATION", "请选择房号与床位"},
        {with([](json& b) { b.erase("room_id"); }), "VALIDATION", "请选择房号与床位"},
        {with([](json& b) { b["bed_id"] = "abc"; }), "VALIDATION", "请选择房号与床位"},
        {with([](json& b) { b["bed_id"] = 9999; }), "VALIDATION", "床位不存在"},
        {with([&](json& b) { b["bed_id"] = repair; }), "VALIDATION", "只有空置或预留床位可以分配给新入住长者"},
        {with([](json& b) { b["bed_id"] = 11; }), "VALIDATION", "只有空置或预留床位可以分配给新入住长者"},
        {with([](json& b) { b["bed_id"] = 17; }), "VALIDATION", "床位已被占用"},
        // The bed is checked before the guardian.
        {with([](json& b) {
             // Two faults in one form, a taken bed and no guardian. The message about the bed
             // shows which check comes first.
             b["bed_id"] = 17;
             b.erase("contact_name");
         }),
         "VALIDATION", "床位已被占用"},
        {with([](json& b) { b.erase("contact_name"); }), "VALIDATION", "请填写至少一位监护人及联系电话"},
        {with([](json& b) { b["contact_phone"] = " "; }), "VALIDATION", "请填写至少一位监护人及联系电话"},
        {with([](json& b) { b.erase("contract_confirmed"); }), "VALIDATION", "请确认已归档入住合同与监护人授权书"},
        {with([](json& b) { b["contract_confirmed"] = "true"; }), "VALIDATION", "请确认已归档入住合同与监护人授权书"},
        {with([](json& b) { b["contract_confirmed"] = 1; }), "VALIDATION", "请确认已归档入住合同与监护人授权书"},
        {with([](json& b) { b["contract_confirmed"] = false; }), "VALIDATION", "请确认已归档入住合同与监护人授权书"},
    };
    json before = snapshot();
    for (const auto& c : cases) {
        // Sent as raw text, since the first two bodies are an array and broken JSON and could not
        // be passed as a form.
        Reply r = send("POST", "/api/elders", c.body, admin());
        EXPECT_EQ(r.status, 400) << c.body << " " << r.raw;
        EXPECT_EQ(r.code(), c.code) << c.body;
        EXPECT_EQ(r.body.value("message", ""), c.message) << c.body;
    }
    // One comparison after the loop covers all cases, as none of them may leave a trace.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(EldersApi, AdmissionOntoReservedBedAndLowerCaseCheckCharacter) {
    int64_t b = freeBeds()[0];
    // A reserved bed may be given to a newcomer as long as nobody occupies it; admission then
    // turns it into an occupied one.
    db().exec("UPDATE bed SET status='预留' WHERE id=?", {b});
    json body = admission(b);
    body["id_card"] = "11010519491231002x";
    Reply r = post("/api/elders", body, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(bed(b)["status"], "在住");
    // The check accepts the small letter, and the number is stored as it was typed, not converted
    // to a capital.
    EXPECT_EQ(r.data()["id_card"], "11010519491231002x");
}

TEST_F(EldersApi, AdmissionWriteFailureLeavesNothingBehind) {
    json before = snapshot();
    // The contact refers to the resident, so the resident's row is written before this insert
    // fails. Equal snapshots then mean that the earlier writes were undone too. The text after the
    // colon in the message is the reason raised here.
    db().exec("CREATE TRIGGER fail_contact BEFORE INSERT ON elder_contact BEGIN SELECT RAISE(ABORT,'boom'); END");
    expectFailure(post("/api/elders", admission(freeBeds()[0]), admin()), 500, "SAVE_FAILED", "保存长者档案失败：boom");
    EXPECT_EQ(snapshot(), before);
    db().exec("DROP TRIGGER fail_contact");

    // A second failure point, at the deposit. The first trigger was dropped beforehand, so the
    // form gets past the contact this time.
    db().exec("CREATE TRIGGER fail_deposit BEFORE INSERT ON deposit BEGIN SELECT RAISE(ABORT,'no deposit'); END");
    expectFailure(post("/api/elders", admission(freeBeds()[0]), admin()), 500, "SAVE_FAILED",
                  "保存长者档案失败：no deposit");
    EXPECT_EQ(snapshot(), before);
    db().exec("DROP TRIGGER fail_deposit");

    // A column the schema refuses is reported with the database's reason.
    json bad = admission(freeBeds()[0]);
    bad["gender"] = nullptr;
    Reply r = post("/api/elders", bad, admin());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.code(), "SAVE_FAILED");
    // Only the beginning of the message is compared, because the rest is the database's own
    // wording.
    EXPECT_EQ(r.body["message"].get<std::string>().rfind("保存长者档案失败：", 0), 0u) << r.raw;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(EldersApi, ResidentNumbersContinueFromTheLargestIdAfterRemoval) {
    Reply first = post("/api/elders", admission(freeBeds()[0], "甲"), admin());
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.data()["elder_no"], "LR-0009");
    int64_t id = first.data()["id"];
    // A resident who is living in cannot be removed, so the status is changed to leave first.
    ASSERT_EQ(put("/api/elders/" + std::to_string(id), {{"status", "请假"}}, admin()).status, 200);
    ASSERT_EQ(del("/api/elders/" + std::to_string(id), admin()).status, 200);
    Reply second = post("/api/elders", admission(freeBeds()[0], "乙"), admin());
    ASSERT_EQ(second.status, 200) << second.raw;
    // The removed resident's row stays in the table and keeps its id, so the number goes on to 10.
    // Counting the residents still listed would give 9 a second time.
    EXPECT_EQ(second.data()["elder_no"], "LR-0010");
}

TEST_F(EldersApi, TwentySimultaneousAdmissionsAllSucceedWithDistinctNumbers) {
    std::vector<int64_t> beds = freeBeds();
    // Each admission needs a bed of its own; with fewer free beds, some requests would fail for a
    // reason this test is not about.
    ASSERT_GE(beds.size(), 20u);
    std::string token = admin();
    std::vector<json> bodies;
    for (int i = 0; i < 20; ++i) bodies.push_back(admission(beds[i], "并发" + std::to_string(i)));
    std::vector<int> status(20, 0);
    std::vector<std::string> numbers(20);
    parallel(20, [&](int i) {
        // Each thread opens its own client, so the requests really overlap instead of queueing on
        // one connection.
        Reply r = newClient().send("POST", "/api/elders", bodies[i].dump(), token);
        // The vectors have their full size before the threads start and each thread writes only at
        // its own index, so no lock is needed.
        status[i] = r.status;
        if (r.status == 0) ADD_FAILURE() << r.raw;
        // A request that got no proper reply has no data to read; its number stays empty and the
        // check on the set below fails.
        if (r.body.is_object() && r.body.contains("data")) numbers[i] = r.data().value("elder_no", "");
    });
    std::set<std::string> distinct;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(status[i], 200) << i;
        distinct.insert(numbers[i]);
    }
    EXPECT_EQ(distinct.size(), 20u);
    // The numbers are padded to equal width, so text order is number order. Twenty distinct values
    // from 9 to 28 leave no gap.
    EXPECT_EQ(*distinct.begin(), "LR-0009");
    EXPECT_EQ(*distinct.rbegin(), "LR-0028");
    EXPECT_EQ(num("SELECT COUNT(*) FROM elder"), 28);
}

TEST_F(EldersApi, SimultaneousAdmissionsOntoOneBedLetOnlyOneIn) {
    int64_t b = freeBeds()[0];
    std::string token = admin();
    std::vector<int> status(8, 0);
    parallel(8, [&](int i) { status[i] = newClient().send("POST", "/api/elders", admission(b).dump(), token).status; });
    // The seven others must get the ordinary refusal of a taken bed with status 400, not a server
    // error caused by a clash in the database.
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
    EXPECT_EQ(std::count(status.begin(), status.end(), 400), 7);
    EXPECT_EQ(num("SELECT COUNT(*) FROM elder WHERE bed_id=?", {b}), 1);
}

// ---- editing ----

TEST_F(EldersApi, EditWithoutBedNeverTouchesBeds) {
    json beds = db().rows("SELECT * FROM bed ORDER BY id");
    // The resident number in the body is ignored, as the check further down shows; an edit cannot
    // change it.
    Reply r = put("/api/elders/1", {{"note", " 喜欢听戏 "}, {"elder_no", "LR-9999"}, {"diet_type", "软食"}}, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    // A successful edit returns no record, so the changes are read back from the table.
    EXPECT_TRUE(r.data().is_null());
    json e = elder(1);
    EXPECT_EQ(e["note"], "喜欢听戏");
    EXPECT_EQ(e["diet_type"], "软食");
    EXPECT_EQ(e["elder_no"], "LR-0001");
    EXPECT_EQ(db().rows("SELECT * FROM bed ORDER BY id"), beds);
    // The same bed again is no move either.
    ASSERT_EQ(put("/api/elders/1", {{"bed_id", e["bed_id"]}}, admin()).status, 200);
    // Sending the current bed again, as a form that posts all its fields would, must not produce a
    // row that says the resident moved.
    EXPECT_EQ(num("SELECT COUNT(*) FROM bed_change"), 0);
    json log = lastLog();
    EXPECT_EQ(log["action"], "修改");
    EXPECT_EQ(log["target"], "LR-0001 张秀英");
    EXPECT_EQ(log["after_value"], "更新档案信息");
}

TEST_F(EldersApi, EditMovesTheResidentAndRecordsTheChange) {
    // The old bed is remembered before the request, because afterwards the resident's record
    // points to the new one.
    int64_t from = elder(1)["bed_id"], to = bedId("201", "2-2");
    Reply r = put("/api/elders/1", {{"bed_id", to}}, tokenFor("nurse_head"));
    ASSERT_EQ(r.status, 200) << r.raw;
    json old = bed(from);
    // A freed bed is reset in three fields: vacant, occupant 0 and no assignment date. Leaving any
    // of them behind would make the bed look half occupied.
    EXPECT_EQ(old["status"], "空置");
    EXPECT_EQ(old["elder_id"], 0);
    EXPECT_TRUE(old["assign_date"].is_null());
    json now = bed(to);
    EXPECT_EQ(now["status"], "在住");
    EXPECT_EQ(now["elder_id"], 1);
    EXPECT_EQ(now["assign_date"], api::today());
    // The request names a bed alone; the room follows from it, so the record does not keep the old
    // room.
    EXPECT_EQ(elder(1)["room_id"], roomOf(to));
    json change = db().one("SELECT * FROM bed_change");
    EXPECT_EQ(change["elder_id"], 1);
    // The beds are recorded as ids in text form, not as room and bed numbers.
    EXPECT_EQ(change["from_bed"], std::to_string(from));
    EXPECT_EQ(change["to_bed"], std::to_string(to));
    EXPECT_EQ(change["reason"], "档案调整换床");
    // The displayed name of the signed-in user goes into the record, not the login name.
    EXPECT_EQ(change["operator"], "林护长");

    // Bed 0 frees the bed and records a change to "0".
    ASSERT_EQ(put("/api/elders/1", {{"bed_id", 0}}, admin()).status, 200);
    EXPECT_EQ(bed(to)["elder_id"], 0);
    EXPECT_EQ(bed(to)["status"], "空置");
    EXPECT_EQ(elder(1)["bed_id"], 0);
    EXPECT_EQ(text("SELECT to_bed FROM bed_change ORDER BY id DESC LIMIT 1"), "0");
}

TEST_F(EldersApi, EditRefusalsChangeNothing) {
    int64_t repair = bedId("209", "1-4");
    db().exec("UPDATE bed SET status='维修' WHERE id=?", {repair});
    // Bed 11 is now reserved by status while still occupied, so for a move too the occupant has to
    // be checked apart from the status.
    ASSERT_EQ(put("/api/beds/11", {{"status", "预留"}}, admin()).status, 200);  // resident 2 stays
    // A bed under repair, one in use, one that does not exist and a negative id share one message,
    // since none of them is vacant. A body with no known field is a failed save with status 500,
    // not a validation error.
    struct Case {
        std::string path, body;
        int status;
        std::string code, message;
    } cases[] = {
        {"/api/elders/1", "[]", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {"/api/elders/999", R"({"note":"x"})", 404, "NOT_FOUND", "长者档案不存在"},
        {"/api/elders/1", R"({"id_card":"330106198206120313"})", 400, "VALIDATION", "身份证号格式或校验位不正确"},
        {"/api/elders/1", R"({"id_card":12})", 400, "VALIDATION", "身份证号格式或校验位不正确"},
        {"/api/elders/1", R"({"bed_id":)" + std::to_string(repair) + "}", 400, "VALIDATION",
         "目标床位不是空置状态，不能换床"},
        {"/api/elders/1", R"({"bed_id":3})", 400, "VALIDATION", "目标床位不是空置状态，不能换床"},
        {"/api/elders/1", R"({"bed_id":9999})", 400, "VALIDATION", "目标床位不是空置状态，不能换床"},
        {"/api/elders/1", R"({"bed_id":-4})", 400, "VALIDATION", "目标床位不是空置状态，不能换床"},
        {"/api/elders/1", R"({"bed_id":11})", 400, "VALIDATION", "床位已被占用"},
        {"/api/elders/1", R"({"unknown":1})", 500, "SAVE_FAILED", "保存长者档案失败：没有可更新的字段"},
    };
    json before = snapshot();
    for (const auto& c : cases) {
        Reply r = send("PUT", c.path, c.body, admin());
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.raw;
        EXPECT_EQ(r.code(), c.code) << c.body;
        EXPECT_EQ(r.body.value("message", ""), c.message) << c.body;
    }
    EXPECT_EQ(snapshot(), before);
    // A blank number is not checked.
    EXPECT_EQ(put("/api/elders/1", {{"id_card", ""}, {"note", "x"}}, admin()).status, 200);
    // The other valid number, ending in a letter, is accepted in an edit as well.
    EXPECT_EQ(put("/api/elders/1", {{"id_card", kValidIdX}}, admin()).status, 200);
}

TEST_F(EldersApi, EditWithBedMoveIsAllOrNothing) {
    json before = snapshot();
    // The edit changes the note, both beds and the resident's record and also writes the move.
    // Making the record of the move fail shows that these changes stand or fall together.
    db().exec("CREATE TRIGGER fail_change BEFORE INSERT ON bed_change BEGIN SELECT RAISE(ABORT,'boom'); END");
    expectFailure(put("/api/elders/1", {{"bed_id", freeBeds()[0]}, {"note", "x"}}, admin()), 500, "SAVE_FAILED",
                  "保存长者档案失败：boom");
    EXPECT_EQ(snapshot(), before);
}

// A moved-out resident keeps its bed_id while someone else takes the bed.
TEST_F(EldersApi, StaleBedIsNeverTakenFromItsNewOccupant) {
    int64_t b = elder(6)["bed_id"];
    // Builds the state by hand: the bed is vacant again and the resident marked as gone, but that
    // resident's bed_id still names the bed.
    db().exec("UPDATE bed SET status='空置',elder_id=0,assign_date=NULL WHERE id=?", {b});
    db().exec("UPDATE elder SET status='退住' WHERE id=6");
    Reply r = post("/api/elders", admission(b), admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    int64_t newcomer = r.data()["id"];

    // Giving up the bed clears the old resident's own reference. The bed itself must stay
    // untouched, as it now carries the newcomer's id.
    ASSERT_EQ(put("/api/elders/6", {{"bed_id", 0}}, admin()).status, 200);
    EXPECT_EQ(bed(b)["elder_id"], newcomer);
    EXPECT_EQ(bed(b)["status"], "在住");
    // Taking the bed back is refused, since it is no longer vacant.
    ASSERT_EQ(put("/api/elders/6", {{"bed_id", b}}, admin()).status, 400);
    // The edit above cleared the stale reference, so it is restored by hand to try removal from
    // the same starting point.
    db().exec("UPDATE elder SET bed_id=? WHERE id=6", {b});
    ASSERT_EQ(del("/api/elders/6", admin()).status, 200);
    EXPECT_EQ(bed(b)["elder_id"], newcomer);
    EXPECT_EQ(bed(b)["status"], "在住");
}

// ---- removal ----

TEST_F(EldersApi, RemovalMovesToHistoryAndFreesTheBed) {
    // Someone living in has to be moved out first; resident 6 below is not in that state and can
    // be removed although a bed is still held.
    expectFailure(del("/api/elders/1", admin()), 400, "VALIDATION", "在住长者不能删除，请先办理退住结算");
    int64_t b = elder(6)["bed_id"];
    Reply r = del("/api/elders/6", admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    // The row is only flagged, which keeps it available for history and for the edit further down.
    EXPECT_EQ(elder(6)["is_deleted"], 1);
    json bd = bed(b);
    EXPECT_EQ(bd["status"], "空置");
    EXPECT_EQ(bd["elder_id"], 0);
    EXPECT_TRUE(bd["assign_date"].is_null());
    json log = lastLog();
    EXPECT_EQ(log["action"], "删除");
    EXPECT_EQ(log["target"], "LR-0006 杨志强");
    EXPECT_EQ(log["before_value"], "正常档案");
    EXPECT_EQ(log["after_value"], "转入历史库（软删除）");

    // A removed resident counts as not found when removed again or opened, and the list drops from
    // eight to seven. An edit does not make that distinction and still succeeds.
    expectFailure(del("/api/elders/6", admin()), 404, "NOT_FOUND", "长者档案不存在");
    expectFailure(get("/api/elders/6", admin()), 404, "NOT_FOUND", "长者档案不存在");
    EXPECT_EQ(get("/api/elders", admin()).data()["total"], 7);
    // The record itself stays and can still be edited.
    EXPECT_EQ(put("/api/elders/6", {{"note", "历史"}}, admin()).status, 200);
    // A resident without a bed is removed without touching beds.
    ASSERT_EQ(del("/api/elders/8", admin()).status, 200);
}

// ---- contacts and assessments ----

TEST_F(EldersApi, ContactsAreAddedAndRemoved) {
    // Spaces around the name are stripped, and the boolean flag is stored as 1.
    Reply r = post("/api/elders/2/contacts",
                   {{"name", " 李芳 "}, {"relation", "女儿"}, {"phone", "13900000000"}, {"is_primary", true}}, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    int64_t cid = r.data()["id"];
    json c = db().one("SELECT * FROM elder_contact WHERE id=?", {cid});
    EXPECT_EQ(c["name"], "李芳");
    EXPECT_EQ(c["elder_id"], 2);
    EXPECT_EQ(c["is_primary"], 1);
    json log = lastLog();
    EXPECT_EQ(log["action"], "新增家属");
    // The log names the resident by id here, not by number and name as the entries for the record
    // itself do.
    EXPECT_EQ(log["target"], "2");
    EXPECT_EQ(log["after_value"], "李芳 女儿");

    // An array, missing fields, a blank name and a phone given as a number all get the same
    // validation message; there is no separate answer for a malformed form as there is on
    // admission.
    for (const char* body : {"[]", "{}", R"({"name":"a"})", R"({"name":" ","phone":"1"})", R"({"name":"a","phone":1})"})
        expectFailure(send("POST", "/api/elders/2/contacts", body, admin()), 400, "VALIDATION",
                      "家属姓名与联系电话不能为空");
    // A resident who does not exist shows up as a failed save with status 500, not as 404.
    expectFailure(post("/api/elders/999/contacts", {{"name", "a"}, {"phone", "1"}}, admin()), 500, "SAVE_FAILED",
                  "保存家属信息失败");

    ASSERT_EQ(del("/api/contacts/" + std::to_string(cid), admin()).status, 200);
    EXPECT_EQ(num("SELECT COUNT(*) FROM elder_contact WHERE id=?", {cid}), 0);
    EXPECT_EQ(lastLog()["action"], "删除家属");
    EXPECT_EQ(lastLog()["after_value"], "删除联系人");
    // Removing a contact that is not there succeeds too, so repeating a removal does no harm.
    EXPECT_EQ(del("/api/contacts/99999", admin()).status, 200);
}

TEST_F(EldersApi, AssessmentDecidesTheCareLevel) {
    Reply r =
        post("/api/elders/3/assess", {{"adl_score", 40.0}, {"barthel", 35}, {"level", " 专护 "}, {"note", "复评"}},
             tokenFor("nurse_head"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // The conclusion of the assessment is copied into the resident's record, with the surrounding
    // spaces stripped in both places.
    EXPECT_EQ(elder(3)["care_level"], "专护");
    json a = db().one("SELECT * FROM assess WHERE elder_id=3 ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(a["level"], "专护");
    EXPECT_EQ(a["adl_score"], 40);
    // The assessor is taken from the signed-in user, not from the form.
    EXPECT_EQ(a["assessor"], "林护长");
    EXPECT_EQ(lastLog()["after_value"], "评估结论：专护");

    Reply list = get("/api/elders/3/assesses", tokenFor("nurse"));
    ASSERT_EQ(list.status, 200);
    ASSERT_FALSE(list.data().empty());
    // Sorts after any timestamp starting with a present-day year, so the first row passes. Each
    // row must then be no later than the one before it: newest first, with equal times allowed.
    std::string prev = "9999";
    for (const auto& row : list.data()) {
        EXPECT_LE(row["assessed_at"].get<std::string>(), prev);
        prev = row["assessed_at"];
    }

    json before = snapshot();
    expectFailure(send("POST", "/api/elders/3/assess", "nope", admin()), 400, "BAD_REQUEST", "评估数据格式不正确");
    expectFailure(post("/api/elders/3/assess", {{"level", " "}}, admin()), 400, "VALIDATION",
                  "请选择评估结论（护理等级）");
    expectFailure(post("/api/elders/999/assess", {{"level", "自理"}}, admin()), 500, "SAVE_FAILED", "保存评估记录失败");
    // Covers the three refusals together, including the care level in the resident's record, which
    // must not change when no assessment is saved.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace hw::test
