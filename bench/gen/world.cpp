/*
 * Simulates a care home day by day and writes the resulting records as database rows. World builds
 * rooms, staff and the first residents, then runs a fixed sequence of daily steps; staff and duty
 * lists come first because later steps draw their operators from them. Event rows go to the sink
 * as they arise, while registers that keep changing, such as beds, residents and bills, stay in
 * vectors until finish writes them. Entities refer to each other by vector index, not by database
 * id. The state of a record is judged against now_, the end of the history, not against the day
 * being simulated.
 */
#include "world.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "api/access.h"
#include "catalog.h"
#include "database/seed.h"
#include "util.h"

namespace hwgen {
namespace {

// "Now" of the generated history: 10:00 on its last day. Everything later is still to come.
constexpr int kNowHour = 10;
// Mean of an exponential draw in admit, which also sets a floor of 15 days.
constexpr double kMeanStayDays = 900;    // length of a residence
// The reciprocal is the daily chance that a free bed is filled. 900 / (900 + 95) is about 0.90,
// which gives the stated occupancy.
constexpr double kMeanVacancyDays = 95;  // a free bed waits this long for the next resident (≈ 90 % occupancy)
// Drawn once for each due task in tasksDay. A resident who has left the house misses tasks on top
// of this share.
constexpr double kTaskMissRate = 0.025;  // tasks never confirmed on their day
// Share of the missed tasks that get a supplementary record on the next day.
constexpr double kSupplementShare = 0.75;
// Share of the confirmed tasks whose confirmation comes 31 to 120 minutes after the planned time.
constexpr double kLateConfirmRate = 0.05;
// Drawn for each measuring round, not for each day. Ordinary readings are clamped inside the alarm
// limits, so this rate alone decides how many records are abnormal.
constexpr double kAbnormalVitalRate = 0.05;

const char* const kShifts[3] = {"早班", "中班", "夜班"};
// 0 early (07–14 h), 1 middle (15–22 h), 2 night.
int shiftIndex(int minutes) {
    // Whole hours decide, so 14:59 still belongs to the early shift and 22:59 to the middle one,
    // while 06:59 and 23:00 are both night.
    int h = minutes / 60;
    return h >= 7 && h <= 14 ? 0 : h >= 15 && h <= 22 ? 1 : 2;
}
// Indexed by the result of shiftIndex. The night shift starts at 23:00 and runs into the next day,
// which is why tasks before 07:00 are staffed from the duty list of the day before.
const int kShiftStart[3] = {7 * 60, 15 * 60, 23 * 60};

// The order is relied on: kPostText and kPoolRole are indexed by it, and the loops from Doctor up
// to kPools take in the pools that do not rotate by slot. A new day-staff pool belongs after Nurse
// and before kPools, with an entry in both tables.
enum Pool {
    Caregiver,
    Nurse,
    Doctor,
    Rehab,
    Dietitian,
    Social,
    Finance,
    Supply,
    Security,
    HeadNurse,
    Director,
    kPools
};
const char* const kPostText[kPools] = {"护理员",      "护士",          "医生",       "康复师",
                                       "营养师/食堂", "社工/活动专员", "财务/收费",  "后勤/物资",
                                       "门卫/保安",   "护理部主任",    "院长/管理员"};
// The role code doubles as the user name of the built-in account. The null entry for Security
// means that hire creates no account, and log then drops the lines such staff would have written.
const char* const kPoolRole[kPools] = {"caregiver", "nurse",  "doctor", "rehab",      "dietitian", "social",
                                       "finance",   "supply", nullptr,  "nurse_head", "admin"};
std::string roleDisplay(std::string_view code) {
    return hw::api::roleName(code);
}

// Tasks, vital signs, doses, meals and new monthly bills are produced for residents who are
// InHouse. Someone on leave or in hospital keeps the bed and stays in current_; Out is set by
// discharge.
enum class Where { InHouse, Leave, Hospital, Out };

struct Room {
    int64_t id;
    std::string no, building, floor, type;
    int64_t fee;
    int wing;
    Moment created;
};
// occupant is an index into res_, with -1 for a free bed. It must agree with the resident's own
// bed field, so a move or a discharge has to change both sides. status holds the text that finish
// stores.
struct Bed {
    int64_t id;
    int room;
    std::string label;
    int occupant = -1;
    std::string status = "空置";
    std::optional<std::string> assignDate;
    std::string note;
    Moment created, updated;
};
// beds holds indexes into beds_. Up to three neighbouring wings share one nurse group.
struct Wing {
    std::string label;
    int group = 0;
    std::vector<int> beds;
};
// id is the database key, while other structures refer to staff by position in staff_. Entries are
// never removed, so those positions stay valid after someone leaves; a leaver is marked through
// status and taken out of the pools.
struct Staff {
    int64_t id;
    std::string no, name, floor, shift, licence, licenceExpire, phone;
    std::string status = "在岗";
    Pool pool;
    int unit = -1;  // wing (caregivers) or nurse group (nurses)
    int slot = 0;   // position in the rotation of its unit
    // Index into users_, or -1 for staff without an account.
    int user = -1;
    int endDay = INT32_MAX;
    int attendance = 0;
    Moment created;
};
// Refers to a resident by database id, with 0 for accounts that belong to no resident. finish
// writes the final state of each account, so a later status change needs no update statement.
struct User {
    int64_t id;
    std::string username, name, role, floor;
    int64_t elderId = 0;
    std::string status = "启用";
    std::optional<std::string> lastLogin;
    // Points at a hash inside the World's own copy of the options, so it is valid for as long as
    // the World lives.
    const std::string* hash;
    Moment created, updated;
};
struct Contact {
    std::string name, relation, phone;
};
// Each review adds a new Plan and archives the old one. baseNo is carried along unchanged, so the
// versions of one plan share a number and differ in the suffix.
struct Plan {
    int64_t id;
    std::string no, baseNo;
    int resident;
    std::string level, items, effectiveFrom, maker, status = "执行中", nextReview, note;
    std::vector<int> itemIdx;
    int version = 1;
    int reviewDay;
    bool rehab = false;
    Moment created, updated;
};
// drug points at a catalogue row instead of copying it, so the catalogue must stay in place until
// finish has written the orders. minutes holds the readable dosing times and may be empty.
struct Order {
    int64_t id;
    std::string no;
    int resident;
    const DrugRow* drug;
    std::string type, start, end, status, doctor, nurse, coSigner, note;
    int psych;
    int stopDay;
    std::vector<int> minutes;
    Moment created, updated;
};
// bed is an index into beds_, while roomId and bedId are database ids. A discharge leaves these
// three as they were, so the record still names the last bed. plans, orders and bills hold indexes
// into the World's vectors.
struct Resident {
    int64_t id;
    std::string no, name, gender, birth, idCard;
    int bed = -1;
    int64_t roomId = 0, bedId = 0;
    int level;
    Where where = Where::InHouse;
    std::string statusText = "在住";
    std::string admit, contractEnd, diseases, allergy, diet, dietTaboo, note;
    int64_t deposit;
    int isDeleted = 0;
    Moment created, updated;
    int admitDay, leaveDay;
    Moment leaveAt;
    int awayUntil = -1;
    int nextAssess;
    int deleteDay = INT32_MAX;
    bool diabetic = false, dysphagia = false;
    double weight;
    std::vector<Contact> contacts;
    std::vector<int> plans;   // in force
    std::vector<int> orders;  // in effect
    std::vector<int> bills;   // open
    int user = -1;
    int deposit_ = -1;
    Moment departedAt = 0;  // left the house today (discharge or leave), 0 = no
};
struct Deposit {
    int64_t id, elder;
    int64_t in = 0, out = 0, balance = 0;
    std::optional<std::string> refundAt;
    std::string note = "入住押金";
    Moment updated;
};
// The refund at a discharge is also stored as a Bill, with a negative total that equals its paid
// amount.
struct Bill {
    int64_t id;
    std::string no;
    int resident;
    std::string period;
    int64_t bed = 0, care = 0, meal = 0, medical = 0, other = 0, total = 0, paid = 0;
    std::string status = "待收", note;
    Moment created, updated;
    // Counts the payments made through billingDay and numbers the vouchers from the second one on.
    int payments = 0;
};
struct Activity {
    int64_t id;
    std::string no, name, type, place, organizer, elders, status, note;
    Moment start, created;
    int expected, actual = 0;
};
// reorderDay is the day the next delivery arrives, or -1 while nothing is on order. It stops a low
// stock from being ordered again each day.
struct SupplyItem {
    const SupplyRow* row;
    int64_t id;
    std::string code;
    int64_t qty;
    int reorderDay = -1;
    Moment created, updated;
};
// module and action are bare pointers, and a row may wait for days in futureLogs_, so callers must
// pass string literals or other text that lasts as long as the World.
struct LogRow {
    Moment t;
    int user;
    const char* module;
    const char* action;
    std::string target, before, after;
};
// resident and plan are vector indexes and item is a catalogue index. j and k are the 1-based
// positions of the item in the plan and of the time within the item; they end up in the task
// number.
struct PendingTask {
    int resident, plan, item, j, k, minutes;
};
struct PendingPayment {
    int bill;
    int64_t amount;
    Moment t;
};
// Copies the texts of the missed task because its PendingTask is gone by the time the record is
// written a day later.
struct Supplement {
    std::string taskNo;
    int64_t elder, plan;
    int item, wing;
    std::string shift, planTime, taskDate;
    Moment t;
};

// Lists of staff indexes by shift number. A list can be empty, for instance when a slot is vacant,
// so onDuty has fallbacks.
struct Duty {
    std::vector<std::array<std::vector<int>, 3>> wing;   // caregivers on shift per wing
    std::vector<std::array<std::vector<int>, 3>> group;  // nurses on shift per group
    std::array<std::vector<int>, kPools> day;            // day staff at work
};

// Holds the whole state of the simulation. Vectors grow while it runs, so methods pass indexes
// around and take references only where nothing is appended to the same vector.
class World {
public:
    World(Sink& db, const Options& o) : db_(db), o_(o), rng_(o.seed) {
        endDay_ = o.endDay;
        // The extra day makes the span whole years: an end on 30 June with one year back starts on
        // 1 July.
        startDay_ = addYears(endDay_, -o.years) + 1;
        now_ = at(endDay_, kNowHour, 0);
        for (size_t i = 0; i < careItems().size(); ++i) {
            itemByName_[careItems()[i].name] = static_cast<int>(i);
            std::vector<int> mins;
            // An unreadable time becomes -1 here and is skipped when the tasks are generated.
            for (const auto& piece : splitOn(careItems()[i].times, ',')) mins.push_back(parseClock(piece));
            itemMinutes_.push_back(std::move(mins));
        }
        prepare();
    }

    void run();

private:
    // ---- statements ----
    void prepare() {
        auto p = [&](const char* sql) { return std::make_unique<Stmt>(db_, sql); };
        sLog_ =
            p("INSERT INTO sys_log(id,created_at,username,module,action,target,before_value,after_value,ip) "
              "VALUES(?,?,?,?,?,?,?,?,'127.0.0.1')");
        sTask_ =
            p("INSERT INTO care_task(id,task_no,elder_id,plan_id,item_name,shift,plan_time,task_date,status,"
              "exec_at,operator,observe,remark,is_supplement,supplement_reason,created_at,updated_at) "
              "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sVital_ =
            p("INSERT INTO vital(id,record_no,elder_id,bp_sys,bp_dia,heart_rate,temp,spo2,glucose,weight,"
              "measured_at,is_abnormal,abnormal_note,handled,handle_note,handled_at,operator,created_at) "
              "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sDispense_ =
            p("INSERT INTO drug_dispense(id,dispense_no,order_id,elder_id,dispense_date,qty,checker1,checker2,"
              "status,administered_at,administrator,note,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sSchedule_ =
            p("INSERT INTO shift_schedule(id,staff_id,work_date,shift,floor,is_leader,created_at) "
              "VALUES(?,?,?,?,?,?,?)");
        sAttendance_ =
            p("INSERT INTO attendance(id,staff_id,work_date,on_at,off_at,hours,overtime) "
              "VALUES(?,?,?,?,?,?,?)");
        sHandover_ =
            p("INSERT INTO shift_handover(id,shift,floor,handover_at,key_elders,pending,stock_note,operator,"
              "created_at) VALUES(?,?,?,?,?,?,?,?,?)");
        sVisit_ =
            p("INSERT INTO visit(id,record_no,elder_id,visitor,relation,phone,type,in_at,out_at,status,operator,"
              "note,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sSatisfaction_ =
            p("INSERT INTO satisfaction(id,elder_id,quarter,score,feedback,visitor,visit_date,created_at) "
              "VALUES(?,?,?,?,?,?,?,?)");
        sMealOrder_ =
            p("INSERT INTO meal_order(id,order_no,order_date,meal_type,meal_name,applicable,qty,content,"
              "serve_time,status,note,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
        sMealPlan_ = p("INSERT INTO meal_plan(id,plan_date,meal_type,menu,note,created_at) VALUES(?,?,?,?,?,?)");
        sMealSample_ =
            p("INSERT INTO meal_sample(id,sample_date,meal_type,sample_by,batch_no,keep_until,note,"
              "created_at) VALUES(?,?,?,?,?,?,?,?)");
        sJoin_ =
            p("INSERT INTO activity_join(id,activity_id,elder_id,attended,absence_reason,note,created_at) "
              "VALUES(?,?,?,?,?,?,?)");
        sIncident_ =
            p("INSERT INTO incident(id,incident_no,type,level,elder_id,occur_at,place,description,status,"
              "reporter,handler,notified_at,notice_receiver,closed_at,created_at,updated_at) "
              "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sAction_ =
            p("INSERT INTO incident_action(id,incident_id,cause,measure,owner,deadline,verify_at,verifier,"
              "created_at) VALUES(?,?,?,?,?,?,?,?,?)");
        sPayment_ =
            p("INSERT INTO payment(id,bill_id,amount,paid_at,method,voucher_no,operator,created_at) "
              "VALUES(?,?,?,?,?,?,?,?)");
        sFlow_ =
            p("INSERT INTO supply_flow(id,supply_id,type,qty,batch_no,expire_date,operator,note,created_at) "
              "VALUES(?,?,?,?,?,?,?,?,?)");
        sContact_ =
            p("INSERT INTO elder_contact(id,elder_id,name,relation,phone,auth_scope,is_primary,created_at) "
              "VALUES(?,?,?,?,?,?,?,?)");
        sAttach_ = p("INSERT INTO elder_attach(id,elder_id,type,file_path,sign_date,created_at) VALUES(?,?,?,?,?,?)");
        sAssess_ =
            p("INSERT INTO assess(id,elder_id,adl_score,barthel,fall_risk,braden,swallow,mmse,level,assessed_at,"
              "assessor,note,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sBedChange_ =
            p("INSERT INTO bed_change(id,elder_id,from_bed,to_bed,reason,operator,change_at) "
              "VALUES(?,?,?,?,?,?,?)");
        sBackup_ = p("INSERT INTO backup_index(id,file_path,size,sha256,created_at) VALUES(?,?,?,?,?)");
    }

    // ---- helpers ----
    bool past(Moment t) const { return t <= now_; }
    void log(Moment t, int user, const char* module, const char* action, std::string target, std::string before,
             std::string after) {
        // Events after "now" have not happened yet, and a user of -1 means staff without an
        // account. Both are dropped silently, so callers need no check of their own.
        if (t > now_ || user < 0) return;
        LogRow r{t, user, module, action, std::move(target), std::move(before), std::move(after)};
        // Some steps log events of a later day, such as a meal delivered tomorrow. Those wait in
        // futureLogs_ so that the rows are still written in order of time.
        if (dayOf(t) <= day_)
            dayLogs_.push_back(std::move(r));
        else
            futureLogs_.push_back(std::move(r));
    }
    void flushLogs() {
        if (!futureLogs_.empty()) {
            // Moves the rows that are still to come to the front and keeps the order within both
            // parts; the due ones behind split join today's rows.
            auto split = std::stable_partition(futureLogs_.begin(), futureLogs_.end(),
                                               [&](const LogRow& r) { return dayOf(r.t) > day_; });
            for (auto it = split; it != futureLogs_.end(); ++it) dayLogs_.push_back(std::move(*it));
            futureLogs_.erase(split, futureLogs_.end());
        }
        // Ids are handed out after the sort, so they rise with time. The stable sort keeps events
        // of the same second in the order in which they were logged.
        std::stable_sort(dayLogs_.begin(), dayLogs_.end(), [](const LogRow& a, const LogRow& b) { return a.t < b.t; });
        for (const auto& r : dayLogs_)
            sLog_->row(++ids_.log, timeText(r.t), users_[r.user].username, r.module, r.action, r.target, r.before,
                       r.after);
        dayLogs_.clear();
    }
    std::string personName(bool female) {
        return std::string(rng_.pick(kSurnames)) + (female ? rng_.pick(kGivenFemale) : rng_.pick(kGivenMale));
    }
    std::string phone() {
        static const char* const heads[] = {"139", "138", "137", "136", "135", "158", "159", "186", "188", "177"};
        return std::string(rng_.pick(heads)) + fmt::format("{:08d}", rng_.below(100000000));
    }
    static char idCheck(std::string_view first17) {
        static const int w[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
        int sum = 0;
        for (int i = 0; i < 17; ++i) sum += (first17[i] - '0') * w[i];
        // The remainder picks the check character: a weighted sum of 100 leaves 1 and gives '0',
        // and a remainder of 2 gives 'X'.
        return "10X98765432"[sum % 11];
    }
    std::string idCard(int birthDay, bool female) {
        // The last digit of the sequence carries the sex: even for women, odd for men. The result
        // runs from 0 to 999 and fits the three digits below.
        int seq = static_cast<int>(rng_.range(0, 499)) * 2 + (female ? 0 : 1);
        // idCheck reads 17 digits, so the region must supply six of them next to the eight of the
        // birth date and the three of the sequence.
        std::string s = std::string(rng_.pick(kIdRegions)) + dateDigits(birthDay) + fmt::format("{:03d}", seq);
        s.push_back(idCheck(s));
        return s;
    }
    // The end is exclusive: 540 to 570 gives a second from 09:00:00 to 09:29:59.
    Moment within(int day, int fromMin, int toMin) { return at(day, 0, 0) + rng_.range(fromMin * 60, toMin * 60 - 1); }
    int staffAt(Pool pool) {  // any holder of the pool (first if several)
        // The holder is drawn at random, so two calls may name different people. An empty pool
        // gives -1, which userOf and nameOf turn into the administrator's account and the
        // director's name.
        const auto& v = poolStaff_[pool];
        return v.empty() ? -1 : v[rng_.below(v.size())];
    }
    // Can still return -1 for a member of staff without an account; log ignores such a user.
    int userOf(int staff) const { return staff < 0 ? adminUser_ : staff_[staff].user; }
    const std::string& nameOf(int staff) const { return staff < 0 ? staff_[director_].name : staff_[staff].name; }
    const std::string& roomNo(int r) const {
        // The function returns a reference, so a resident without a bed needs an empty string that
        // outlives the call.
        static const std::string none;
        const auto& res = res_[r];
        return res.bed < 0 ? none : rooms_[beds_[res.bed].room].no;
    }
    int wingOf(int r) const { return res_[r].bed < 0 ? 0 : rooms_[beds_[res_[r].bed].room].wing; }

    // Who is on the given shift of the day for a kind of work in a wing.
    int onDuty(const Duty& d, int wing, int shift, const char* role) {
        const std::vector<int>* v = nullptr;
        std::string_view r(role);
        // The specialists named by role are looked up first, and only in the shifts they work. A
        // role that matches none of them, such as the caregivers' own, leaves v null.
        int group = wings_[wing].group;
        if (r == "护士")
            v = &d.group[group][shift];
        else if (r == "康复师" && shift == 0)
            v = &d.day[Rehab];
        else if (r == "社工" && shift != 2)
            v = &d.day[Social];
        else if (r == "营养师" && shift == 0)
            v = &d.day[Dietitian];
        // The search widens step by step: the wing's caregivers on this shift, then the nurses of
        // the group, then any caregiver in the house. A record therefore gets an operator even
        // when a shift is unstaffed.
        if (!v || v->empty()) v = &d.wing[wing][shift];
        if (v->empty()) v = &d.group[group][shift];
        if (v->empty()) v = &poolStaff_[Caregiver];
        return (*v)[rng_.below(v->size())];
    }

    // ---- setup ----
    void buildRooms();
    void buildStaff();
    int hire(Pool pool, int unit, int slot, int day, Moment m, bool initial);
    int addUser(std::string username, std::string name, std::string role, std::string floor, int64_t elderId,
                const std::string* hash, Moment m, int by);
    void buildCatalogue();

    // ---- residents ----
    int admit(int bed, int day, Moment m, bool initial);
    void assess(int r, Moment m, bool atAdmission);
    int makePlan(int r, Moment m, int version, const std::string& baseNo, bool rehab, int maker);
    void writeOrders(int r, Moment m);
    int newOrder(int r, const DrugRow* drug, const char* type, Moment m, int stopDay);
    void stopOrder(int o, Moment m, const char* reason);
    void discharge(int r, Moment m);
    void residentsDay();

    // ---- daily streams ----
    void computeDuty(int day, Duty& d);
    void rosterDay();
    void tasksDay();
    void generateTasksFor(int day, Moment m);
    void vitalsDay();
    void dispensesDay();
    void mealsDay();
    void activitiesDay();
    void visitsDay();
    void incidentsDay();
    void billingDay();
    void suppliesDay();
    void handoversDay();
    void staffDay();
    void backupsDay();
    void finish();

    Sink& db_;
    Options o_;
    Rng rng_;
    int startDay_, endDay_, day_ = 0;
    Moment now_;

    // Counters for the primary keys. They are raised before use, so ids start at 1, and rows that
    // refer to each other can be written without asking the database for the key.
    struct Ids {
        int64_t log = 0, task = 0, vital = 0, dispense = 0, schedule = 0, attendance = 0, handover = 0, visit = 0,
                satisfaction = 0, mealOrder = 0, mealPlan = 0, mealSample = 0, join = 0, incident = 0, action = 0,
                payment = 0, flow = 0, contact = 0, attach = 0, assess = 0, bedChange = 0, backup = 0, elder = 0,
                plan = 0, order = 0, bill = 0, activity = 0, staff = 0, user = 0, deposit = 0;
    } ids_;

    // These statements live as long as the World. Their destructors write what is left and wait
    // for the writer, so the sink must outlive this object.
    std::unique_ptr<Stmt> sLog_, sTask_, sVital_, sDispense_, sSchedule_, sAttendance_, sHandover_, sVisit_,
        sSatisfaction_, sMealOrder_, sMealPlan_, sMealSample_, sJoin_, sIncident_, sAction_, sPayment_, sFlow_,
        sContact_, sAttach_, sAssess_, sBedChange_, sBackup_;

    std::unordered_map<std::string, int> itemByName_;
    std::vector<std::vector<int>> itemMinutes_;

    std::vector<Room> rooms_;
    std::vector<Bed> beds_;
    std::vector<Wing> wings_;
    int groups_ = 0;
    std::vector<Staff> staff_;
    std::vector<std::vector<int>> slots_[kPools];                // per pool: units → slot → staff index (-1 vacant)
    std::vector<int> poolStaff_[kPools];                         // current holders of each pool
    std::vector<std::pair<int, std::array<int, 3>>> vacancies_;  // day to hire, {pool, unit, slot}
    std::vector<User> users_;
    int adminUser_ = -1, director_ = -1, headNurse_ = -1, auditUser_ = -1;
    std::vector<Resident> res_;
    std::vector<int> current_;  // residents not yet discharged
    std::vector<Deposit> deposits_;
    std::vector<Plan> plans_;
    std::vector<Order> orders_;
    std::vector<Bill> bills_;
    std::vector<Activity> activities_;
    std::vector<SupplyItem> supplies_;

    Duty duty_, prevDuty_;
    std::vector<LogRow> dayLogs_, futureLogs_;
    // Filled in the evening for the following day and used up by the next tasksDay, so a plan
    // changed during a day affects the tasks from the next day on.
    std::vector<PendingTask> nextTasks_;
    Moment nextTasksAt_ = 0;
    std::vector<Supplement> supplements_;
    // Instalments by the day they are due. billingDay takes out the entries of its day, whether or
    // not they led to a payment.
    std::multimap<int, PendingPayment> payments_;
    std::multimap<int, std::pair<int, std::vector<std::pair<int, int>>>> activityJoins_;  // day → activity, (r, att)
    // Rebuilt by vitalsDay and read by handoversDay later in the same day. A resident with two
    // abnormal rounds is listed twice.
    std::vector<int> abnormalToday_;
    // Filled by discharge. residentsDay drops an entry at once when no deletion day was drawn, and
    // otherwise keeps it until that day comes.
    std::vector<int> deletable_;
    std::unordered_map<size_t, int>
        bedUntil_;  // free bed → day its repair, isolation or reservation ends  // discharged residents whose record
                    // will be removed to the history  // residents with an abnormal reading today (handover notes)
};

// ================= setup =================

void World::buildRooms() {
    // Wings of about 24 beds, two to a floor, one building per floor as on the demonstration site.
    int remaining = o_.beds;
    // Numbering starts on the second floor; room numbers, wing labels and the surcharge on the fee
    // follow from it.
    int floorNo = 2;
    int64_t roomId = 0, bedId = 0;
    Moment m = at(startDay_, 8, 30);
    while (remaining > 0) {
        for (const char* side : {"东", "西"}) {
            if (remaining <= 0) break;
            Wing w;
            w.label = fmt::format("{} 楼{}区", floorNo, side);
            // Wings 0 to 2 form group 0, wings 3 to 5 group 1. Taken before the wing is appended,
            // so the size is this wing's own index.
            w.group = static_cast<int>(wings_.size()) / 3;
            int wingBeds = std::min(remaining, 24);
            // The two wings of a floor share its number, so the west side starts at 51: floor 2
            // has 201 onwards in the east and 251 onwards in the west.
            int roomIndex = std::string_view(side) == "东" ? 1 : 51;
            while (wingBeds > 0) {
                // The repeated entries act as weights: one room in ten is single, four are double,
                // three have three beds and two have four.
                static const int sizes[] = {1, 2, 2, 2, 2, 3, 3, 3, 4, 4};
                // The cap keeps the last room within the beds left for the wing, so the total
                // matches the requested number exactly.
                int n = std::min(wingBeds, sizes[rng_.below(10)]);
                Room r;
                r.id = ++roomId;
                r.no = fmt::format("{}{:02d}", floorNo, roomIndex++);
                r.building = fmt::format("{} 号楼", floorNo);
                r.floor = w.label;
                r.type = fmt::format("{} 人间", n);
                static const int64_t fees[] = {0, 180000, 110000, 100000, 90000};
                // A double room on floor 2 costs 110000 + 2 * 5000 = 120000 fen a month. Entry 0
                // of the table is unused because a room has at least one bed.
                r.fee = fees[n] + (floorNo % 3) * 5000;
                r.wing = static_cast<int>(wings_.size());
                r.created = m;
                for (int b = 1; b <= n; ++b) {
                    Bed bed;
                    bed.id = ++bedId;
                    // The room is appended only after its beds, so the current size is the index
                    // it is about to get.
                    bed.room = static_cast<int>(rooms_.size());
                    bed.label = fmt::format("{}-{}", b, n);
                    bed.created = bed.updated = m;
                    w.beds.push_back(static_cast<int>(beds_.size()));
                    beds_.push_back(std::move(bed));
                }
                rooms_.push_back(std::move(r));
                wingBeds -= n;
                remaining -= n;
            }
            wings_.push_back(std::move(w));
        }
        ++floorNo;
    }
    // Rounds up, so four wings make two groups and the last group may cover fewer than three
    // wings.
    groups_ = (static_cast<int>(wings_.size()) + 2) / 3;
}

int World::addUser(std::string username, std::string name, std::string role, std::string floor, int64_t elderId,
                   const std::string* hash, Moment m, int by) {
    User u;
    u.id = ++ids_.user;
    u.username = std::move(username);
    u.name = std::move(name);
    u.role = std::move(role);
    u.floor = std::move(floor);
    u.elderId = elderId;
    u.hash = hash;
    u.created = u.updated = m;
    users_.push_back(std::move(u));
    int idx = static_cast<int>(users_.size()) - 1;
    // by is -1 while the very first account, the director's, is created; there is nobody yet who
    // could have entered it, so no line is logged.
    if (by >= 0) log(m, by, "账号与权限", "新增账号", users_[idx].username, "", roleDisplay(users_[idx].role));
    return idx;
}

// Creates a member of staff, the account if the pool has one, and the log lines, and returns the
// index into staff_. Writes no database row: finish does that. unit is -1 for pools that are not
// tied to a wing or a nurse group.
int World::hire(Pool pool, int unit, int slot, int day, Moment m, bool initial) {
    Staff s;
    s.id = ++ids_.staff;
    s.no = docNo("YG", s.id, 3);
    s.pool = pool;
    s.unit = unit;
    s.slot = slot;
    bool female = pool == Caregiver || pool == Nurse ? rng_.chance(0.85) : rng_.chance(0.5);
    s.name = personName(female);
    s.phone = phone();
    s.created = m;
    switch (pool) {
        case Caregiver:
            s.floor = wings_[unit].label;
            s.shift = "三班轮转";
            s.licence = rng_.pick(std::vector<const char*>{"养老护理员三级", "养老护理员四级", "养老护理员五级"});
            break;
        case Nurse: {
            // The label is cut at its first space, which leaves the floor number. Group 0 covers
            // wings on floors 2, 2 and 3 and so reads "2—3 楼".
            int first = unit * 3, last = std::min(static_cast<int>(wings_.size()), first + 3) - 1;
            s.floor = wings_[first].label.substr(0, wings_[first].label.find(' ')) + "—" +
                      wings_[last].label.substr(0, wings_[last].label.find(' ')) + " 楼";
            s.shift = "三班轮转";
            s.licence = "执业护士";
            break;
        }
        case Doctor:
            s.floor = "全楼层";
            s.shift = "白班 08:00—17:00";
            s.licence = "执业医师（内科）";
            break;
        case Rehab:
            s.floor = "康复室";
            s.shift = "白班 08:30—17:30";
            s.licence = "康复治疗师";
            break;
        case Dietitian:
            s.floor = "食堂";
            s.shift = "白班 08:00—16:00";
            s.licence = "公共营养师二级";
            break;
        case Social:
            s.floor = "活动室";
            s.shift = "白班 08:30—17:30";
            s.licence = "社会工作者（中级）";
            break;
        case Finance:
            s.floor = "财务室";
            s.shift = "白班 08:30—17:30";
            s.licence = "会计专业技术资格";
            break;
        case Supply:
            s.floor = "库房";
            s.shift = "白班 08:00—17:00";
            s.licence = "";
            break;
        case Security:
            s.floor = "大门";
            s.shift = "两班倒";
            s.licence = "保安员证";
            break;
        case HeadNurse:
            s.floor = "全楼层";
            s.shift = "白班 08:00—17:00";
            s.licence = "主管护师";
            break;
        case Director:
            s.floor = "全院";
            s.shift = "白班 08:00—17:00";
            s.licence = "养老机构院长培训合格证";
            break;
        default:
            break;
    }
    // A provisional date: finish draws a new one for staff with a certificate.
    s.licenceExpire = s.licence.empty() ? "" : dateText(day + static_cast<int>(rng_.range(300, 1800)));
    // Those with one of the built-in account names stay for the whole history.
    if (pool != Director && !(slot == 0 && unit <= 0))
        s.endDay = std::max(startDay_ + 20, day + static_cast<int>(std::max(60.0, rng_.exponential(5 * 365.0))));
    staff_.push_back(std::move(s));
    int idx = static_cast<int>(staff_.size()) - 1;
    Staff& st = staff_[idx];
    if (unit >= 0 || pool == Caregiver || pool == Nurse) {
        // Places the person in the rotation. The vectors grow as units and slots appear, with -1
        // for places not yet filled, and computeDuty skips those.
        auto& units = slots_[pool];
        if (static_cast<int>(units.size()) <= unit) units.resize(unit + 1);
        if (static_cast<int>(units[unit].size()) <= slot) units[unit].resize(slot + 1, -1);
        units[unit][slot] = idx;
    }
    poolStaff_[pool].push_back(idx);
    int by = adminUser_;
    if (kPoolRole[pool]) {
        // Role codes serve as user names and must be unique, so only the permanent holder of a
        // pool's first slot gets one. The others are named after their staff id, like yg007.
        bool builtIn = st.endDay == INT32_MAX && pool != Director && (pool != HeadNurse || headNurse_ < 0);
        std::string username = builtIn ? kPoolRole[pool] : fmt::format("yg{:03d}", st.id);
        if (pool == Director) username = "admin";
        const std::string* hash = pool == Director ? &o_.adminHash : &o_.staffHash;
        st.user = addUser(username, st.name, kPoolRole[pool], pool == Caregiver ? st.floor : "", 0, hash, m, by);
    }
    (void)initial;
    log(m + 60, by, "员工与排班", "新增", st.no, "", st.name + " " + kPostText[pool]);
    return idx;
}

void World::buildStaff() {
    // The register is entered on the first morning, one person after another.
    Moment clock = at(startDay_, 8, 0);
    // Each call moves the shared clock on by 40 to 200 seconds, so the entries of the first
    // morning get rising times.
    auto next = [&] { return clock += rng_.range(40, 200); };
    // The director comes first because the account created here is the author of the later entries
    // and the fallback in userOf and nameOf.
    director_ = hire(Director, -1, 0, startDay_ - 2000, next(), true);
    adminUser_ = staff_[director_].user;
    int beds = o_.beds;
    headNurse_ = -1;
    int hn = hire(HeadNurse, -1, 0, startDay_ - 1500, next(), true);
    headNurse_ = hn;
    for (int i = 1; i < std::max(1, beds / 250); ++i) hire(HeadNurse, -1, i, startDay_ - 900, next(), true);
    for (size_t w = 0; w < wings_.size(); ++w) {
        // One caregiver for about 4.5 beds: a wing of 24 gives 27 / 4.5 = 6. Three is the minimum,
        // as the rotation knows three shifts.
        int n = std::max(3, static_cast<int>((wings_[w].beds.size() + 3) / 4.5));
        for (int i = 0; i < n; ++i)
            hire(Caregiver, static_cast<int>(w), i, startDay_ - static_cast<int>(rng_.range(30, 2500)), next(), true);
    }
    for (int g = 0; g < groups_; ++g)
        for (int i = 0; i < 5; ++i) hire(Nurse, g, i, startDay_ - static_cast<int>(rng_.range(30, 2500)), next(), true);
    // Guarantees at least one holder for each of these pools however small the house is.
    auto several = [&](Pool p, int n) {
        for (int i = 0; i < std::max(1, n); ++i)
            hire(p, -1, i, startDay_ - static_cast<int>(rng_.range(30, 2500)), next(), true);
    };
    several(Doctor, beds / 120);
    several(Rehab, beds / 100);
    several(Dietitian, beds / 200);
    several(Social, beds / 150);
    several(Finance, beds / 200);
    several(Supply, beds / 250);
    several(Security, 2 + beds / 250);
    // The auditor's account (disabled, like on a new installation).
    auditUser_ = addUser("audit", personName(false), "audit", "", 0, &o_.staffHash, next(), adminUser_);
    users_[auditUser_].status = "停用";
}

// Writes the fixed tables and the opening stock. The statements declared here are local, so their
// destructors flush them and wait for the writer before the method returns.
void World::buildCatalogue() {
    Moment m = at(startDay_, 8, 0);
    Stmt role(db_, "INSERT INTO sys_role(id,code,name,permissions) VALUES(?,?,?,?)");
    int64_t id = 0;
    for (const auto& r : hw::db::initialRoles()) role.row(++id, r.code, r.name, r.permissions);
    Stmt cfg(db_, "INSERT INTO sys_config(id,group_name,key,value,label) VALUES(?,?,?,?,?)");
    id = 0;
    for (const auto& c : hw::db::initialSettings()) {
        std::string value = c.value;
        // The setting for the number of beds must match the house that was just built, so it
        // replaces the default value.
        if (std::string_view(c.key) == "org_beds") value = std::to_string(o_.beds);
        cfg.row(++id, c.group, c.key, value, c.label);
    }
    Stmt item(db_,
              "INSERT INTO care_item(id,item_name,category,std_freq,role_required,observe_fields,times,shift) "
              "VALUES(?,?,?,?,?,?,?,?)");
    id = 0;
    for (const auto& c : careItems())
        item.row(++id, c.name, c.category, c.freq, c.role, c.observeFields, c.times, c.shift);
    // Supplies with their opening stock.
    int64_t sid = 0;
    int storekeeper = staffAt(Supply);
    for (const auto& s : supplies()) {
        SupplyItem it;
        it.row = &s;
        it.id = ++sid;
        it.code = docNo("WZ", it.id, 3);
        // Starts 40 to 140 percent above the safety stock: 50 gives a quantity from 70 to 119.
        it.qty = static_cast<int64_t>(s.safeQty * (1.4 + rng_.real()));
        it.created = it.updated = m + sid * 90;
        sFlow_->row(++ids_.flow, it.id, "入库", it.qty, "B" + it.code, dateText(startDay_ + 365), nameOf(storekeeper),
                    "新增物资期初入库", timeText(it.created));
        log(it.created, userOf(storekeeper), "物资与后勤", "新增物资", it.code, "", s.name);
        supplies_.push_back(std::move(it));
    }
}

// ================= residents =================

void World::assess(int r, Moment m, bool atAdmission) {
    Resident& e = res_[r];
    // The level can go up but never down, and it stops at 4, the last entry in the tables indexed
    // by it.
    if (!atAdmission && e.level < 4 && rng_.chance(0.22)) ++e.level;
    int L = e.level;
    // A higher level means more care and so a lower score: level 3 has a mean of 95 - 60 = 35. The
    // clamp keeps outliers on the 0 to 100 scale.
    int barthel = std::clamp(static_cast<int>(rng_.normal(95 - 20.0 * L, 7)), 0, 100);
    int adl = std::clamp(barthel + static_cast<int>(rng_.range(-5, 8)), 0, 100);
    const char* fall = L >= 3 ? (rng_.chance(0.7) ? "高" : "中") : L >= 1 ? (rng_.chance(0.5) ? "中" : "低") : "低";
    // Clamped to 6 to 23, the ends of the Braden scale; level 4 has a mean of 21 - 8.8 = 12.2.
    int braden = std::clamp(static_cast<int>(rng_.normal(21 - 2.2 * L, 1.5)), 6, 23);
    const char* swallow = e.dysphagia ? (L >= 4 ? "重度障碍" : "轻度障碍") : "正常";
    int mmse = std::clamp(static_cast<int>(rng_.normal(28 - 3.0 * L, 3)), 0, 30);
    if (e.diseases.find("阿尔茨海默病") != std::string::npos) mmse = std::max(0, mmse - 9);
    int assessor = rng_.chance(0.7) ? headNurse_ : staffAt(Doctor);
    static const char* const notes[] = {"", "病情稳定", "需协助进食", "夜间加强巡查", "建议康复训练", "注意防跌倒"};
    sAssess_->row(++ids_.assess, e.id, adl, barthel, fall, braden, swallow, mmse, kLevels[L], timeText(m),
                  nameOf(assessor), notes[rng_.below(6)], timeText(m));
    e.updated = m;
    log(m, userOf(assessor), "长者档案", "护理评估", std::to_string(e.id), "", std::string("评估结论：") + kLevels[L]);
    e.nextAssess = dayOf(m) + static_cast<int>(rng_.range(165, 200));
}

// Appends a plan and registers it with the resident. The append may move plans_, so a caller must
// not use a Plan reference it took before this call. Archiving the old version is left to the
// caller.
int World::makePlan(int r, Moment m, int version, const std::string& baseNo, bool rehab, int maker) {
    Resident& e = res_[r];
    Plan p;
    p.id = ++ids_.plan;
    p.baseNo = version == 1 ? docNo("HW", p.id, 4) : baseNo;
    // The first version carries the bare number, later ones a suffix: HW-0012, then HW-0012-V2.
    p.no = version == 1 ? p.baseNo : p.baseNo + "-V" + std::to_string(version);
    p.resident = r;
    p.version = version;
    p.rehab = rehab;
    p.level = kLevels[e.level];
    std::vector<const char*> names;
    if (rehab) {
        names = {"康复训练", e.level >= 3 ? "床上被动活动" : "关节活动训练"};
        if (rng_.chance(0.4)) names.push_back("疼痛评估");
    } else {
        const PlanItems& pi = planItemsFor(e.level);
        names = pi.base;
        for (const auto& [name, chance] : pi.optional) {
            double c = chance;
            // The catalogue's chance is replaced here, since blood sugar checks make sense for
            // diabetic residents.
            if (std::string_view(name) == "血糖监测") c = e.diabetic ? 0.85 : 0.0;
            if (rng_.chance(c)) names.push_back(name);
        }
        if (e.dysphagia && e.level >= 2 && rng_.chance(0.5)) names.push_back("吞咽功能训练");
    }
    for (const char* n : names) {
        if (!p.items.empty()) p.items += "、";
        p.items += n;
        // at throws when a plan names an item missing from the care item catalogue, so a mismatch
        // between the two tables stops the run.
        p.itemIdx.push_back(itemByName_.at(n));
    }
    p.effectiveFrom = dateText(dayOf(m));
    p.maker = nameOf(maker);
    p.reviewDay = dayOf(m) + 90;
    p.nextReview = dateText(p.reviewDay);
    p.created = p.updated = m;
    plans_.push_back(std::move(p));
    int idx = static_cast<int>(plans_.size()) - 1;
    e.plans.push_back(idx);
    return idx;
}

// Adds an order with its doctor, dosing times and review, and returns its index. Appending may
// move orders_, so references into it must not be used after the call. duty_ has to be computed
// already, as the reviewing nurse comes from it.
int World::newOrder(int r, const DrugRow* drug, const char* type, Moment m, int stopDay) {
    Resident& e = res_[r];
    Order o;
    o.id = ++ids_.order;
    o.no = docNo("YX", o.id, 3);
    o.resident = r;
    o.drug = drug;
    o.type = type;
    o.start = dateText(dayOf(m));
    o.psych = drug->psych;
    int doctor = staffAt(Doctor);
    o.doctor = nameOf(doctor);
    if (o.psych) {
        // Psychotropic drugs need a second signature. When the draw hits the same doctor again,
        // the head nurse signs instead.
        int other = staffAt(Doctor);
        o.coSigner = other == doctor ? nameOf(headNurse_) : nameOf(other);
    }
    o.stopDay = stopDay;
    for (const auto& piece : splitOn(drug->times, '/')) {
        std::string t(piece);
        t.erase(0, t.find_first_not_of(' '));
        t.erase(t.find_last_not_of(' ') + 1);
        // Text that is not a clock time is left out. If no piece can be read, minutes stays empty
        // and dispensesDay gives the drug on some days only.
        int mm = parseClock(t);
        if (mm >= 0) o.minutes.push_back(mm);
    }
    o.created = o.updated = m;
    log(m, userOf(doctor), "医嘱与用药", "开嘱", o.no, "", std::string(drug->drug) + " " + drug->dose);
    // The review follows 20 minutes to 4 hours later. Near the end of the history that may lie
    // after "now", and the order then stays unreviewed.
    Moment review = m + rng_.range(20 * 60, 4 * 3600);
    int nurse = onDuty(duty_, wingOf(r), 0, "护士");
    if (past(review)) {
        o.status = "已审核";
        o.nurse = nameOf(nurse);
        o.updated = review;
        log(review, userOf(nurse), "医嘱与用药", "审核", o.no, "待审核", "已审核（" + e.name + "）");
    } else {
        o.status = "待审核";
    }
    orders_.push_back(std::move(o));
    int idx = static_cast<int>(orders_.size()) - 1;
    e.orders.push_back(idx);
    return idx;
}

void World::stopOrder(int oi, Moment m, const char* reason) {
    Order& o = orders_[oi];
    // An order that is still waiting for review, or a stop that lies in the future, is left alone
    // and remains in the resident's list.
    if (o.status != "已审核" || !past(m)) return;
    o.status = "已停嘱";
    o.end = dateText(dayOf(m));
    o.note += std::string("；停嘱原因：") + reason;
    o.updated = m;
    int doctor = staffAt(Doctor);
    log(m, userOf(doctor), "医嘱与用药", "停嘱", o.no, "已审核", std::string("已停嘱：") + reason);
    auto& v = res_[o.resident].orders;
    // Shrinks the resident's list, so callers loop over a copy of it.
    v.erase(std::remove(v.begin(), v.end(), oi), v.end());
}

void World::writeOrders(int r, Moment m) {
    const Resident& e = res_[r];
    for (const auto& d : longTermDrugs()) {
        // A drug tied to no disease is given to 15 percent of the residents; one tied to a disease
        // needs the diagnosis and then has a 55 percent chance.
        bool fits = d.disease[0] == '\0' ? rng_.chance(0.15)
                                         : e.diseases.find(d.disease) != std::string::npos && rng_.chance(0.55);
        // The size is read again on each pass because newOrder adds to this list; five long-term
        // orders are the limit.
        if (!fits || res_[r].orders.size() >= 5) continue;
        if (d.route == std::string_view("鼻饲") && !e.dysphagia) continue;
        newOrder(r, &d, "长期", m + rng_.range(60, 1800),
                 dayOf(m) + static_cast<int>(std::max(20.0, rng_.exponential(500))));
    }
}

// Creates a resident in a free bed with contacts, deposit, assessment, plans and orders, and
// returns the index. With initial set, the person already lived in the house: the admission date
// lies in the past, but the records are entered at m. Appends to res_, so Resident references
// taken earlier are no longer valid.
int World::admit(int bed, int day, Moment m, bool initial) {
    Resident e;
    e.id = ++ids_.elder;
    e.no = docNo("LR", e.id, 4);
    bool female = rng_.chance(0.62);
    e.gender = female ? "女" : "男";
    e.name = personName(female);
    // Up to 3000 days back, with a mean of 600, so contracts and ages look like those of a house
    // that has been running for years.
    e.admitDay = initial ? day - static_cast<int>(std::min(3000.0, rng_.exponential(600))) : day;
    int age = std::clamp(static_cast<int>(rng_.normal(82, 6)), 62, 99);
    // Goes back the full years and then up to 364 days more, which spreads the birthdays over the
    // year.
    int birthDay = e.admitDay - static_cast<int>(age * 365.25) - static_cast<int>(rng_.below(365));
    e.birth = dateText(birthDay);
    e.idCard = idCard(birthDay, female);
    std::vector<double> share(kLevelShare, kLevelShare + 5);
    // The residents present at the start have their own mix of care levels instead of the one for
    // new arrivals.
    if (initial) share = {0.16, 0.22, 0.26, 0.22, 0.14};
    e.level = static_cast<int>(rng_.weighted(share));
    for (const auto& d : diseases()) {
        double p = d.share;
        // The share in the table is replaced: swallowing disorders occur from level 3 on. assess,
        // makePlan and the choice of diet rely on the flag derived from this.
        if (std::string_view(d.name) == "吞咽障碍") p = e.level >= 3 ? 0.25 : 0.0;
        if (rng_.chance(p)) {
            if (!e.diseases.empty()) e.diseases += "、";
            e.diseases += d.name;
        }
    }
    if (e.diseases.empty()) e.diseases = "高血压";
    e.diabetic = e.diseases.find("糖尿病") != std::string::npos;
    e.dysphagia = e.diseases.find("吞咽障碍") != std::string::npos;
    e.allergy = rng_.chance(0.15) ? rng_.pick(kAllergies) : "无";
    // The first match wins, so the order sets the priority: liquid or tube feeding at level 4 goes
    // before a diabetic diet, and that before a low-salt one.
    if (e.dysphagia && e.level == 4)
        e.diet = "流食/鼻饲";
    else if (e.diabetic && rng_.chance(0.7))
        e.diet = "糖尿病餐";
    else if (e.diseases.find("高血压") != std::string::npos && rng_.chance(0.35))
        e.diet = "低盐餐";
    else if (e.level >= 3 && rng_.chance(0.35))
        e.diet = "软食";
    else if (rng_.chance(0.02))
        e.diet = "清真餐";
    else
        e.diet = "普通餐";
    static const char* const taboos[] = {"忌辛辣", "忌海鲜", "少糖", "忌生冷"};
    e.dietTaboo = rng_.chance(0.1) ? taboos[rng_.below(4)] : "";
    static const int64_t deposits[] = {100000, 150000, 200000, 300000, 300000};
    e.deposit = deposits[e.level];
    e.admit = dateText(e.admitDay);
    e.contractEnd = dateText(addYears(e.admitDay, 3));
    e.weight = rng_.normal(female ? 53 : 62, 8);
    e.created = e.updated = m;
    int stay = static_cast<int>(std::max(15.0, rng_.exponential(kMeanStayDays)));
    // For residents present at the start the stay counts from the first day, not from the
    // backdated admission. An exponential time has no memory, so the remaining stay has the same
    // distribution as a whole one, apart from the 15-day floor.
    e.leaveDay = (initial ? day : e.admitDay) + stay;
    e.leaveAt = within(e.leaveDay, 9 * 60 + 30, 16 * 60);
    e.bed = bed;
    e.bedId = beds_[bed].id;
    e.roomId = rooms_[beds_[bed].room].id;
    int nc = 1 + (rng_.chance(0.6) ? 1 : 0) + (rng_.chance(0.2) ? 1 : 0);
    for (int i = 0; i < nc; ++i) {
        std::string rel = rng_.pick(kRelations);
        bool cf = rel == "女儿" || rel == "儿媳" || rel == "孙女" || (rel == "配偶" && !female);
        e.contacts.push_back({personName(cf), rel, phone()});
    }
    res_.push_back(std::move(e));
    int r = static_cast<int>(res_.size()) - 1;
    // Taken only now, since the append above may have moved the vector.
    Resident& x = res_[r];
    current_.push_back(r);

    Bed& b = beds_[bed];
    b.occupant = r;
    b.status = "在住";
    // The true admission date, which for the first residents is earlier than the bed record
    // itself.
    b.assignDate = x.admit;
    b.updated = m;

    int by = userOf(headNurse_);
    log(m, by, "长者档案", "新增", x.no + " " + x.name, "", "建档并分配床位");
    for (size_t i = 0; i < x.contacts.size(); ++i) {
        const Contact& c = x.contacts[i];
        Moment cm = m + 30 + static_cast<int>(i) * 45;
        // The first contact is the primary one, with an authorisation scope and the time of the
        // admission. Visits, notices and reports mostly use contacts[0], so the list must not be
        // empty.
        sContact_->row(++ids_.contact, x.id, c.name, c.relation, c.phone, i == 0 ? rng_.pick(kAuthScopes) : "",
                       i == 0 ? 1 : 0, timeText(i == 0 ? m : cm));
        if (i > 0) log(cm, by, "长者档案", "新增家属", std::to_string(x.id), "", c.name + " " + c.relation);
    }
    sAttach_->row(++ids_.attach, x.id, "入住合同", "attachments/" + x.no + "/入住合同.pdf", x.admit, timeText(m));
    sAttach_->row(++ids_.attach, x.id, "监护人授权书", "attachments/" + x.no + "/监护人授权书.pdf", x.admit,
                  timeText(m));
    Deposit d;
    d.id = ++ids_.deposit;
    d.elder = x.id;
    d.in = d.balance = x.deposit;
    d.updated = m;
    deposits_.push_back(d);
    x.deposit_ = static_cast<int>(deposits_.size()) - 1;

    // The steps of one admission are set ten minutes or more apart, so the log shows them in a
    // plausible order: assessment, plan, rehabilitation plan, orders, family account.
    assess(r, m + 600, true);
    int p = makePlan(r, m + 1200, 1, "", false, headNurse_);
    log(m + 1200, by, "照护计划", "新增", plans_[p].no, "", "护理等级 " + plans_[p].level);
    // Stroke, knee joint and Parkinson diagnoses lead to a second, separate plan in seven cases
    // out of ten.
    bool rehab =
        (res_[r].diseases.find("脑梗") != std::string::npos || res_[r].diseases.find("膝关节") != std::string::npos ||
         res_[r].diseases.find("帕金森") != std::string::npos) &&
        rng_.chance(0.7);
    if (rehab) {
        int therapist = staffAt(Rehab);
        int q = makePlan(r, m + 1800, 1, "", true, therapist);
        log(m + 1800, userOf(therapist), "照护计划", "新增", plans_[q].no, "", "护理等级 " + plans_[q].level);
    }
    writeOrders(r, m + 2400);
    if (rng_.chance(0.3)) {
        // Drops the dash from the resident number and is lowered below: LR-0001 becomes
        // family_lr0001, which is as unique as the number.
        std::string username = "family_" + res_[r].no.substr(0, 2) + res_[r].no.substr(3);
        for (auto& ch : username) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        res_[r].user = addUser(username, res_[r].contacts[0].name + "（家属）", "family", "", res_[r].id, &o_.staffHash,
                               m + 3000, adminUser_);
    }
    return r;
}

// Settles the open bills from the deposit, refunds the rest, frees the bed, stops most orders and
// takes the resident out of current_. Callers looping over current_ must use a copy.
void World::discharge(int r, Moment m) {
    Resident& e = res_[r];
    int fin = staffAt(Finance);
    int64_t balance = e.deposit_ >= 0 ? deposits_[e.deposit_].balance : 0;
    int64_t used = 0, outstanding = 0;
    // Bill indexes grow with time, so sorting them settles the oldest bill first.
    std::sort(e.bills.begin(), e.bills.end());
    for (int bi : e.bills) {
        Bill& b = bills_[bi];
        int64_t due = b.total - b.paid;
        if (due <= 0) continue;
        outstanding += due;
        // used is what earlier bills took from the deposit. With a balance of 200000 and dues of
        // 150000 and 100000, the first is paid in full and the second gets 50000 and stays partly
        // paid.
        int64_t apply = std::min(due, balance - used);
        if (apply <= 0) continue;
        sPayment_->row(++ids_.payment, b.id, apply, timeText(m), "押金抵扣", "退住结算", nameOf(fin), timeText(m));
        b.paid += apply;
        b.status = b.paid < b.total ? "部分收" : "已收";
        used += apply;
    }
    // Bills the deposit did not cover stay in the list. Instalments already planned for them can
    // still arrive, because billingDay looks at the bill and not at the resident.
    e.bills.erase(
        std::remove_if(e.bills.begin(), e.bills.end(), [&](int bi) { return bills_[bi].paid >= bills_[bi].total; }),
        e.bills.end());
    // In 8 percent of cases 100 to 500 yuan is held back.
    int64_t deduct = rng_.chance(0.08) ? rng_.range(1, 5) * 10000 : 0;
    int64_t refund = std::max<int64_t>(0, balance - used - deduct);
    static const char* const notes[] = {"合同到期退住", "家属接回居家养老", "转入医院长期治疗", "转至其他机构",
                                        "长者离世"};
    std::string note = notes[rng_.below(5)];
    if (e.deposit_ >= 0) {
        Deposit& d = deposits_[e.deposit_];
        d.out += used + refund + deduct;
        d.balance = d.in - d.out;
        d.refundAt = timeText(m);
        d.note = "退住结算：" + note;
        d.updated = m;
    }
    if (refund > 0) {
        Bill b;
        b.id = ++ids_.bill;
        b.no = docNo("SF", b.id, 4);
        b.resident = r;
        b.period = monthText(dayOf(m));
        // Total and paid are equal and negative, so the refund shows nothing outstanding. It is
        // not added to the resident's open bills.
        b.other = b.total = b.paid = -refund;
        b.status = "已退";
        b.note = "退住结算，押金退还";
        b.created = b.updated = m + 120;
        bills_.push_back(std::move(b));
    }
    e.where = Where::Out;
    e.statusText = "退住";
    e.updated = m;
    // tasksDay compares planned times with this moment, since the tasks of today were generated
    // last evening.
    e.departedAt = m;
    if (e.bed >= 0 && beds_[e.bed].occupant == r) {
        Bed& b = beds_[e.bed];
        b.occupant = -1;
        b.status = "空置";
        b.assignDate.reset();
        b.updated = m;
    }
    log(m, userOf(fin), "收费与结算", "退住结算", e.no + " " + e.name, "在住",
        fmt::format("欠费 {}，押金抵扣 {}，退押金 {}，扣款 {}", yuan(outstanding), yuan(used), yuan(refund),
                    yuan(deduct)));
    // Loops over a copy because stopOrder removes from the list. The orders left out keep their
    // status, but dispensesDay only visits current residents, so nothing more is dispensed.
    for (int oi : std::vector<int>(e.orders))
        if (rng_.chance(0.9)) stopOrder(oi, m + rng_.range(600, 7200), "长者退住");
    if (e.user >= 0) {
        Moment um = m + rng_.range(1800, 86400);
        if (past(um)) {
            users_[e.user].status = "停用";
            users_[e.user].updated = um;
            log(um, adminUser_, "账号与权限", "修改账号", users_[e.user].username, "family", "family / 停用");
        }
    }
    // Without a draw deleteDay keeps its maximum, and residentsDay then drops the entry from
    // deletable_.
    if (rng_.chance(0.08)) e.deleteDay = dayOf(m) + static_cast<int>(rng_.range(30, 400));
    current_.erase(std::remove(current_.begin(), current_.end(), r), current_.end());
    deletable_.push_back(r);
}

// Moves the residents through their day: departures and returns, deletions, arrivals in free beds,
// then changes for those in the house. Arrivals come after departures, so a bed freed today can be
// filled or reserved today.
void World::residentsDay() {
    int d = day_;
    // departedAt describes the current day only and must be cleared before any departure is
    // recorded.
    for (auto& e : res_) e.departedAt = 0;
    // Discharges, leave and hospital stays, returns.
    for (int r : std::vector<int>(current_)) {
        Resident& e = res_[r];
        // On the day of departure nothing else happens to the resident. On the last day a
        // departure after "now" is not carried out, and the resident stays in the house.
        if (e.leaveDay == d) {
            if (past(e.leaveAt)) discharge(r, e.leaveAt);
            continue;
        }
        if (e.where != Where::InHouse && e.awayUntil == d) {
            Moment m = within(d, 10 * 60, 17 * 60);
            if (!past(m)) continue;
            e.where = Where::InHouse;
            e.statusText = "在住";
            e.updated = m;
            e.awayUntil = -1;
            log(m, userOf(headNurse_), "长者档案", "修改", e.no + " " + e.name, "", "更新档案信息");
            continue;
        }
        // The daily chance is 1 in 450 for leave and 1 in 900 for hospital. Residents due to go
        // within ten days are passed over, so a leave of at most eight days ends before the
        // departure.
        if (e.where == Where::InHouse && e.leaveDay > d + 10) {
            bool leave = rng_.chance(1.0 / 450), hospital = !leave && rng_.chance(1.0 / 900);
            if (leave || hospital) {
                Moment m = within(d, 8 * 60, 11 * 60);
                if (!past(m)) continue;
                e.where = leave ? Where::Leave : Where::Hospital;
                e.statusText = leave ? "请假" : "住院";
                e.awayUntil = d + static_cast<int>(leave ? rng_.range(2, 8) : rng_.range(4, 16));
                e.updated = m;
                e.departedAt = m;
                log(m, userOf(headNurse_), "长者档案", "修改", e.no + " " + e.name, "", "更新档案信息");
                if (leave && !e.contacts.empty()) {
                    int64_t id = ++ids_.visit;
                    // The request is dated half an hour before the departure, and its log line
                    // takes the same time.
                    sVisit_->row(id, docNo("JJ", id, 4), e.id, e.contacts[0].name, e.contacts[0].relation,
                                 e.contacts[0].phone, "外出请假", timeText(m - 1800), "", "已审批", nameOf(headNurse_),
                                 fmt::format("请假 {} 天", e.awayUntil - d), timeText(m - 1800));
                    log(m - 1800, userOf(headNurse_), "家属与回访", "登记", docNo("JJ", id, 4), "",
                        "外出请假：" + e.contacts[0].name);
                }
            }
        }
    }
    // Soft deletion of some long-gone residents.
    for (size_t i = 0; i < deletable_.size();) {
        int r = deletable_[i];
        if (res_[r].deleteDay == d) {
            Moment m = within(d, 9 * 60, 17 * 60);
            if (past(m)) {
                res_[r].isDeleted = 1;
                res_[r].updated = m;
                log(m, adminUser_, "长者档案", "删除", res_[r].no + " " + res_[r].name, "正常档案",
                    "转入历史库（软删除）");
            }
            // The entry goes whether or not the deletion happened. The index stays put after an
            // erase because the next entry has moved into this place.
            deletable_.erase(deletable_.begin() + static_cast<long>(i));
        } else if (res_[r].deleteDay == INT32_MAX) {
            deletable_.erase(deletable_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    // Free beds: repairs, isolation and reservations come and go; new residents move into free or reserved beds.
    for (size_t bi = 0; bi < beds_.size(); ++bi) {
        Bed& b = beds_[bi];
        if (b.occupant >= 0) continue;
        Moment m = within(d, 9 * 60, 16 * 60);
        if (!past(m)) continue;
        // Changes the state of a free bed and notes how long it lasts. It must not be used on an
        // occupied bed, since it leaves occupant alone.
        auto edit = [&](const char* status, const char* note, int days) {
            log(m, userOf(headNurse_), "床位与楼层", "修改床位", std::to_string(b.id), b.status, status);
            b.status = status;
            b.note = note;
            b.updated = m;
            bedUntil_[bi] = d + days;
        };
        if (b.status == "空置") {
            // A daily chance of 1 in 95 makes the average wait 95 days.
            if (rng_.chance(1.0 / kMeanVacancyDays)) {
                admit(static_cast<int>(bi), d, m, false);
            } else if (rng_.chance(1.0 / 400)) {
                // Half of these changes are reservations, 35 percent repairs and 15 percent
                // isolation.
                double x = rng_.real();
                if (x < 0.5)
                    edit("预留", "家属预约入住", static_cast<int>(rng_.range(3, 14)));
                else if (x < 0.85)
                    edit("维修", "卫生间漏水报修", static_cast<int>(rng_.range(2, 10)));
                else
                    edit("隔离", "感染防控隔离观察", static_cast<int>(rng_.range(5, 14)));
            }
        } else if (b.status == "预留" && (bedUntil_[bi] <= d || rng_.chance(0.1))) {
            // A reservation taken up early always brings in the resident. On its last day that
            // happens in 70 percent of cases, and otherwise the bed is free again.
            if (bedUntil_[bi] > d || rng_.chance(0.7))
                admit(static_cast<int>(bi), d, m, false);
            else
                edit("空置", "", 0);
        } else if ((b.status == "维修" || b.status == "隔离") && bedUntil_[bi] <= d) {
            edit("空置", "", 0);
        }
    }
    // Bed moves, assessments, plan reviews, order changes.
    for (int r : std::vector<int>(current_)) {
        Resident& e = res_[r];
        // New arrivals are left out on their first day, as their assessment, plan and orders have
        // just been made.
        if (e.where != Where::InHouse || e.admitDay == d) continue;
        if (rng_.chance(1.0 / 1800)) {
            // A free bed on the same wing if there is one, else anywhere.
            int target = -1;
            for (int bi : wings_[wingOf(r)].beds)
                if (beds_[bi].occupant < 0 && beds_[bi].status == "空置") {
                    target = bi;
                    break;
                }
            // Runs only when the wing had no free bed, and stops at the first hit because target
            // is part of the condition.
            for (size_t bi = 0; target < 0 && bi < beds_.size(); ++bi)
                if (beds_[bi].occupant < 0 && beds_[bi].status == "空置") target = static_cast<int>(bi);
            Moment m = within(d, 9 * 60, 17 * 60);
            if (target >= 0 && past(m)) {
                Bed& old = beds_[e.bed];
                int64_t fromId = old.id;
                // Both beds and the resident's three location fields change together; handovers,
                // fees and duty lookups all go through e.bed.
                old.occupant = -1;
                old.status = "空置";
                old.assignDate.reset();
                old.updated = m;
                Bed& nb = beds_[target];
                nb.occupant = r;
                nb.status = "在住";
                nb.assignDate = dateText(d);
                nb.updated = m;
                e.bed = target;
                e.bedId = nb.id;
                e.roomId = rooms_[nb.room].id;
                e.updated = m;
                const char* reason = rng_.pick(kBedChangeReasons);
                sBedChange_->row(++ids_.bedChange, e.id, std::to_string(fromId), std::to_string(nb.id), reason, "系统",
                                 timeText(m));
                log(m, userOf(headNurse_), "床位与楼层", "转床", e.name, std::to_string(fromId), std::to_string(nb.id));
            }
        }
        if (e.nextAssess <= d) {
            Moment m = within(d, 9 * 60, 16 * 60);
            if (past(m)) {
                int before = e.level;
                assess(r, m, false);
                // A new level makes the ordinary plans out of date, so their review is brought
                // forward to within three days. Rehabilitation plans keep their date.
                if (e.level != before)
                    for (int pi : e.plans)
                        if (!plans_[pi].rehab) plans_[pi].reviewDay = std::min(plans_[pi].reviewDay, d + 3);
            }
        }
        for (int pi : std::vector<int>(e.plans)) {
            Plan& p = plans_[pi];
            // Once due, a review happens with a chance of 15 percent a day, so it takes about a
            // week on average and reviews do not all fall on day 90.
            if (d < p.reviewDay || !rng_.chance(0.15)) continue;
            Moment m = within(d, 9 * 60, 17 * 60);
            if (!past(m)) continue;
            int maker =
                p.rehab ? staffAt(Rehab) : (rng_.chance(0.7) ? headNurse_ : onDuty(duty_, wingOf(r), 0, "护士"));
            p.status = "已归档";
            p.updated = m;
            bool review = rng_.chance(0.85);
            // Copied before makePlan, whose append may move plans_ and leave p dangling.
            std::string baseNo = p.baseNo, oldNo = p.no;
            int oldVersion = p.version;
            bool rehab = p.rehab;
            int q = makePlan(r, m, oldVersion + 1, baseNo, rehab, maker);
            Plan& np = plans_[q];
            static const char* const reviewNotes[] = {"", "病情稳定，维持原计划", "护理等级调整", "增加夜间巡视",
                                                      "家属要求增加康复"};
            np.note = review ? std::string("复评：") + reviewNotes[rng_.below(5)] : "计划调整生成新版本";
            if (review)
                log(m, userOf(maker), "照护计划", "复评", oldNo, "", "复评生成 " + np.no);
            else
                log(m, userOf(maker), "照护计划", "新增补录", oldNo, "版本 V" + std::to_string(oldVersion),
                    "生成新版本 " + np.no);
            auto& v = e.plans;
            // The new version is already in the list, so removing the old index leaves one plan in
            // force.
            v.erase(std::remove(v.begin(), v.end(), pi), v.end());
        }
        for (int oi : std::vector<int>(e.orders)) {
            Order& o = orders_[oi];
            if (o.stopDay > d) continue;
            bool shortTerm = o.type == "临时";
            Moment m = within(d, 9 * 60, 17 * 60);
            stopOrder(oi, m, shortTerm ? "疗程结束" : rng_.pick(kStopReasons));
            if (!shortTerm && rng_.chance(0.6)) {
                // The replacement must treat the same disease with a different catalogue row;
                // without such a row the resident simply loses the order.
                std::vector<const DrugRow*> same;
                for (const auto& dr : longTermDrugs())
                    if (std::string_view(dr.disease) == o.drug->disease && &dr != o.drug) same.push_back(&dr);
                if (!same.empty())
                    newOrder(r, same[rng_.below(same.size())], "长期", m + 600,
                             d + static_cast<int>(std::max(20.0, rng_.exponential(500))));
            }
        }
        // About one short course per resident in 160 days, running 2 to 7 days.
        if (rng_.chance(1.0 / 160)) {
            const DrugRow* drug = &shortTermDrugs()[rng_.below(shortTermDrugs().size())];
            newOrder(r, drug, "临时", within(d, 9 * 60, 16 * 60), d + static_cast<int>(rng_.range(2, 7)));
        }
    }
}

// ================= staff, roster, duty =================

void World::staffDay() {
    int d = day_;
    for (int i = 0; i < static_cast<int>(staff_.size()); ++i) {
        Staff& s = staff_[i];
        if (s.endDay != d || s.status != "在岗") continue;
        Moment m = within(d, 9 * 60, 17 * 60);
        if (!past(m)) continue;
        s.status = rng_.chance(0.7) ? "离岗" : "停用";
        log(m, adminUser_, "员工与排班", "修改", std::to_string(s.id), "", "更新员工信息");
        if (s.user >= 0) {
            users_[s.user].status = "停用";
            users_[s.user].updated = m;
            log(m + 300, adminUser_, "账号与权限", "修改账号", users_[s.user].username, users_[s.user].role,
                users_[s.user].role + " / 停用");
        }
        auto& pv = poolStaff_[s.pool];
        // Without this the person would still be drawn by staffAt. Rotating staff must also leave
        // their slot, or computeDuty would go on rostering them.
        pv.erase(std::remove(pv.begin(), pv.end(), i), pv.end());
        if (s.pool == Caregiver || s.pool == Nurse) slots_[s.pool][s.unit][s.slot] = -1;
        // The successor takes over the same unit and slot after 7 to 30 days, so the rotation
        // keeps its pattern.
        vacancies_.push_back({d + static_cast<int>(rng_.range(7, 30)), {s.pool, s.unit, s.slot}});
    }
    for (size_t i = 0; i < vacancies_.size();) {
        if (vacancies_[i].first <= d) {
            auto [pool, unit, slot] = vacancies_[i].second;
            Moment m = within(d, 9 * 60, 16 * 60);
            if (past(m)) hire(static_cast<Pool>(pool), unit, slot, d, m, false);
            vacancies_.erase(vacancies_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// Rotating staff work five days in seven and change shift every week; day staff work Monday to Friday.
static bool rotaWorks(int day, int slot) {
    // The slot shifts the two days off, so colleagues do not rest at the same time: with five
    // slots in a unit at least three are at work on any day.
    return (day + slot) % 7 < 5;
}
static int rotaShift(int day, int slot) {
    // Adding 3 makes the quotient change on Mondays. Neighbouring slots fall on different shifts
    // in the same week.
    return ((day + 3) / 7 + slot) % 3;
}

// Works out who is on duty on a given day from the staff as they are now. It uses no random draws,
// so calling it again for the same day and staff gives the same lists.
void World::computeDuty(int day, Duty& d) {
    d.wing.assign(wings_.size(), {});
    d.group.assign(groups_, {});
    for (auto& v : d.day) v.clear();
    for (size_t w = 0; w < slots_[Caregiver].size() && w < wings_.size(); ++w)
        for (size_t i = 0; i < slots_[Caregiver][w].size(); ++i) {
            int s = slots_[Caregiver][w][i];
            if (s >= 0 && rotaWorks(day, static_cast<int>(i)))
                d.wing[w][rotaShift(day, static_cast<int>(i))].push_back(s);
        }
    for (size_t g = 0; g < slots_[Nurse].size() && static_cast<int>(g) < groups_; ++g)
        for (size_t i = 0; i < slots_[Nurse][g].size(); ++i) {
            int s = slots_[Nurse][g][i];
            if (s >= 0 && rotaWorks(day, static_cast<int>(i)))
                d.group[g][rotaShift(day, static_cast<int>(i))].push_back(s);
        }
    // The variable hides the function of the same name, so the call has to be qualified.
    bool weekday = hwgen::weekday(day) < 5;
    for (int p = Doctor; p < kPools; ++p) {
        if (p == Caregiver || p == Nurse) continue;
        for (int s : poolStaff_[p]) {
            if (p == Security) {
                // Guards ignore weekends and work three days out of four, shifted by their slot.
                if ((day + staff_[s].slot) % 4 != 3) d.day[p].push_back(s);
            } else if (weekday) {
                d.day[p].push_back(s);
            }
        }
    }
}

void World::rosterDay() {
    int d = day_;
    // Yesterday's lists are kept because the night shift that began yesterday covers the hours
    // before 07:00.
    prevDuty_ = std::move(duty_);
    computeDuty(d, duty_);
    // The first day has no yesterday in duty_, so the lists are worked out directly.
    if (d == startDay_) computeDuty(d - 1, prevDuty_);
    // The week's roster is entered on the Friday before (and on the first day for the first week).
    auto writeRoster = [&](int from, int to, Moment m) {
        int by = userOf(headNurse_);
        for (int x = from; x <= to; ++x) {
            Duty dd;
            // Planned with the staff present when the roster is written; someone who leaves later
            // still appears in it.
            computeDuty(x, dd);
            auto add = [&](int s, int shift) {
                const Staff& st = staff_[s];
                int64_t id = ++ids_.schedule;
                sSchedule_->row(id, st.id, dateText(x), kShifts[shift], st.floor, st.pool == Nurse ? 1 : 0,
                                timeText(m));
                log(m, by, "员工与排班", "排班", dateText(x), "", fmt::format("员工 {} {}", st.id, kShifts[shift]));
                m += 7;
            };
            for (auto& w : dd.wing)
                for (int sh = 0; sh < 3; ++sh)
                    for (int s : w[sh]) add(s, sh);
            for (auto& g : dd.group)
                for (int sh = 0; sh < 3; ++sh)
                    for (int s : g[sh]) add(s, sh);
            // Guards alternate between the early and the night shift from day to day, by the
            // parity of day plus slot. The attendance loop below uses the same rule and has to
            // stay in step.
            for (int p = Doctor; p < kPools; ++p)
                for (int s : dd.day[p]) add(s, p == Security && (x + staff_[s].slot) % 2 ? 2 : 0);
        }
    };
    // Covers the days up to Sunday: a start on a Wednesday (2) writes that day and the four after
    // it.
    if (d == startDay_) writeRoster(d, d + (6 - weekday(d)), at(d, 8, 10));
    // Friday plus 3 is Monday and plus 9 is Sunday, so consecutive rosters meet without gap or
    // overlap.
    if (weekday(d) == 4) writeRoster(d + 3, d + 9, at(d, 16, 0));

    // Attendance and logins of the day's shifts.
    auto work = [&](int s, int shift) {
        Staff& st = staff_[s];
        // Day staff start at 08:00 whatever their shift number; caregivers, nurses and guards
        // start with their shift.
        int startMin = st.pool >= Doctor && st.pool != Security ? 8 * 60 : kShiftStart[shift];
        Moment on = at(d, 0, 0) + startMin * 60 - rng_.range(120, 900);
        if (!past(on)) return;
        Moment off = on + 8 * 3600 + rng_.range(300, 1800);
        double overtime = rng_.chance(0.15) ? 0.5 * static_cast<double>(rng_.range(1, 4)) : 0.0;
        off += static_cast<Moment>(overtime * 3600);
        // On the last day people still at work have no leaving time, but the row exists as soon as
        // they have come in.
        sAttendance_->row(++ids_.attendance, st.id, dateText(d), timeText(on), past(off) ? timeText(off) : "", 8.0,
                          overtime);
        if (st.user >= 0) {
            Moment li = on + rng_.range(60, 600);
            log(li, st.user, "系统", "登录", users_[st.user].username, "", "登录成功");
            if (past(li)) users_[st.user].lastLogin = timeText(li);
        }
        // Counts the last 31 days including the final one, which finish stores as the attendance
        // figure.
        if (d > endDay_ - 31) ++st.attendance;
    };
    for (auto& w : duty_.wing)
        for (int sh = 0; sh < 3; ++sh)
            for (int s : w[sh]) work(s, sh);
    for (auto& g : duty_.group)
        for (int sh = 0; sh < 3; ++sh)
            for (int s : g[sh]) work(s, sh);
    for (int p = Doctor; p < kPools; ++p)
        for (int s : duty_.day[p]) work(s, p == Security && (d + staff_[s].slot) % 2 ? 2 : 0);
    // The director signs in every working day.
    if (weekday(d) < 5) {
        Moment li = within(d, 8 * 60, 8 * 60 + 40);
        log(li, adminUser_, "系统", "登录", "admin", "", "登录成功");
        if (past(li)) users_[adminUser_].lastLogin = timeText(li);
    }
}

// ================= care tasks =================

void World::generateTasksFor(int day, Moment m) {
    nextTasks_.clear();
    for (int r : current_) {
        const Resident& e = res_[r];
        if (e.where != Where::InHouse) continue;
        for (int pi : e.plans) {
            const Plan& p = plans_[pi];
            for (size_t j = 0; j < p.itemIdx.size(); ++j) {
                const auto& mins = itemMinutes_[p.itemIdx[j]];
                for (size_t k = 0; k < mins.size(); ++k)
                    if (mins[k] >= 0)
                        nextTasks_.push_back(
                            {r, pi, p.itemIdx[j], static_cast<int>(j + 1), static_cast<int>(k + 1), mins[k]});
            }
        }
    }
    nextTasksAt_ = m;
    int nurse = onDuty(duty_, 0, 1, "护士");
    log(m, userOf(nurse), "护理执行记录", "生成任务", dateText(day), "",
        fmt::format("新增 {} 项，已存在 0 项", nextTasks_.size()));
}

// Writes the supplements for yesterday, then the tasks of today with their final state, then
// generates the tasks of tomorrow. Each task is written once, so its outcome, including a record
// made up tomorrow, has to be decided here.
void World::tasksDay() {
    int d = day_;
    // Supplementary records for yesterday's missed tasks.
    for (const auto& s : supplements_) {
        if (!past(s.t)) continue;
        int op = onDuty(duty_, s.wing, 0, careItems()[s.item].role);
        const char* reason = rng_.pick(kSupplementReasons);
        const auto& obs = careItems()[s.item].observations;
        std::string no = s.taskNo + "-B" + std::to_string((s.t - 8 * 3600) % 100000);
        std::string t = timeText(s.t);
        // The supplement is a row of its own, marked as such and linked through the task number.
        // The original row already says that it was made up.
        sTask_->row(++ids_.task, no, s.elder, s.plan, careItems()[s.item].name, s.shift, s.planTime, s.taskDate,
                    "已完成", t, nameOf(op), obs[rng_.below(obs.size())], "", 1, reason, t, t);
        log(s.t, userOf(op), "护理执行记录", "漏项补录", s.taskNo, "漏项", std::string("补录原因：") + reason);
    }
    // Must be emptied before the loop below, which collects the supplements for tomorrow.
    supplements_.clear();

    // No evening came before the first day, so its tasks are generated at 07:05 that morning.
    if (d == startDay_) {
        computeDuty(d - 1, prevDuty_);
        generateTasksFor(d, at(d, 7, 5));
    }
    std::string date = dateText(d), digits = dateDigits(d);
    Moment created = nextTasksAt_;
    std::string createdText = timeText(created);
    std::string planTime = date + " 00:00:00";
    std::string taskNo;
    for (const PendingTask& pt : nextTasks_) {
        const Resident& e = res_[pt.resident];
        const Plan& p = plans_[pt.plan];
        const CareItemRow& item = careItems()[pt.item];
        Moment t = at(d, 0, pt.minutes);
        // Only hour and minute are overwritten in the prepared text, which saves formatting a full
        // date for each task.
        put2(&planTime[11], pt.minutes / 60);
        put2(&planTime[14], pt.minutes % 60);
        taskNo = "HL-";
        taskNo += digits;
        taskNo += "-P";
        taskNo += std::to_string(p.id);
        taskNo += '-';
        taskNo += std::to_string(pt.j);
        taskNo += '-';
        taskNo += std::to_string(pt.k);
        int shiftIdx = shiftIndex(pt.minutes);
        const char* shift = kShifts[shiftIdx];
        // A task at 05:00 belongs to the night shift that started yesterday, one at 23:00 to the
        // shift that starts today.
        const Duty& dutyRef = shiftIdx == 2 && pt.minutes < 7 * 60 ? prevDuty_ : duty_;
        int wing = e.bed >= 0 ? rooms_[beds_[e.bed].room].wing : 0;

        const char* status;
        std::optional<std::string> execAt;
        std::string op, observe, remark, updated;
        // The tasks were generated before the resident left, so those planned after the departure
        // cannot be carried out.
        bool gone = e.departedAt != 0 && t > e.departedAt;
        // Besides tasks in the future, 40 percent of those due in the last half hour before "now"
        // are still open, as they would be in a house at work.
        if (t > now_ || (d == endDay_ && t > now_ - 1800 && rng_.chance(0.4))) {
            status = "待执行";
            updated = createdText;
        } else if (gone || rng_.chance(kTaskMissRate)) {
            Moment sup = within(d + 1, 8 * 60, 16 * 60);
            // A task missed because the resident had left is not made up, and neither is one whose
            // supplement would fall after "now".
            bool supplemented = !gone && rng_.chance(kSupplementShare) && past(sup);
            if (d == endDay_) {
                // Today: the last refresh marked it overdue once it was 30 minutes late.
                status = t > now_ - 1800 ? "待执行" : "超时";
                updated = t > now_ - 1800 ? createdText : timeText(now_ - rng_.range(60, 1500));
            } else if (supplemented) {
                status = "已补录";
                updated = timeText(sup);
                supplements_.push_back({taskNo, e.id, p.id, pt.item, wing, shift, planTime, date, sup});
            } else {
                status = "漏项";
                // Unsupplemented tasks are marked missed between 07:00 and 07:59 on the following
                // morning.
                updated = timeText(at(d + 1, 7, static_cast<int>(rng_.range(0, 59))));
            }
        } else {
            Moment ex;
            bool late = rng_.chance(kLateConfirmRate);
            if (late)
                ex = t + rng_.range(31 * 60, 120 * 60);
            else
                ex = t + rng_.range(-8 * 60, 25 * 60);
            // An early confirmation must not come before the task exists. This matters on the
            // first day, where tasks from before 07:05 are confirmed one minute after they were
            // generated.
            if (ex < created) ex = created + 60;
            if (ex > now_) {
                // Not confirmed yet at "now".
                status = t > now_ - 1800 ? "待执行" : "超时";
                updated = t > now_ - 1800 ? createdText : timeText(now_ - rng_.range(60, 600));
                sTask_->row(++ids_.task, taskNo, e.id, p.id, item.name, shift, planTime, date, status, execAt, op,
                            observe, remark, 0, "", createdText, updated);
                // The row has been written above without operator and time, so the common path
                // must not write it again.
                continue;
            }
            int opIdx = onDuty(dutyRef, wing, shiftIdx, item.role);
            op = nameOf(opIdx);
            observe = item.observations[rng_.below(item.observations.size())];
            if (late) remark = rng_.chance(0.3) ? "超时确认；长者外出检查" : "超时确认";
            status = "已完成";
            execAt = timeText(ex);
            updated = *execAt;
            log(ex, userOf(opIdx), "护理执行记录", "确认", taskNo, "待执行", "已完成：" + observe);
        }
        sTask_->row(++ids_.task, taskNo, e.id, p.id, item.name, shift, planTime, date, status, execAt, op, observe,
                    remark, 0, "", createdText, updated);
    }
    nextTasks_.clear();
    // Tomorrow's tasks are generated in the evening by the nurse on the middle shift.
    Moment gen = within(d, 20 * 60 + 30, 21 * 60 + 30);
    // No tasks are prepared beyond the last day.
    if (d < endDay_) generateTasksFor(d + 1, gen);
}

// ================= vital signs =================

void World::vitalsDay() {
    int d = day_;
    abnormalToday_.clear();
    for (int r : current_) {
        Resident& e = res_[r];
        if (e.where != Where::InHouse || e.admitDay == d) continue;
        int wing = wingOf(r);
        for (int round = 0; round < 2; ++round) {
            Moment m = round == 0 ? within(d, 6 * 60 + 30, 9 * 60) : within(d, 14 * 60 + 30, 17 * 60);
            if (!past(m) || (e.departedAt && m > e.departedAt)) continue;
            int bpS, bpD, hr = static_cast<int>(std::clamp(rng_.normal(76, 8), 55.0, 105.0)), spo2;
            double temp, glucose = 0, weight = 0;
            // The clamps lie inside the limits tested below, 95 to 155 against 90 and 160 here, so
            // an ordinary draw cannot raise an alarm by chance.
            bpS = static_cast<int>(std::clamp(rng_.normal(128, 10), 95.0, 155.0));
            bpD = static_cast<int>(std::clamp(rng_.normal(78, 7), 62.0, 95.0));
            temp = std::round(std::clamp(rng_.normal(36.5, 0.25), 35.8, 37.4) * 10) / 10;
            spo2 = static_cast<int>(std::clamp(rng_.normal(96.5, 1.2), 93.0, 100.0));
            // Zero means not measured. The checks below ask for a value above zero before they
            // report a low one. Weight is taken in the Monday morning round.
            if (e.diabetic && round == 0) glucose = std::round(std::clamp(rng_.normal(6.8, 1.2), 4.0, 11.0) * 10) / 10;
            if (round == 0 && weekday(d) == 0) weight = std::round(rng_.normal(e.weight, 0.4) * 10) / 10;
            if (rng_.chance(kAbnormalVitalRate)) {
                // The weights are relative and need not add up to 1. The two blood sugar cases get
                // zero for residents without diabetes.
                size_t kind = rng_.weighted({0.4, 0.2, 0.15, e.diabetic ? 0.1 : 0.0, 0.1, e.diabetic ? 0.05 : 0.0});
                switch (kind) {
                    case 0:
                        bpS = static_cast<int>(rng_.range(160, 186));
                        bpD = static_cast<int>(rng_.range(85, 106));
                        break;
                    case 1:
                        // Drawn in whole tenths, so the value is 37.6 to 38.8 and above the 37.5
                        // limit in each case.
                        temp = static_cast<double>(rng_.range(376, 388)) / 10;
                        break;
                    case 2:
                        spo2 = static_cast<int>(rng_.range(86, 92));
                        break;
                    case 3:
                        glucose = static_cast<double>(rng_.range(112, 160)) / 10;
                        break;
                    case 4:
                        bpS = static_cast<int>(rng_.range(82, 89));
                        bpD = static_cast<int>(rng_.range(50, 58));
                        break;
                    default:
                        glucose = static_cast<double>(rng_.range(30, 38)) / 10;
                        break;
                }
            }
            // Judged exactly as the program judges a new record (default thresholds 160/100 and 37.5).
            std::string note;
            auto add = [&](const std::string& s) {
                if (!note.empty()) note += "；";
                note += s;
            };
            if (bpS >= 160 || bpD >= 100) add(fmt::format("血压 {}/{} mmHg 超过阈值", bpS, bpD));
            if (bpS > 0 && (bpS < 90 || bpD < 60)) add(fmt::format("血压偏低 {}/{} mmHg", bpS, bpD));
            if (temp > 37.5) add(fmt::format("体温 {:.1f}℃ 超过阈值", temp));
            if (temp > 0 && temp < 35.5) add(fmt::format("体温偏低 {:.1f}℃", temp));
            if (spo2 >= 1 && spo2 <= 92) add(fmt::format("血氧 {}% 低于 93%", spo2));
            if (glucose > 11.1) add(fmt::format("血糖 {:.1f} mmol/L 偏高", glucose));
            if (glucose > 0 && glucose < 3.9) add(fmt::format("血糖 {:.1f} mmol/L 偏低", glucose));
            int abnormal = note.empty() ? 0 : 1;
            // The morning round begins at 06:30, so a reading before 07:00 belongs to the night
            // shift and its operator comes from yesterday's list.
            int shift = round == 0 ? (m < at(d, 7, 0) ? 2 : 0) : (m < at(d, 15, 0) ? 0 : 1);
            int op = onDuty(round == 0 && shift == 2 ? prevDuty_ : duty_, wing, shift, "护士");
            int64_t id = ++ids_.vital;
            std::string no = docNo("TJ", id, 4);
            int handled = 0;
            std::string handleNote;
            std::optional<std::string> handledAt;
            if (abnormal) {
                abnormalToday_.push_back(r);
                Moment h = m + rng_.range(10 * 60, 180 * 60);
                // Twelve percent of the abnormal readings stay unhandled, and on the last day also
                // those whose handling would come after "now".
                if (rng_.chance(0.88) && past(h)) {
                    handled = 1;
                    handleNote = rng_.pick(kHandleNotes);
                    handledAt = timeText(h);
                    int nurse = onDuty(duty_, wing, shift, "护士");
                    log(h, userOf(nurse), "体征与健康", "异常处置", std::to_string(id), "未处理", handleNote);
                }
            }
            std::string mt = timeText(m);
            sVital_->row(id, no, e.id, bpS, bpD, hr, temp, spo2, glucose, weight, mt, abnormal, note, handled,
                         handleNote, handledAt, nameOf(op), mt);
            log(m, userOf(op), "体征与健康", "录入", no, "", note);
        }
    }
}

// ================= dispensing =================

void World::dispensesDay() {
    int d = day_;
    std::string date = dateText(d);
    for (int r : current_) {
        const Resident& e = res_[r];
        if (e.where != Where::InHouse) continue;
        int wing = wingOf(r);
        int group = wings_[wing].group;
        for (int oi : e.orders) {
            const Order& o = orders_[oi];
            // Orders made after 06:00 today miss the morning round and are first dispensed
            // tomorrow.
            if (o.status != "已审核" || o.created > at(d, 6, 0)) continue;
            if (o.minutes.empty() && !rng_.chance(0.3)) continue;
            Moment m = within(d, 6 * 60 + 40, 7 * 60 + 40);
            if (!past(m)) continue;
            // Two different checkers need at least two early nurses in the group; with fewer, the
            // draw is made from the nurses of the whole house.
            const auto& nurses = duty_.group[group][0].size() >= 2 ? duty_.group[group][0] : poolStaff_[Nurse];
            int c1 = nurses[rng_.below(nurses.size())];
            int c2 = nurses[rng_.below(nurses.size())];
            // Both draws can hit the same nurse, and the head nurse then makes the second check.
            if (c2 == c1) c2 = headNurse_;
            int64_t id = ++ids_.dispense;
            std::string no = docNo("BY", id, 4);
            int first = o.minutes.empty() ? 9 * 60 + static_cast<int>(rng_.range(0, 400)) : o.minutes.front();
            Moment given = at(d, 0, first) + rng_.range(0, 15 * 60);
            std::string note = o.psych ? "精神类药品专柜登记" : "";
            int qty = std::max(1, static_cast<int>(o.minutes.size()));
            std::string mt = timeText(m);
            std::string drug = o.drug->drug;
            log(m, userOf(c1), "医嘱与用药", "摆药核对", no, "", e.name + " " + drug + "，双人核对");
            // A dose due after "now" stays in the checked state with no time and no administrator.
            if (past(given) && (!e.departedAt || given < e.departedAt)) {
                sDispense_->row(id, no, o.id, e.id, date, qty, nameOf(c1), nameOf(c2), "已发药", timeText(given),
                                nameOf(c1), note, mt);
                log(given, userOf(c1), "医嘱与用药", "发药", no, "已核对", e.name + " " + drug + " 已发药");
            } else {
                sDispense_->row(id, no, o.id, e.id, date, qty, nameOf(c1), nameOf(c2), "已核对", null, "", note, mt);
            }
        }
    }
}

// ================= meals =================

void World::mealsDay() {
    int d = day_;
    int dietitian = staffAt(Dietitian);
    int du = userOf(dietitian);
    // Menus and meal orders of tomorrow are written in the afternoon (today's on the first day as well).
    auto plan = [&](int x, Moment m) {
        static const char* const types[] = {"早餐", "午餐", "晚餐"};
        const std::vector<const char*>* menus[] = {&kBreakfastMenus, &kLunchMenus, &kDinnerMenus};
        static const char* const notes[] = {"", "糖尿病餐另配杂粮饭", "软食长者菜品打碎", "清真餐单独制作"};
        for (int i = 0; i < 3; ++i) {
            std::string menu = menus[i]->at(rng_.below(menus[i]->size()));
            sMealPlan_->row(++ids_.mealPlan, dateText(x), types[i], menu, notes[rng_.below(4)], timeText(m));
            log(m, du, "膳食管理", "新增食谱", dateText(x), "", std::string(types[i]) + "：" + menu);
            m += 120;
        }
        std::map<std::string, int> count;
        int total = 0;
        for (int r : current_)
            if (res_[r].where == Where::InHouse) {
                ++count[res_[r].diet];
                ++total;
            }
        static const char* const slots[] = {"早餐", "午餐", "晚餐"};
        static const int serve[] = {7 * 60, 11 * 60 + 30, 17 * 60 + 30};
        int supplyStaff = staffAt(Supply);
        for (int i = 0; i < 4; ++i) {
            for (const auto& dk : diets()) {
                // The fourth pass is the snack. It is a single order for everybody, attached to
                // the ordinary diet so that it appears once.
                int qty = i == 3 ? (std::string_view(dk.name) == "普通餐" ? total : 0) : count[dk.name];
                if (qty <= 0) continue;
                int64_t id = ++ids_.mealOrder;
                std::string no = docNo("SS", id, 3);
                std::string content = i == 3   ? std::string(rng_.pick(kSnackContents))
                                      : i == 0 ? std::string(dk.breakfast[0])
                                      : i == 1 ? std::string(dk.lunch[0])
                                               : std::string(dk.dinner[0]);
                int serveMin =
                    i == 3 ? 15 * 60 : (std::string_view(dk.name) == "流食/鼻饲" && i == 0 ? 7 * 60 : serve[i]);
                Moment served = at(x, 0, serveMin) + rng_.range(-600, 300);
                bool fed = std::string_view(dk.name) == "流食/鼻饲";
                // Compared with the end of the history, so an order for tomorrow is written at
                // once in the state it will finally have; no later update is needed.
                const char* status = past(served) ? (fed ? "已执行" : "已配送") : "待配送";
                std::string name = i == 3 ? "加餐" : dk.name;
                const char* mealType = i == 3 ? "加餐" : slots[i];
                sMealOrder_->row(id, no, dateText(x), mealType, name, i == 3 ? "—" : dk.applicable, qty, content,
                                 clockText(serveMin), status, "", timeText(m));
                log(m, du, "膳食管理", "新增配餐", no, "", name + " ×" + std::to_string(qty));
                // The delivery is usually tomorrow, so this line waits in futureLogs_ until that
                // day.
                if (past(served))
                    log(served, userOf(supplyStaff), "膳食管理", "配送", std::to_string(id), "待配送", status);
                m += 40;
            }
        }
    };
    if (d == startDay_) plan(d, at(d, 6, 0));
    // Nothing is planned for the day after the last one.
    if (d < endDay_) plan(d + 1, within(d, 15 * 60, 16 * 60));
    // Food samples of today's meals.
    static const char* const sampleMeals[] = {"早餐", "午餐", "晚餐"};
    static const int sampleAt[] = {7 * 60 + 40, 12 * 60 + 10, 18 * 60 + 10};
    for (int i = 0; i < 3; ++i) {
        Moment m = at(d, 0, sampleAt[i]) + rng_.range(0, 900);
        if (!past(m)) continue;
        std::string batch = "B" + dateDigits(d) + fmt::format("-{:02d}", i + 1);
        sMealSample_->row(++ids_.mealSample, dateText(d), sampleMeals[i], nameOf(dietitian), batch,
                          timeText(m + 48 * 3600), "每样留样 125g，冷藏 48 小时", timeText(m));
        log(m, du, "膳食管理", "留样", batch, "", std::string("留样登记：") + sampleMeals[i]);
    }
}

// ================= activities =================

void World::activitiesDay() {
    int d = day_;
    int social = staffAt(Social);
    // Activities are scheduled three days ahead.
    auto schedule = [&](int x, Moment m) {
        int n = weekday(x) < 5 ? static_cast<int>(rng_.range(2, 4)) : static_cast<int>(rng_.range(1, 2));
        // Scales with the size of the house: 300 beds double the number, and below 150 the factor
        // stays 1.
        n = std::max(1, n * std::max(1, o_.beds / 150));
        for (int i = 0; i < n; ++i) {
            const auto& kinds = activityKinds();
            size_t k = rng_.weighted({0.4, 0.3, 0.22, 0.08});
            const ActivityKind& kind = kinds[k];
            Activity a;
            a.id = ++ids_.activity;
            a.no = docNo("HD", a.id, 4);
            a.name = kind.names[rng_.below(kind.names.size())];
            a.type = kind.type;
            a.place = kind.places[rng_.below(kind.places.size())];
            static const int starts[] = {9 * 60, 9 * 60 + 30, 10 * 60, 14 * 60 + 30, 15 * 60, 15 * 60 + 30};
            a.start = at(x, 0, starts[rng_.below(6)]);
            a.organizer = nameOf(k == 1 ? staffAt(Rehab) : social);
            a.expected = static_cast<int>(rng_.range(6, 30));
            a.created = m;
            bool done = past(a.start + 3600), running = past(a.start) && !done;
            a.status = done ? "已完成" : running ? "进行中" : "待开始";
            std::vector<std::pair<int, int>> joins;
            std::vector<int> pool;
            for (int r : current_)
                if (res_[r].where == Where::InHouse) pool.push_back(r);
            if (!pool.empty() && rng_.chance(0.6)) {
                // The range needs at least four expected guests, and the drawn minimum is six.
                // Names drawn twice are dropped below, so the list may be shorter than want.
                int want = std::min<int>(static_cast<int>(pool.size()), static_cast<int>(rng_.range(4, a.expected)));
                for (int j = 0; j < want; ++j) {
                    int r = pool[rng_.below(pool.size())];
                    bool dup = false;
                    for (auto& pr : joins) dup |= pr.first == r;
                    if (!dup) joins.push_back({r, rng_.chance(0.9) ? 1 : 0});
                }
            }
            int firstName = joins.empty() ? (pool.empty() ? -1 : pool[0]) : joins[0].first;
            a.elders = firstName >= 0 ? res_[firstName].name + "等" : "—";
            if (done || running) {
                // Without registrations there is nothing to count, so the attendance is set to 75
                // to 100 percent of the expected number.
                if (joins.empty()) a.actual = std::max(1, static_cast<int>(a.expected * (0.75 + 0.25 * rng_.real())));
            }
            log(m, userOf(social), "活动与回访", "新增活动", a.no, "", a.name);
            // The activity is appended further down, so the current size is the index it will get.
            // Only activities that end before "now" keep their list.
            if (!joins.empty() && done) activityJoins_.insert({x, {static_cast<int>(activities_.size()), joins}});
            // Without registrations the organiser closes it by an edit that sets the status and the count.
            if (joins.empty() && done)
                log(a.start + 3900, userOf(social), "活动与回访", "修改活动", std::to_string(a.id), "", "更新活动信息");
            activities_.push_back(std::move(a));
            m += 300;
        }
    };
    // The first day fills days 0 to 2; from then on each day adds the one three days ahead.
    if (d == startDay_)
        for (int x = d; x < d + 3; ++x) schedule(x, within(d, 8 * 60 + 30, 9 * 60));
    if (Moment sm = within(d, 11 * 60, 12 * 60); past(sm)) schedule(d + 3, sm);
    // Today's activities: participation and closing.
    auto range = activityJoins_.equal_range(d);
    for (auto it = range.first; it != range.second; ++it) {
        Activity& a = activities_[it->second.first];
        int attended = 0;
        Moment m = a.start + 3600 + rng_.range(0, 1800);
        for (auto [r, att] : it->second.second) {
            // Someone who registered but has left or is away by now counts as absent, whatever was
            // drawn at registration.
            bool here = res_[r].where == Where::InHouse;
            int reallyAttended = here ? att : 0;
            sJoin_->row(++ids_.join, a.id, res_[r].id, reallyAttended,
                        reallyAttended ? "" : (here ? rng_.pick(kAbsenceReasons) : "外出就医"),
                        reallyAttended && rng_.chance(0.1) ? "情绪平稳" : "", timeText(m));
            log(m, userOf(social), "活动与回访", "活动登记", std::to_string(a.id), "", "登记长者参与");
            attended += reallyAttended;
            m += 20;
        }
        // Replaces the planned figure with the number of residents who really came.
        a.actual = attended;
        log(m, userOf(social), "活动与回访", "修改活动", std::to_string(a.id), "", "更新活动信息");
    }
    activityJoins_.erase(range.first, range.second);
}

// ================= families =================

void World::visitsDay() {
    int d = day_;
    int social = staffAt(Social);
    Ymd c = civilFromDays(d);
    for (int r : current_) {
        Resident& e = res_[r];
        if (e.contacts.empty() || e.admitDay == d) continue;
        bool here = e.where == Where::InHouse;
        auto reg = [&](const Contact& ct, const char* type, Moment in, std::optional<Moment> out, const char* status,
                       int op, std::string note) {
            int64_t id = ++ids_.visit;
            std::string no = docNo("JJ", id, 4);
            // A visit is written once. If its end lies before "now" it gets the leaving time, the
            // final status and a second log line; otherwise it stays open.
            bool left = out && past(*out);
            sVisit_->row(id, no, e.id, ct.name, ct.relation, ct.phone, type, timeText(in), left ? timeText(*out) : "",
                         left ? "已离院" : status, nameOf(op), note, timeText(in));
            log(in, userOf(op), "家属与回访", "登记", no, "", std::string(type) + "：" + ct.name);
            if (left) log(*out, userOf(op), "家属与回访", "修改", std::to_string(id), "", "更新家属/探视记录");
        };
        if (here && rng_.chance(1.0 / 9)) {
            const Contact& ct = e.contacts[rng_.below(e.contacts.size())];
            Moment in = within(d, 9 * 60 + 30, 17 * 60);
            if (past(in)) {
                int op = onDuty(duty_, wingOf(r), in < at(d, 15, 0) ? 0 : 1, "护理员");
                reg(ct, "探视", in, in + rng_.range(30 * 60, 150 * 60), "已登记", op, rng_.pick(kVisitNotes));
            }
        }
        if (here && rng_.chance(1.0 / 18)) {
            const Contact& ct = e.contacts[0];
            Moment in = within(d, 10 * 60, 20 * 60);
            if (past(in))
                reg(ct, "视频通话", in, std::nullopt, "已登记", social, "");
            else if (d == endDay_) {
                int64_t id = ++ids_.visit;
                // A call planned for later today was entered between 10 minutes and about 5.5
                // hours before "now", so its log line is not dropped.
                Moment at0 = now_ - rng_.range(600, 20000);
                sVisit_->row(id, docNo("JJ", id, 4), e.id, ct.name, ct.relation, ct.phone, "视频通话", timeText(in), "",
                             "待进行", "", "", timeText(at0));
                log(at0, userOf(social), "家属与回访", "登记", docNo("JJ", id, 4), "", "视频通话：" + ct.name);
            }
        }
        if (here && rng_.chance(1.0 / 150)) {
            Moment in = within(d, 9 * 60, 11 * 60);
            if (past(in))
                reg(e.contacts[0], "外出", in, in + rng_.range(2 * 3600, 7 * 3600), "已登记", headNurse_,
                    "家属陪同外出");
        }
        // On the third of the month the report goes out for residents on leave or in hospital as
        // well. It covers the previous month, so January reports on month 12.
        if (c.d == 3 && e.where != Where::Out) {
            Moment in = within(d, 9 * 60, 10 * 60);
            if (past(in)) {
                int64_t id = ++ids_.visit;
                std::string no = docNo("JJ", id, 4);
                sVisit_->row(id, no, e.id, e.contacts[0].name, e.contacts[0].relation, e.contacts[0].phone, "月报推送",
                             timeText(in), "", rng_.chance(0.8) ? "已阅读" : "已告知", nameOf(social),
                             fmt::format("{} 月护理月报", c.m == 1 ? 12 : c.m - 1), timeText(in));
                log(in, userOf(social), "家属与回访", "登记", no, "", "月报推送：" + e.contacts[0].name);
            }
        }
        // 91 days make a quarter, so about 70 percent of the residents are asked in each.
        if (here && rng_.chance(0.7 / 91)) {
            Moment m = within(d, 10 * 60, 16 * 60);
            if (past(m)) {
                int score = std::clamp(static_cast<int>(rng_.normal(91, 6)), 60, 100);
                int64_t id = ++ids_.satisfaction;
                // Month 8 gives (8 - 1) / 3 + 1 = 3, the third quarter.
                std::string quarter = fmt::format("{}Q{}", c.y, (c.m - 1) / 3 + 1);
                sSatisfaction_->row(id, e.id, quarter, score, rng_.pick(kFeedback), nameOf(social), dateText(d),
                                    timeText(m));
                log(m, userOf(social), "家属与回访", "满意度登记", std::to_string(id), "", fmt::format("{} 分", score));
            }
        }
    }
}

// ================= incidents =================

void World::incidentsDay() {
    int d = day_;
    for (int r : current_) {
        Resident& e = res_[r];
        if (e.where != Where::InHouse) continue;
        // The risk grows with the care level: 0.3 / 500 a day at level 0 and 0.9 / 500 at level 4,
        // or about one incident in 556 days.
        if (!rng_.chance((0.3 + 0.15 * e.level) / 500)) continue;
        Moment m = within(d, 0, 24 * 60);
        if (!past(m)) continue;
        const auto& kinds = incidentKinds();
        std::vector<double> w;
        for (const auto& k : kinds) w.push_back(k.share);
        const IncidentKind& k = kinds[rng_.weighted(w)];
        static const char* const levels[] = {"Ⅰ级", "Ⅱ级", "Ⅲ级", "Ⅳ级"};
        const char* level = levels[rng_.weighted({0.03, 0.22, 0.47, 0.28})];
        // Compares pointers, which works because level is an element of the same array.
        bool serious = level == levels[0] || level == levels[1];
        int64_t id = ++ids_.incident;
        std::string no = docNo("SJ", id, 4);
        std::string place = k.places[rng_.below(k.places.size())];
        // The placeholder is six characters long and is replaced by the number of the resident's
        // own room.
        if (auto pos = place.find("{room}"); pos != std::string::npos) place.replace(pos, 6, roomNo(r));
        std::string desc = k.descriptions[rng_.below(k.descriptions.size())];
        int shift = m < at(d, 7, 0) || m >= at(d, 23, 0) ? 2 : m < at(d, 15, 0) ? 0 : 1;
        int reporter = onDuty(shift == 2 && m < at(d, 7, 0) ? prevDuty_ : duty_, wingOf(r), shift, "护士");
        std::string status = "待处理", handler, notifiedAt, receiver;
        std::optional<std::string> closedAt;
        Moment updated = m;
        log(m + 600, userOf(reporter), "安全与事件", "上报", no, "", std::string(level) + " " + k.type);
        if (serious || rng_.chance(0.4)) {
            // Serious incidents are always followed by a notice to the family; 4 percent of those
            // come later than 24 hours, the others within 20.
            Moment n = serious && rng_.chance(0.04) ? m + rng_.range(25 * 3600, 48 * 3600)
                                                    : m + rng_.range(30 * 60, 20 * 3600);
            if (past(n) && !e.contacts.empty()) {
                notifiedAt = timeText(n);
                receiver = e.contacts[0].name;
                updated = n;
                if (rng_.chance(0.5)) desc += "；告知记录：已电话告知家属，家属表示理解";
                log(n, userOf(headNurse_), "安全与事件", "家属告知", std::to_string(id), "未告知",
                    "已告知 " + receiver);
                int64_t vid = ++ids_.visit;
                sVisit_->row(vid, docNo("JJ", vid, 4), e.id, e.contacts[0].name, e.contacts[0].relation,
                             e.contacts[0].phone, "事件告知", timeText(n), "", "已告知", nameOf(headNurse_), no,
                             timeText(n));
                log(n + 60, userOf(headNurse_), "家属与回访", "登记", docNo("JJ", vid, 4), "",
                    "事件告知：" + e.contacts[0].name);
            }
        }
        // The analysis follows 4 to 72 hours after the incident and the closure 2 to 20 days after
        // the analysis. Closure is nested inside, so an incident cannot be closed without
        // measures.
        Moment a = m + rng_.range(4 * 3600, 72 * 3600);
        if (past(a)) {
            std::string owner = nameOf(headNurse_);
            Moment c = a + rng_.range(2 * 86400, 20 * 86400);
            bool closed = past(c);
            std::string closeNote = rng_.chance(0.7) ? rng_.pick(kCloseNotes) : "";
            sAction_->row(++ids_.action, id, k.causes[rng_.below(k.causes.size())],
                          k.measures[rng_.below(k.measures.size())], owner,
                          dateText(dayOf(a) + static_cast<int>(rng_.range(3, 14))),
                          closed ? std::optional<std::string>(timeText(c)) : std::nullopt,
                          closed ? nameOf(director_) : "", timeText(a));
            log(a, userOf(headNurse_), "安全与事件", "原因分析", std::to_string(id), "", "整改责任人：" + owner);
            status = "整改中";
            handler = owner;
            updated = a;
            if (closed) {
                status = "已闭环";
                closedAt = timeText(c);
                if (!closeNote.empty()) desc += "；告知记录：" + closeNote;
                updated = c;
                log(c, adminUser_, "安全与事件", "闭环", std::to_string(id), "整改中", "验证闭环：" + closeNote);
            }
        }
        // Written last because status, handler and the description are still being changed above.
        // The action and visit rows already use its id and number, which come from the counters.
        sIncident_->row(id, no, k.type, level, e.id, timeText(m), place, desc, status, nameOf(reporter), handler,
                        notifiedAt, receiver, closedAt, timeText(m + 600), timeText(updated));
    }
}

// ================= money =================

void World::billingDay() {
    int d = day_;
    Ymd c = civilFromDays(d);
    int fin = staffAt(Finance);
    if (c.d == 1) {
        Moment m = within(d, 9 * 60, 9 * 60 + 30);
        if (past(m)) {
            std::string period = monthText(d);
            int created = 0;
            static const int64_t careFee[] = {90000, 150000, 180000, 240000, 320000};
            for (int r : current_) {
                Resident& e = res_[r];
                // Someone who is on leave or in hospital on this day gets no bill for the month.
                if (e.where != Where::InHouse || e.isDeleted) continue;
                Bill b;
                b.id = ++ids_.bill;
                b.no = docNo("SF", b.id, 4);
                b.resident = r;
                b.period = period;
                b.bed = e.bed >= 0 ? rooms_[beds_[e.bed].room].fee : 0;
                b.care = careFee[e.level];
                b.meal = 60000;
                // Level 2 in a room at 120000 gives 120000 + 180000 + 60000 = 360000 fen.
                b.total = b.bed + b.care + b.meal;
                b.created = b.updated = m + created;
                bills_.push_back(std::move(b));
                int bi = static_cast<int>(bills_.size()) - 1;
                e.bills.push_back(bi);
                ++created;
                // Decides how the bill is paid: 85 percent in full, 8 percent in two parts, 4
                // percent only half, and 3 percent not at all. Unpaid remainders stay open until
                // the deposit settles them at discharge.
                double x = rng_.real();
                int64_t total = bills_[bi].total;
                auto schedule = [&](int afterDays, int64_t amount) {
                    int pd = d + afterDays;
                    payments_.insert({pd, {bi, amount, within(pd, 9 * 60, 17 * 60)}});
                };
                if (x < 0.85)
                    schedule(static_cast<int>(rng_.range(1, 15)), total);
                else if (x < 0.93) {
                    // The second instalment is the difference, so rounding in the first cannot
                    // leave a remainder: 360000 at 40 percent gives 144000 and 216000.
                    int64_t first = total / 100 * rng_.range(40, 60);
                    schedule(static_cast<int>(rng_.range(1, 10)), first);
                    schedule(static_cast<int>(rng_.range(12, 40)), total - first);
                } else if (x < 0.97) {
                    schedule(static_cast<int>(rng_.range(3, 15)), total / 2);
                }
            }
            log(m + created + 5, userOf(fin), "收费与结算", "生成账单", period, "",
                fmt::format("新生成 {} 户，跳过 0 户", created));
        }
    }
    auto range = payments_.equal_range(d);
    static const char* const methods[] = {"微信", "支付宝", "银行转账", "现金"};
    for (auto it = range.first; it != range.second; ++it) {
        const PendingPayment& p = it->second;
        Bill& b = bills_[p.bill];
        int64_t due = b.total - b.paid;
        // A discharge may have settled the bill from the deposit in the meantime; the planned
        // instalment is then dropped.
        if (due <= 0 || !past(p.t)) continue;
        int64_t amount = std::min(due, p.amount);
        const char* method = methods[rng_.weighted({0.4, 0.2, 0.3, 0.1})];
        // The first payment uses the bill number alone, a second one adds "-2", which keeps the
        // vouchers of one bill apart.
        std::string voucher = "PZ" + b.no + (b.payments ? "-" + std::to_string(b.payments + 1) : "");
        sPayment_->row(++ids_.payment, b.id, amount, timeText(p.t), method, voucher, nameOf(fin), timeText(p.t));
        int64_t before = b.paid;
        b.paid += amount;
        ++b.payments;
        b.status = b.paid < b.total ? "部分收" : "已收";
        b.updated = p.t;
        log(p.t, userOf(fin), "收费与结算", "收款", b.no, "已收 " + yuan(before),
            fmt::format("本次 {}，累计 {}，状态 {}", yuan(amount), yuan(b.paid), b.status));
        if (b.paid >= b.total) {
            // Open bills are what discharge charges to the deposit, so a paid one has to leave the
            // list.
            auto& v = res_[b.resident].bills;
            v.erase(std::remove(v.begin(), v.end(), p.bill), v.end());
        }
    }
    payments_.erase(range.first, range.second);
}

// ================= supplies =================

void World::suppliesDay() {
    int d = day_;
    int keeper = staffAt(Supply);
    int ku = userOf(keeper);
    int residents = 0;
    for (int r : current_) residents += res_[r].where == Where::InHouse;
    auto flow = [&](SupplyItem& it, const char* type, int64_t qty, Moment m, std::string note, std::string batch,
                    std::string expire) {
        int64_t before = it.qty;
        // Quantities are passed as positive numbers; the type decides the sign, and anything but a
        // receipt reduces the stock.
        it.qty += std::string_view(type) == "入库" ? qty : -qty;
        it.updated = m;
        sFlow_->row(++ids_.flow, it.id, type, qty, batch, expire, nameOf(keeper), note, timeText(m));
        log(m, ku, "物资与后勤", type, it.code, std::to_string(before), fmt::format("{}（{}）", it.qty, note));
    };
    for (auto& it : supplies_) {
        const SupplyRow& s = *it.row;
        // perDay is the use per 100 residents: 5 with 80 in the house gives 4.
        double want = s.perDay * residents / 100.0;
        // Adding a fraction before cutting off rounds at random in proportion: a need of 0.3
        // becomes 1 on about 30 percent of days, so small uses are not lost.
        int64_t qty = static_cast<int64_t>(want + rng_.real());
        if (qty > 0 && weekday(d) < 6) {
            Moment m = within(d, 9 * 60, 16 * 60);
            // An issue larger than the stock is skipped, so the quantity does not go below zero.
            if (past(m) && qty <= it.qty) {
                std::string note = std::string_view(s.category) == "食材"
                                       ? "食堂领用"
                                       : wings_[rng_.below(wings_.size())].label + " 领用";
                flow(it, "出库", qty, m, note, "", "");
            }
        }
        // Orders at 110 percent of the safety stock, before the limit is reached. The delivery
        // takes 2 to 9 days, and a pending one blocks a second order.
        if (it.qty < s.safeQty * 1.1 && it.reorderDay < 0) it.reorderDay = d + static_cast<int>(rng_.range(2, 9));
        if (it.reorderDay == d) {
            Moment m = within(d, 9 * 60, 11 * 60);
            if (past(m)) {
                int64_t qty2 = static_cast<int64_t>(s.safeQty * (0.8 + rng_.real()));
                flow(it, "入库", std::max<int64_t>(1, qty2), m, "采购入库", "B" + dateDigits(d) + it.code.substr(3),
                     dateText(d + static_cast<int>(rng_.range(180, 720))));
                it.reorderDay = -1;
            }
        }
        if (rng_.chance(1.0 / 120) && it.qty > 0) {
            Moment m = within(d, 14 * 60, 17 * 60);
            if (past(m))
                flow(it, "报损", std::min<int64_t>(it.qty, rng_.range(1, 3)), m,
                     rng_.chance(0.5) ? "过期报损" : "破损报损", "", "");
        }
    }
}

// ================= handovers and backups =================

void World::handoversDay() {
    int d = day_;
    // Indexed by shift. The night shift that ends at 07:00 today began yesterday, so its operator
    // comes from prevDuty_.
    static const int ends[] = {15 * 60, 23 * 60, 7 * 60};
    for (size_t w = 0; w < wings_.size(); ++w) {
        for (int sh = 0; sh < 3; ++sh) {
            Moment m = at(d, 0, ends[sh]) + rng_.range(-900, 600);
            if (!past(m)) continue;
            const Duty& dd = sh == 2 ? prevDuty_ : duty_;
            int op = onDuty(dd, static_cast<int>(w), sh, "护理员");
            // Collects names until the text reaches 40 bytes, not characters. The length is tested
            // before a name is added, so the last one may go beyond it.
            std::string key;
            for (int r : abnormalToday_)
                if (wingOf(r) == static_cast<int>(w) && key.size() < 40) {
                    if (!key.empty()) key += "、";
                    key += res_[r].name;
                }
            sHandover_->row(++ids_.handover, kShifts[sh], wings_[w].label, timeText(m), key,
                            rng_.pick(kHandoverPending), rng_.pick(kHandoverStock), nameOf(op), timeText(m));
            log(m, userOf(op), "护理执行记录", "交接班", kShifts[sh], "", "提交交接班记录");
        }
    }
}

void World::backupsDay() {
    int d = day_;
    if (weekday(d) != 6) return;
    Moment m = within(d, 17 * 60, 18 * 60);
    if (!past(m)) return;
    // The file size is an estimate from the number of event rows so far, so the listed backups
    // grow with the history.
    int64_t rows = ids_.task + ids_.log + ids_.vital + ids_.dispense + ids_.schedule + ids_.attendance + ids_.visit;
    int64_t size = 400000 + rows * 230;
    std::string name = "hearthwell-" + dateDigits(d) + "-" + timeText(m).substr(11, 2) + timeText(m).substr(14, 2) +
                       timeText(m).substr(17, 2) + ".db";
    std::string sha;
    // Four 64-bit draws make the 64 hex digits that a SHA-256 text has; no file is read for it.
    for (int i = 0; i < 4; ++i) sha += fmt::format("{:016x}", rng_.next());
    sBackup_->row(++ids_.backup, "/home/hearthwell/.config/Hearthwell/backups/" + name, size, sha, timeText(m));
    log(m, adminUser_, "数据备份", "备份", name, "",
        fmt::format("大小 {:.2f} MB", static_cast<double>(size) / 1048576.0));
}

// ================= the run =================

void World::run() {
    buildRooms();
    buildStaff();
    // The staff were entered while day_ was still 0, so their log lines went to futureLogs_; the
    // flush of the first day picks them up.
    day_ = startDay_;
    db_.begin();
    buildCatalogue();
    // Admissions below draw the reviewing nurse from duty_, which rosterDay fills only later.
    computeDuty(startDay_, duty_);
    // The residents living in the house when it started using the program are entered on its first day.
    Moment m = at(startDay_, 9, 0);
    for (size_t b = 0; b < beds_.size(); ++b)
        if (rng_.chance(0.9)) {
            admit(static_cast<int>(b), startDay_, m, true);
            m += rng_.range(60, 180);
        }
    db_.commit();

    int lastPercent = -1;
    for (day_ = startDay_; day_ <= endDay_; ++day_) {
        // One transaction per day: the rows of a day are committed together, and SQLite does not
        // have to sync for each batch.
        db_.begin();
        // The order of the steps is part of the logic. Staff changes come before the duty lists,
        // duty before whatever draws an operator, moves before the tasks and readings of the
        // residents, readings before handovers, and the log comes last, when the events of the day
        // are known.
        staffDay();
        rosterDay();
        residentsDay();
        tasksDay();
        vitalsDay();
        dispensesDay();
        mealsDay();
        activitiesDay();
        visitsDay();
        incidentsDay();
        billingDay();
        suppliesDay();
        handoversDay();
        backupsDay();
        flushLogs();
        db_.commit();
        int percent = static_cast<int>(100.0 * (day_ - startDay_ + 1) / (endDay_ - startDay_ + 1));
        // Prints when the tens digit changes. -1 / 10 is 0 in integer division, so the first line
        // appears at 10 percent or above.
        if (!o_.quiet && percent / 10 != lastPercent / 10) {
            std::fprintf(stderr, "  %3d%%  %s  care tasks %lld\n", percent, dateText(day_).c_str(),
                         static_cast<long long>(ids_.task));
            lastPercent = percent;
        }
    }
    // The loop leaves day_ one past the end.
    day_ = endDay_;
    db_.begin();
    finish();
    db_.commit();
}

// Writes the registers whose rows changed during the history, now in their final state, so the run
// needs no UPDATE statements. The local statements flush and wait when they are destroyed at the
// end of the method, before run queues the COMMIT.
void World::finish() {
    Stmt room(db_,
              "INSERT INTO room(id,room_no,building,floor,room_type,monthly_fee,status,note,created_at,updated_at) "
              "VALUES(?,?,?,?,?,?,'正常','',?,?)");
    for (const auto& r : rooms_)
        room.row(r.id, r.no, r.building, r.floor, r.type, r.fee, timeText(r.created), timeText(r.created));
    Stmt bed(db_,
             "INSERT INTO bed(id,room_id,bed_no,status,elder_id,assign_date,note,created_at,updated_at) "
             "VALUES(?,?,?,?,?,?,?,?,?)");
    // A free bed is stored with resident id 0.
    for (const auto& b : beds_)
        bed.row(b.id, rooms_[b.room].id, b.label, b.status, b.occupant >= 0 ? res_[b.occupant].id : 0, b.assignDate,
                b.note, timeText(b.created), timeText(b.updated));
    Stmt elder(db_,
               "INSERT INTO elder(id,elder_no,name,gender,birth_date,id_card,room_id,bed_id,care_level,status,"
               "admit_date,contract_end,deposit,diseases,allergy,diet_type,diet_taboo,note,is_deleted,created_at,"
               "updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& e : res_)
        elder.row(e.id, e.no, e.name, e.gender, e.birth, e.idCard, e.roomId, e.bedId, kLevels[e.level], e.statusText,
                  e.admit, e.contractEnd, e.deposit, e.diseases, e.allergy, e.diet, e.dietTaboo, e.note, e.isDeleted,
                  timeText(e.created), timeText(e.updated));
    Stmt dep(db_,
             "INSERT INTO deposit(id,elder_id,amount_in,amount_out,balance,refund_at,note,updated_at) "
             "VALUES(?,?,?,?,?,?,?,?)");
    for (const auto& d : deposits_)
        dep.row(d.id, d.elder, d.in, d.out, d.balance, d.refundAt, d.note, timeText(d.updated));
    Stmt plan(db_,
              "INSERT INTO care_plan(id,plan_no,elder_id,level,items,effective_from,maker,status,next_review,version,"
              "note,created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& p : plans_)
        plan.row(p.id, p.no, res_[p.resident].id, p.level, p.items, p.effectiveFrom, p.maker, p.status, p.nextReview,
                 p.version, p.note, timeText(p.created), timeText(p.updated));
    Stmt order(db_,
               "INSERT INTO doctor_order(id,order_no,elder_id,drug,dose,route,time_points,order_type,start_date,"
               "end_date,status,doctor,nurse,co_signer,is_psych,note,created_at,updated_at) "
               "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The drug texts come from the catalogue row the order points to, so the order itself carries
    // only what is specific to the resident.
    for (auto& o : orders_) {
        order.row(o.id, o.no, res_[o.resident].id, o.drug->drug, o.drug->dose, o.drug->route, o.drug->times, o.type,
                  o.start, o.end, o.status, o.doctor, o.nurse, o.coSigner, o.psych, o.note, timeText(o.created),
                  timeText(o.updated));
    }
    Stmt bill(db_,
              "INSERT INTO bill(id,bill_no,elder_id,period,bed_fee,care_fee,meal_fee,medical_fee,other_fee,total,"
              "paid_amount,status,note,created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& b : bills_)
        bill.row(b.id, b.no, res_[b.resident].id, b.period, b.bed, b.care, b.meal, b.medical, b.other, b.total, b.paid,
                 b.status, b.note, timeText(b.created), timeText(b.updated));
    Stmt act(db_,
             "INSERT INTO activity(id,activity_no,name,type,place,start_at,organizer,expected,actual,elders,status,"
             "note,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& a : activities_)
        act.row(a.id, a.no, a.name, a.type, a.place, timeText(a.start), a.organizer, a.expected, a.actual, a.elders,
                a.status, a.note, timeText(a.created));
    Stmt staff(db_,
               "INSERT INTO staff(id,staff_no,name,post,floor,shift,licence_type,licence_expire,attendance_days,phone,"
               "status,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    for (auto& s : staff_) {
        // Certificates get renewed; at the end a few have lapsed or are about to.
        if (!s.licence.empty()) {
            double x = rng_.real();
            // Dates are spread around the end of the history: 5 percent lapsed within the last 120
            // days, 5 percent run out within 60 days, and the rest are valid for 61 to 1500 more.
            int exp = x < 0.05  ? endDay_ - static_cast<int>(rng_.range(1, 120))
                      : x < 0.1 ? endDay_ + static_cast<int>(rng_.range(0, 60))
                                : endDay_ + static_cast<int>(rng_.range(61, 1500));
            s.licenceExpire = dateText(exp);
        }
        staff.row(s.id, s.no, s.name, kPostText[s.pool], s.floor, s.shift, s.licence, s.licenceExpire, s.attendance,
                  s.phone, s.status, timeText(s.created));
    }
    Stmt user(db_,
              "INSERT INTO sys_user(id,username,password_hash,name,role,floor,elder_id,status,last_login_at,"
              "created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& u : users_)
        user.row(u.id, u.username, *u.hash, u.name, u.role, u.floor, u.elderId, u.status, u.lastLogin,
                 timeText(u.created), timeText(u.updated));
    Stmt sup(db_,
             "INSERT INTO supply(id,code,name,category,unit,spec,qty,safe_qty,price,supplier,status,created_at,"
             "updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& s : supplies_)
        sup.row(s.id, s.code, s.row->name, s.row->category, s.row->unit, s.row->spec, s.qty, s.row->safeQty,
                s.row->price, s.row->supplier, s.qty < s.row->safeQty ? "低于安全库存" : "正常", timeText(s.created),
                timeText(s.updated));
}

}  // namespace

// Builds the World on the stack, so its statements are flushed and finished before this returns.
// The sink must be open and its tables must exist, since nothing here creates them.
void generate(Sink& db, const Options& opt) {
    World w(db, opt);
    w.run();
}

}  // namespace hwgen
