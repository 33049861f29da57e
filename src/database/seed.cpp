/*
 * Fills an empty database with a coherent set of demonstration records for a care home: roles,
 * accounts, settings, rooms, residents and everything recorded about them. Constant tables hold
 * the rows, and a Seeder writes them step by step on one connection, so a failure leaves nothing
 * behind. Rows refer to each other by readable numbers such as "LR-0001", which the Seeder turns
 * into row ids through maps filled by earlier steps; the order of the steps therefore matters.
 * Most dates are day offsets from a single clock reading, so the records look current whenever
 * seeding runs. A database that already has an account is left untouched.
 */
#include "database/seed.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "crypto/crypto.h"
#include "util/clock.h"
#include "util/idcard.h"

namespace hw::db {
namespace {

using hw::db::Args;
using hw::db::Conn;
using hw::db::Value;
namespace chr = std::chrono;

// ---- people of the demonstration records (each keeps one name everywhere) ----
constexpr const char* kDirector = "周院长";
// These names appear in accounts as well as in the records people sign, so a change belongs here
// and not in a single table.
constexpr const char* kHeadNurse = "林护长";
constexpr const char* kSocialWorker = "许社工";
constexpr const char* kAccountant = "何会计";
constexpr const char* kStorekeeper = "邵库管";
constexpr const char* kAuditor = "顾立行";
// Staff YG-001 … YG-008.
constexpr const char* kStaff1 = "唐桂芳";  // caregiver, 3 楼东区
constexpr const char* kStaff2 = "苏晓丽";  // nurse
constexpr const char* kStaff3 = "高婷婷";  // nurse
constexpr const char* kStaff4 = "蒋春梅";  // caregiver, night shift
constexpr const char* kStaff5 = "孙建国";  // doctor
constexpr const char* kStaff6 = "郑浩然";  // rehabilitation therapist
constexpr const char* kStaff7 = "吴美玲";  // dietitian
constexpr const char* kStaff8 = "钱永福";  // gate keeper
// Contacts of residents, also the visitors of the visit records.
constexpr const char* kDaughter1 = "马丽华";  // LR-0001
constexpr const char* kSon2 = "李建军";       // LR-0002
constexpr const char* kDaughter4 = "刘晓燕";  // LR-0004
constexpr const char* kNephew7 = "黄志伟";    // LR-0007
// Each number belongs to the contact with the same digit in its name and is used in both the
// contact and the visit tables.
constexpr const char* kPhone1 = "13905710101";
constexpr const char* kPhone2 = "13857120202";
constexpr const char* kPhone4 = "13706530303";
constexpr const char* kPhone7 = "13967140404";

// Identity numbers: fixed prefix, the age as two digits, fixed part, check character.
constexpr std::string_view kIdPrefix = "33010619";
// The prefix has 8 characters, the age 2 and this part 7: 17 in all, to which idCard adds the
// check character as the 18th.
constexpr std::string_view kIdMiddle = "0612031";

// ---- the clock: one reading, all dates relative to it ----
struct Clock {
    // A day without a time of day. It is read once for the whole run, so records written on either
    // side of midnight still agree on what today is.
    chr::local_days today;

    // Zero padding gives every date the same width, so the stored text sorts in date order.
    static std::string text(chr::local_days d) {
        chr::year_month_day ymd{d};
        return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                           static_cast<unsigned>(ymd.day()));
    }
    // today moved by n calendar days, "YYYY-MM-DD".
    std::string date(int n = 0) const { return text(today + chr::days{n}); }
    // that day at "HH:MM", as "YYYY-MM-DD HH:MM:00".
    std::string at(int n, std::string_view hhmm) const { return fmt::format("{} {}:00", date(n), hhmm); }
    // The first seven characters of "YYYY-MM-DD", for example "2026-12" from "2026-12-10"; bills
    // use it as their period.
    std::string month() const { return date(0).substr(0, 7); }
    // today moved back by whole years; 29 February falls back to the 28th in a common year.
    std::string yearsBack(int years) const {
        // The subtraction works on the calendar fields and not on a number of days, so the result
        // keeps today's month and day. Used as a birth date, it makes the resident exactly the
        // given age today, whatever day seeding runs.
        chr::year_month_day ymd{today};
        chr::year_month_day back{ymd.year() - chr::years{years}, ymd.month(), ymd.day()};
        // Only 29 February can become an invalid date here: 2024-02-29 moved back one year gives
        // 2023-02-29, which is replaced by the last day of that month, 2023-02-28. Converting an
        // invalid date to local_days would not give a usable birthday.
        if (!back.ok()) back = chr::year_month_day_last{back.year(), chr::month_day_last{back.month()}};
        return text(chr::local_days{back});
    }
};

// Rebuilds the local wall-clock time from its calendar fields. std::tm counts years from 1900 and
// months from 0, hence the two corrections.
chr::local_seconds clockNow() {
    std::tm tm = util::localNow();
    chr::local_days day{chr::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
    return day + chr::hours{tm.tm_hour} + chr::minutes{tm.tm_min} + chr::seconds{tm.tm_sec};
}

// For age 82 the first 17 characters are "33010619" + "82" + "0612031". The number depends on the
// age alone, so two residents of the same age would share it; the ages in kElders are all
// different. An age of 100 or more would make the number one character too long.
std::string idCard(int age) {
    std::string id = fmt::format("{}{:02d}{}", kIdPrefix, age, kIdMiddle);
    // The check character is computed from the 17 characters before it, so it has to be appended
    // last.
    id += util::idCardCheckChar(id);
    return id;
}

// The initial password: the environment variable of the same name at first start, else the build's.
std::string initialPassword(const char* name, const char* built) {
    // A variable that is set but empty counts as not set, so an empty value cannot produce an
    // empty password.
    const char* env = std::getenv(name);
    return env && *env ? std::string(env) : std::string(built);
}

// ---- the rows ----

constexpr InitialRole kRoles[] = {
    {"admin", "院长/管理员", "*"},
    {"nurse_head", "护理部主任", "elders,beds,care,carelog,med,vital,incident,staff,family,report,meal,activity"},
    {"nurse", "护士", "elders,care,carelog,med,vital,incident"},
    {"caregiver", "护理员", "elders,carelog,vital"},
    {"doctor", "医生", "elders,med,vital,incident"},
    {"rehab", "康复师", "elders,care,activity"},
    {"dietitian", "营养师/食堂", "meal"},
    {"social", "社工/活动专员", "activity,family"},
    {"finance", "财务收费", "fee,report"},
    {"supply", "后勤物资", "supply,meal"},
    {"family", "家属（只读）", "elders,fee"},
    {"audit", "外聘审计（只读）", "report,log"},
};

// elderId is the row id of the resident the account is bound to, with 0 for no resident. floor is
// empty for accounts without a floor of their own.
struct AccountRow {
    const char *username, *role, *floor;
    int elderId;
    const char *status, *name;
};
// The family account is bound to resident id 1: the residents go into an empty table, so
// "LR-0001" gets id 1.
const std::string kFamilyName = std::string(kDaughter1) + "（家属）";
// This table is not constexpr because one row points into kFamilyName, a string built at start-up.
// That string must stay defined above the table in this file, since initialisation follows the
// order of definition, and must not be changed later or the pointer could dangle.
const AccountRow kAccounts[] = {
    {"admin", "admin", "", 0, "启用", kDirector},
    {"nurse_head", "nurse_head", "", 0, "启用", kHeadNurse},
    {"nurse", "nurse", "", 0, "启用", kStaff2},
    {"caregiver", "caregiver", "3 楼东区", 0, "启用", kStaff1},
    {"doctor", "doctor", "", 0, "启用", kStaff5},
    {"rehab", "rehab", "", 0, "启用", kStaff6},
    {"dietitian", "dietitian", "", 0, "启用", kStaff7},
    {"social", "social", "", 0, "启用", kSocialWorker},
    {"finance", "finance", "", 0, "启用", kAccountant},
    {"supply", "supply", "", 0, "启用", kStorekeeper},
    {"family_md001", "family", "", 1, "启用", kFamilyName.c_str()},
    {"audit", "audit", "", 0, "停用", kAuditor},
};

// Every value is stored as text, numbers included. The label gives the unit, which differs between
// rows: the meal and care fees are in fen, while the deposit range is in yuan. The care fee keys
// end in the care level exactly as kElders spells it.
constexpr InitialSetting kConfig[] = {
    {"basic", "org_name", hw::config::kDemoOrgName, "机构名称"},
    {"basic", "org_record", hw::config::kDemoOrgRecord, "养老机构备案号"},
    {"basic", "org_beds", "210", "核定床位数"},
    {"basic", "org_leader", hw::config::kDemoOrgLeader, "负责人"},
    {"basic", "org_phone", hw::config::kDemoOrgPhone, "联系电话"},
    {"care", "bp_threshold", "160/100,90/60", "血压异常阈值"},
    {"care", "temp_threshold", "37.5", "体温异常阈值"},
    {"care", "task_timeout", "30", "护理任务超时分钟"},
    {"care", "monitor_freq", "专护 2 次/日 · 介护 1 次/日", "体征监测频次"},
    {"care", "auto_backup", "每日首次启动", "自动备份"},
    {"fee", "meal_fee", "60000", "餐费标准（分/月）"},
    {"fee", "deposit_standard", "1000-3000", "押金标准（元）"},
    {"fee", "care_fee_自理", "90000", "护理费-自理（分/月）"},
    {"fee", "care_fee_介助", "150000", "护理费-介助（分/月）"},
    {"fee", "care_fee_介护一级", "180000", "护理费-介护一级（分/月）"},
    {"fee", "care_fee_介护二级", "240000", "护理费-介护二级（分/月）"},
    {"fee", "care_fee_专护", "320000", "护理费-专护（分/月）"},
};

// beds is the number of bed rows to create for the room, and monthlyFee is in the same unit as the
// bed fees in kBills.
struct RoomRow {
    const char *roomNo, *building, *floor, *roomType;
    int64_t monthlyFee;
    int beds;
};
// Room numbers must be unique, because roomsAndBeds uses them as map keys and a repeated one would
// replace the id of the earlier room.
constexpr RoomRow kRooms[] = {
    {"201", "2 号楼", "2 楼西区", "2 人间", 100000, 2}, {"208", "2 号楼", "2 楼西区", "4 人间", 90000, 4},
    {"209", "2 号楼", "2 楼西区", "4 人间", 90000, 4},  {"302", "3 号楼", "3 楼东区", "3 人间", 120000, 3},
    {"303", "3 号楼", "3 楼东区", "3 人间", 120000, 3}, {"305", "3 号楼", "3 楼东区", "3 人间", 120000, 3},
    {"306", "3 号楼", "3 楼东区", "2 人间", 110000, 2}, {"401", "4 号楼", "4 楼东区", "2 人间", 110000, 2},
    {"403", "4 号楼", "4 楼东区", "3 人间", 120000, 3}, {"405", "4 号楼", "4 楼东区", "3 人间", 120000, 3},
};

// roomNo and bedNo are either both set or both null: residents() tests roomNo alone and then reads
// bedNo as well. admitDate is a fixed date, whereas the birth date is calculated from age.
struct ElderRow {
    const char *elderNo, *name, *gender;
    int age;
    const char *roomNo, *bedNo;  // nullptr: no room
    const char *careLevel, *status, *diseases, *allergy, *dietType, *admitDate;
    int64_t deposit;
};
// The order of the first two rows matters. The family account expects the first resident to get id
// 1, and operationLog reads the names at positions 0 and 1 for rooms 305 and 302. bedNo must be a
// label that roomsAndBeds creates, "position-total", so bed "1-3" exists only in a room with three
// beds.
constexpr ElderRow kElders[] = {
    {"LR-0001", "张秀英", "女", 82, "305", "1-3", "介护一级", "在住", "高血压、2 型糖尿病", "青霉素过敏", "糖尿病餐",
     "2024-03-12", 200000},
    {"LR-0002", "李德明", "男", 86, "302", "1-3", "介护二级", "在住", "脑梗后遗症、跌倒史", "无", "低盐餐",
     "2023-11-08", 300000},
    {"LR-0003", "王淑兰", "女", 79, "201", "1-2", "自理", "在住", "白内障术后", "无", "普通餐", "2025-01-20", 100000},
    {"LR-0004", "刘振华", "男", 88, "208", "1-4", "专护", "在住", "阿尔茨海默病、吞咽障碍", "磺胺类过敏", "流食/鼻饲",
     "2024-07-02", 300000},
    {"LR-0005", "陈玉珍", "女", 75, "401", "1-2", "介助", "在住", "膝关节置换术后", "无", "普通餐", "2025-06-15",
     200000},
    {"LR-0006", "杨志强", "男", 81, "306", "1-2", "介护一级", "请假", "慢性阻塞性肺疾病", "无", "低盐餐", "2024-09-30",
     200000},
    {"LR-0007", "黄桂英", "女", 90, "403", "1-3", "专护", "在住", "卧床、压疮Ⅱ期", "无", "软食", "2023-05-18", 300000},
    {"LR-0008", "赵福林", "男", 77, nullptr, nullptr, "自理", "退住", "合同到期退住", "无", "普通餐", "2024-01-10",
     100000},
};

struct ContactRow {
    const char *elderNo, *name, *relation, *phone, *scope;
};
// At most one contact per resident, since contacts() marks every row as the primary one.
constexpr ContactRow kContacts[] = {
    {"LR-0001", kDaughter1, "女儿", kPhone1, "可查询护理记录、可决定医疗处置"},
    {"LR-0002", kSon2, "儿子", kPhone2, "可查询护理记录"},
    {"LR-0004", kDaughter4, "女儿", kPhone4, "可查询护理记录、可决定医疗处置"},
    {"LR-0007", kNephew7, "侄子", kPhone7, "紧急联系人"},
};

// day counts from today, so -32 means 32 days ago; time is the hour and minute on that day.
struct AssessRow {
    const char* elderNo;
    int adl, barthel;
    const char* fallRisk;
    int braden;
    const char* swallow;
    int mmse;
    const char* level;
    int day;
    const char *time, *assessor, *note;
};
constexpr AssessRow kAssessments[] = {
    {"LR-0001", 55, 50, "中", 16, "正常", 26, "介护一级", -32, "09:00", kHeadNurse, "高血压合并糖尿病，需协助进食"},
    {"LR-0002", 40, 35, "高", 14, "正常", 24, "介护二级", -40, "10:20", kHeadNurse, "既往跌倒史，夜间加强巡查"},
    {"LR-0004", 20, 15, "高", 12, "障碍", 12, "专护", -50, "15:00", kStaff5, "阿尔茨海默病，鼻饲营养支持"},
};

// times lists the hours of the day as "HH:MM" separated by commas and is stored as that one text.
// shift holds a single shift even where the times spread over more than one.
struct CareItemRow {
    const char *name, *category, *stdFreq, *role, *observe, *times, *shift;
};
constexpr CareItemRow kCareItems[] = {
    {"协助洗漱", "基础护理", "bid", "护理员", "皮肤、口腔", "08:00,16:00", "早班"},
    {"口腔护理", "基础护理", "bid", "护理员", "口腔黏膜", "08:30,16:30", "早班"},
    {"协助进食", "基础护理", "tid", "护理员", "进食量、呛咳", "07:30,11:30,17:30", "早班"},
    {"翻身拍背", "基础护理", "q2h", "护理员", "体位、皮肤情况", "08:00,10:00,12:00,14:00", "早班"},
    {"协助如厕", "基础护理", "4次/日", "护理员", "排泄、皮肤", "08:00,10:30,14:00,18:00", "早班"},
    {"鼻饲喂食", "专项护理", "4次/日", "护士", "喂养量、有无呛咳", "07:00,11:00,15:00,19:00", "早班"},
    {"压疮换药", "专项护理", "q2h", "护士", "创面大小、渗液", "09:00,15:00", "早班"},
    {"床上被动活动", "康复护理", "bid", "康复师", "关节活动度、疼痛", "09:30,15:30", "早班"},
    {"跌倒防范巡查", "安全护理", "q2h", "护理员", "床边护栏、地面", "08:10,10:10,12:10,14:10", "早班"},
    {"血糖监测", "专项护理", "3次/日", "护士", "血糖值、进食情况", "07:00,11:00,17:00", "早班"},
    {"生命体征测量", "专项护理", "bid", "护士", "血压、体温、心率", "08:00,16:00", "早班"},
    {"皮肤护理", "基础护理", "bid", "护理员", "皮肤完整性", "09:00,15:00", "早班"},
    {"协助服药", "专项护理", "tid", "护士", "服药情况、不良反应", "08:00,12:00,18:00", "早班"},
    {"认知训练", "康复护理", "每日", "社工", "参与度、情绪", "10:00", "早班"},
    {"关节活动训练", "康复护理", "bid", "康复师", "活动度、疼痛", "09:30,15:30", "早班"},
    {"导管护理", "专项护理", "每日", "护士", "导管通畅、固定", "09:00", "早班"},
    {"留置尿管护理", "专项护理", "bid", "护士", "尿量、颜色", "08:00,20:00", "早班"},
    {"吸氧护理", "专项护理", "按需", "护士", "血氧、氧流量", "09:00", "早班"},
    {"雾化吸入", "专项护理", "bid", "护士", "咳嗽、痰液", "08:00,20:00", "早班"},
    {"协助翻身坐起", "基础护理", "q4h", "护理员", "耐受度、皮肤", "08:00,12:00,16:00", "早班"},
    {"温水擦浴", "基础护理", "每日", "护理员", "皮肤、体温", "15:00", "中班"},
    {"会阴护理", "基础护理", "bid", "护理员", "皮肤、分泌物", "08:00,20:00", "早班"},
    {"协助更衣", "基础护理", "每日", "护理员", "皮肤、肢体活动", "07:30", "早班"},
    {"床单位整理", "基础护理", "每日", "护理员", "整洁、无碎屑", "09:00", "早班"},
    {"饮食指导", "专项护理", "每日", "营养师", "进食量、耐受", "11:00", "早班"},
    {"吞咽功能训练", "康复护理", "每日", "康复师", "呛咳、完成度", "10:30", "早班"},
    {"排便观察", "基础护理", "每日", "护理员", "次数、性状", "18:00", "中班"},
    {"夜间巡视", "安全护理", "q2h", "护理员", "呼吸、睡眠、安全", "23:00,01:00,03:00,05:00", "夜班"},
    {"晨间护理", "基础护理", "每日", "护理员", "皮肤、精神", "06:30", "夜班"},
    {"晚间护理", "基础护理", "每日", "护理员", "皮肤、精神", "21:00", "中班"},
    {"交接班巡视", "安全护理", "每班", "护士", "重点长者情况", "07:00,15:00,23:00", "早班"},
    {"约束带护理", "专项护理", "q2h", "护士", "约束部位皮肤、血运", "08:00,14:00,20:00", "早班"},
    {"疼痛评估", "专项护理", "每日", "护士", "疼痛评分、部位", "10:00", "早班"},
    {"心理慰藉", "基础护理", "每日", "社工", "情绪、诉求", "16:00", "中班"},
    {"体位管理", "专项护理", "q4h", "护理员", "体位、皮肤", "08:00,12:00,16:00", "早班"},
    {"营养支持评估", "专项护理", "每周", "营养师", "体重、摄入量", "10:00", "早班"},
    {"康复训练", "康复护理", "每日", "康复师", "训练量、耐受度", "09:30", "早班"},
    {"用药观察", "专项护理", "每日", "护士", "不良反应", "10:00", "早班"},
    {"防走失巡查", "安全护理", "q2h", "护理员", "去向、门禁", "08:00,10:00,12:00,14:00", "早班"},
    {"消防安全巡查", "安全护理", "每日", "护理员", "通道、电器", "09:00", "早班"},
    {"体温测量", "专项护理", "每日", "护士", "体温", "07:00", "早班"},
    {"体重测量", "专项护理", "每周", "护士", "体重变化", "08:00", "早班"},
};

// Plan n gets the number a new plan with id n gets ("HW-" and the id in four digits).
struct PlanRow {
    // items is one text, the care items joined by "、"; it is stored as written and is not checked
    // against kCareItems. nextReview counts days from today, so -2 is a review two days overdue.
    const char *elderNo, *level, *items, *status;
    int nextReview;
    const char* maker;
};
// The position of a row is its plan number, and kTasks refers to plans by that position. Add new
// plans at the end: inserting one in the middle would silently attach the tasks of later plans to
// the wrong plan.
constexpr PlanRow kPlans[] = {
    {"LR-0001", "介护一级", "协助洗漱、口腔护理、翻身拍背、血糖监测、协助进食", "执行中", 20, kHeadNurse},
    {"LR-0002", "介护二级", "床上被动活动、压疮风险评估、协助如厕、跌倒防范巡查", "待复评", -2, kHeadNurse},
    {"LR-0003", "自理", "跌倒防范巡查、协助服药、生命体征测量", "执行中", 60, kStaff1},
    {"LR-0004", "专护", "鼻饲喂食、吞咽功能训练、体位管理、夜间巡视", "执行中", 15, kStaff5},
    {"LR-0005", "介助", "关节活动训练、协助如厕、疼痛评估", "执行中", 30, kStaff6},
    {"LR-0007", "专护", "压疮换药、营养支持评估、翻身拍背、皮肤护理", "执行中", 25, kHeadNurse},
};

// Plan 6 becomes "HW-0006". The width is a minimum, so numbers above 9999 simply grow longer.
// carePlans and careTasks both build their keys here, which keeps the two in step.
std::string planNo(int n) {
    return fmt::format("HW-{:04d}", n);
}

// plan is the position of the plan in kPlans, counted from 1. observe is null exactly when op is.
struct TaskRow {
    const char *taskNo, *elderNo;
    int plan;
    const char *item, *shift, *time, *status, *op, *observe;  // op nullptr: not done yet
};
// The resident is given both here and through the plan, and nothing compares the two. HL-0005, for
// example, names LR-0007 and plan 6, the sixth row of kPlans, which is for LR-0007 too.
constexpr TaskRow kTasks[] = {
    {"HL-0001", "LR-0001", 1, "翻身拍背", "早班", "08:00", "已完成", kStaff1, "皮肤完好，骶尾部无发红"},
    {"HL-0002", "LR-0001", 1, "口腔护理", "早班", "08:30", "已完成", kStaff1, "口腔黏膜完整"},
    {"HL-0003", "LR-0002", 2, "跌倒防范巡查", "早班", "08:10", "已完成", kStaff3, "床边护栏已固定"},
    {"HL-0004", "LR-0004", 4, "鼻饲喂食", "早班", "07:00", "已完成", kStaff2, "喂食 200ml，无呛咳"},
    {"HL-0005", "LR-0007", 6, "压疮换药", "早班", "09:00", "待执行", nullptr, nullptr},
    {"HL-0006", "LR-0005", 5, "关节活动训练", "早班", "09:30", "待执行", nullptr, nullptr},
    {"HL-0007", "LR-0003", 3, "协助服药", "早班", "08:00", "已完成", kStaff2, "已服完，无不适"},
    {"HL-0008", "LR-0002", 2, "床上被动活动", "早班", "08:20", "待执行", nullptr, nullptr},
    {"HL-0009", "LR-0004", 4, "夜间巡视", "夜班", "01:00", "已完成", kStaff4, "睡眠平稳"},
    {"HL-0010", "LR-0007", 6, "翻身拍背", "早班", "08:00", "已完成", kStaff4, "体位左倾，皮肤完整"},
};

// psych is 0 or 1 and goes into is_psych as it is.
struct OrderRow {
    const char *orderNo, *elderNo, *drug, *dose, *route, *timePoints, *type, *status;
    int psych;
};
// kDispenses refers to these order numbers. The status text also decides whether doctorOrders
// fills in a nurse.
constexpr OrderRow kOrders[] = {
    {"YX-001", "LR-0001", "苯磺酸氨氯地平 5mg", "5mg", "口服", "08:00", "长期", "已审核", 0},
    {"YX-002", "LR-0001", "二甲双胍 0.5g", "0.5g", "口服", "08:00 / 12:00 / 18:00", "长期", "已审核", 0},
    {"YX-003", "LR-0002", "阿司匹林肠溶片 100mg", "100mg", "口服", "08:00", "长期", "已审核", 0},
    {"YX-004", "LR-0004", "肠内营养混悬液", "200ml", "鼻饲", "07:00 / 11:00 / 15:00 / 19:00", "长期", "已审核", 0},
    {"YX-005", "LR-0007", "布洛芬缓释胶囊", "0.3g", "口服", "必要时", "临时", "待审核", 0},
    {"YX-006", "LR-0006", "沙美特罗替卡松粉吸入剂", "1 吸", "吸入", "08:00 / 20:00", "长期", "已审核", 0},
    {"YX-007", "LR-0005", "碳酸钙 D3 片", "1 片", "口服", "19:00", "长期", "待审核", 0},
    {"YX-008", "LR-0002", "佐匹克隆片", "7.5mg", "口服", "21:00", "长期", "已审核", 1},
};

// administeredAt is null until the drug has been given. The checkers and the administrator are
// empty texts in that case and not null, because they are passed on without a test.
struct DispenseRow {
    const char *dispenseNo, *orderNo, *elderNo;
    int qty;
    const char *checker1, *checker2, *status, *administeredAt, *administrator;  // time "HH:MM" today
};
constexpr DispenseRow kDispenses[] = {
    {"BY-0001", "YX-001", "LR-0001", 1, kStaff2, kStaff3, "已发药", "08:05", kStaff2},
    {"BY-0002", "YX-002", "LR-0001", 3, kStaff2, kStaff3, "已核对", nullptr, ""},
    {"BY-0003", "YX-005", "LR-0007", 1, "", "", "待核对", nullptr, ""},
};

// abnormal and handled are 0 or 1 and are set by hand in the table; the seeder does not work them
// out from the thresholds in kConfig.
struct VitalRow {
    const char *recordNo, *elderNo;
    int bpSys, bpDia, heartRate;
    double temp;
    int spo2;
    double glucose;
    const char* time;
    int abnormal;
    const char* abnormalNote;
    int handled;
};
constexpr VitalRow kVitals[] = {
    {"TJ-0001", "LR-0001", 148, 86, 78, 36.6, 96, 8.2, "08:10", 1, "血压偏高", 1},
    {"TJ-0002", "LR-0002", 168, 96, 92, 36.9, 95, 6.4, "07:40", 1, "血压高", 0},
    {"TJ-0003", "LR-0003", 128, 78, 72, 36.5, 98, 5.6, "08:00", 0, "", 0},
    {"TJ-0004", "LR-0004", 132, 80, 84, 37.6, 94, 6.8, "07:20", 1, "体温偏高", 1},
    {"TJ-0005", "LR-0005", 122, 76, 76, 36.4, 97, 5.2, "09:00", 0, "", 0},
    {"TJ-0006", "LR-0007", 118, 70, 88, 36.8, 92, 6.1, "08:30", 1, "血氧偏低", 0},
    {"TJ-0007", "LR-0006", 136, 82, 90, 36.7, 93, 5.8, "08:40", 0, "", 0},
};

// applicable and content are texts for display; "—" stands where a meal has no particular group.
struct MealOrderRow {
    const char *orderNo, *mealName, *applicable;
    int qty;
    const char *content, *serveTime, *status;
};
constexpr MealOrderRow kMealOrders[] = {
    {"SS-001", "普通餐", "—", 32, "米饭 + 两荤一素", "11:30", "已配送"},
    {"SS-002", "糖尿病餐", "低糖控量", 42, "杂粮饭 + 清蒸鱼 + 时蔬", "11:30", "已配送"},
    {"SS-003", "软食", "咀嚼困难", 18, "软饭 + 肉末豆腐 + 菜泥", "11:20", "已配送"},
    {"SS-004", "流食/鼻饲", "吞咽障碍", 12, "营养匀浆膳 200ml × 4", "07:00", "已执行"},
    {"SS-005", "低盐餐", "高血压", 26, "低盐两荤一素", "11:30", "已配送"},
    {"SS-006", "清真餐", "民族习惯", 3, "清真灶单独制作", "11:30", "已配送"},
    {"SS-007", "加餐", "—", 46, "牛奶 / 水果 / 糕点", "15:00", "待配送"},
};

struct MealPlanRow {
    const char *mealType, *menu, *note;
};
constexpr MealPlanRow kMealPlans[] = {
    {"午餐", "米饭、清蒸鱼、肉末豆腐、炒时蔬、紫菜蛋花汤", "糖尿病餐另配杂粮饭"},
    {"晚餐", "小米粥、香菇鸡片、青菜、馒头", "软食长者菜品打碎"},
};

// Both day and keepUntil count from today, not from each other: a sample taken at -1 with
// keepUntil 1 is kept for two days.
struct MealSampleRow {
    int day;
    const char *mealType, *batchNo;
    int keepUntil;
    const char* note;
};
constexpr MealSampleRow kMealSamples[] = {
    {0, "午餐", "B20261210-01", 2, "每样留样 125g，冷藏 48 小时"},
    {-1, "晚餐", "B20261209-02", 1, "留样记录完整"},
};

// elders is only a text for display. The actual participants are linked by kJoins, which covers
// just some of the activities, so actual cannot be checked by counting those rows.
struct ActivityRow {
    const char *activityNo, *name, *type, *place, *time, *status, *elders;
    int expected, actual;
};
constexpr ActivityRow kActivities[] = {
    {"HD-0001", "手指操与关节活动", "康复训练", "一号楼活动室", "09:30", "已完成", "陈玉珍等", 18, 18},
    {"HD-0002", "认知训练（记忆卡片）", "认知干预", "二号楼活动室", "10:00", "已完成", "刘振华等", 9, 9},
    {"HD-0003", "书法与绘画", "文娱活动", "多功能厅", "15:00", "待开始", "—", 22, 0},
    {"HD-0004", "生日会", "集体庆生", "多功能厅", "16:00", "待开始", "12 月寿星", 36, 0},
    {"HD-0005", "床边被动活动", "康复训练", "302 / 403", "09:00", "已完成", "李德明、黄桂英", 4, 4},
    {"HD-0006", "园艺疗法", "文娱活动", "屋顶花园", "15:30", "已完成", "—", 16, 16},
};

// activityNo must occur in kActivities and elderNo in kElders, otherwise seeding stops with an
// error.
struct JoinRow {
    const char *activityNo, *elderNo;
    int attended;
    const char* note;
};
constexpr JoinRow kJoins[] = {
    {"HD-0001", "LR-0005", 1, ""},
    {"HD-0002", "LR-0004", 1, "情绪平稳"},
};

// When time is null the day is ignored, so {0, nullptr} means no moment at all and not some time
// today.
struct Moment {
    int day;
    const char* time;
};  // time nullptr: no moment ('')
// Calls, notices and similar contacts have no leaving time, so their out is an empty moment.
struct VisitRow {
    const char *recordNo, *elderNo, *visitor, *relation, *phone, *type;
    Moment in, out;
    const char *status, *op;
};
constexpr VisitRow kVisits[] = {
    {"JJ-0001", "LR-0001", kDaughter1, "女儿", kPhone1, "探视", {0, "10:20"}, {0, "11:40"}, "已登记", kStaff1},
    {"JJ-0002", "LR-0002", kSon2, "儿子", kPhone2, "事件告知", {0, "08:30"}, {0, nullptr}, "已告知", "值班护士"},
    {"JJ-0003", "LR-0004", kDaughter4, "女儿", kPhone4, "视频通话", {0, "15:00"}, {0, nullptr}, "待进行", ""},
    {"JJ-0004", "LR-0007", kNephew7, "侄子", kPhone7, "探视", {-1, "14:00"}, {-1, "15:30"}, "已登记", kStaff4},
    {"JJ-0005", "LR-0003", "方敏", "女儿", "13588210505", "月报推送", {-2, "09:00"}, {0, nullptr}, "已阅读", "系统"},
    {"JJ-0006",
     "LR-0006",
     "杨磊",
     "儿子",
     "13757160606",
     "外出请假",
     {-1, "08:00"},
     {0, nullptr},
     "已审批",
     kHeadNurse},
};

struct SatisfactionRow {
    const char* elderNo;
    int score;
    const char* feedback;
    int visitDay;
};
constexpr SatisfactionRow kSatisfaction[] = {
    {"LR-0001", 96, "护理细致，餐饮满意", -5},
    {"LR-0002", 92, "希望增加康复活动", -4},
};

// The status decides whether incidents() also writes a corrective action, so its wording has to
// match the comparison there.
struct IncidentRow {
    const char *incidentNo, *type, *level, *elderNo;
    Moment occur;
    const char *place, *description, *status, *reporter;
};
constexpr IncidentRow kIncidents[] = {
    {"SJ-0001",
     "跌倒",
     "Ⅱ级",
     "LR-0002",
     {-1, "23:40"},
     "302 房卫生间",
     "夜间如厕滑倒，右髋部疼痛，待评估与家属告知",
     "待处理",
     "值班护士"},
    {"SJ-0002", "护理漏项", "Ⅲ级", "LR-0002", {0, "08:30"}, "302 房", "早班被动活动未执行", "整改中", kHeadNurse},
    {"SJ-0003", "压疮", "Ⅱ级", "LR-0007", {-2, "10:00"}, "403 房", "骶尾部Ⅱ期压疮新发", "已处置", kStaff4},
    {"SJ-0004", "误吸", "Ⅱ级", "LR-0004", {-3, "11:20"}, "208 房", "鼻饲后呛咳，已吸痰", "已闭环", kStaff2},
    {"SJ-0005", "走失苗头", "Ⅲ级", "LR-0003", {-4, "16:10"}, "大门", "独自至大门处，被门卫劝回", "已闭环", kStaff8},
    {"SJ-0006",
     "用药差错",
     "Ⅳ级",
     "LR-0001",
     {-5, "08:00"},
     "305 房",
     "摆药剂量抄录错误，核对时发现",
     "已闭环",
     kStaff2},
};

// licenceExpire is a fixed date and does not move with the clock, unlike the working days
// generated in staff().
struct StaffRow {
    const char *staffNo, *name, *post, *floor, *shift, *licenceType, *licenceExpire;
    int attendanceDays;
};
constexpr StaffRow kStaffRows[] = {
    {"YG-001", kStaff1, "护理员", "3 楼东区", "早班 07:00—15:00", "养老护理员四级", "2027-06-30", 26},
    {"YG-002", kStaff2, "护士", "全楼层", "早班 07:30—15:30", "执业护士", "2026-12-20", 24},
    {"YG-003", kStaff3, "护士", "2/3 号楼", "中班 15:00—23:00", "执业护士", "2028-03-31", 22},
    {"YG-004", kStaff4, "护理员", "4 号楼 4 层", "夜班 23:00—07:00", "养老护理员五级", "2027-11-30", 20},
    {"YG-005", kStaff5, "医生", "全楼层", "白班 08:00—17:00", "执业医师（内科）", "2026-12-31", 22},
    {"YG-006", kStaff6, "康复师", "康复室", "白班 08:30—17:30", "康复治疗师", "2027-09-30", 21},
    {"YG-007", kStaff7, "营养师", "食堂", "白班 08:00—16:00", "公共营养师二级", "2028-05-31", 20},
    {"YG-008", kStaff8, "门卫/保安", "大门", "两班倒", "保安员证", "2029-01-31", 26},
};

// All amounts are integers in fen, which avoids rounding. The total is not part of the row;
// bills() adds it up.
struct BillRow {
    const char *billNo, *elderNo;
    int64_t bedFee, careFee, mealFee, paid;
    const char* status;
};
// The bed fee repeats the monthly fee of the resident's room and the care fee repeats the kConfig
// amount for the care level: 120000 for room 305 and 180000 for its level in SF-0001. Nothing
// recalculates them, so change the tables together. The status is written by hand and must fit
// paid: SF-0007 owes 110000 + 180000 = 290000 and has paid 100000, a part payment.
constexpr BillRow kBills[] = {
    {"SF-0001", "LR-0001", 120000, 180000, 60000, 360000, "已收"},
    {"SF-0002", "LR-0002", 120000, 240000, 60000, 0, "欠费"},
    {"SF-0003", "LR-0003", 100000, 90000, 60000, 250000, "已收"},
    {"SF-0004", "LR-0004", 90000, 320000, 60000, 470000, "已收"},
    {"SF-0005", "LR-0005", 110000, 150000, 60000, 320000, "已收"},
    {"SF-0006", "LR-0007", 120000, 320000, 60000, 500000, "已收"},
    {"SF-0007", "LR-0006", 110000, 180000, 0, 100000, "部分收"},
};

// safeQty is the stock level below which supplies() marks the item as low.
struct SupplyRow {
    const char *code, *name, *category, *unit;
    int qty, safeQty;
    int64_t price;
};
constexpr SupplyRow kSupplies[] = {
    {"WZ-001", "成人纸尿裤 L 码", "护理耗材", "包（10 片）", 268, 300, 3800},
    {"WZ-002", "护理垫 60×90", "护理耗材", "包（20 片）", 412, 400, 2600},
    {"WZ-003", "一次性手套", "护理耗材", "盒（100 只）", 186, 200, 1800},
    {"WZ-004", "压疮敷料", "医疗耗材", "片", 96, 120, 4500},
    {"WZ-005", "鼻饲营养液", "医疗耗材", "箱（12 瓶）", 42, 30, 16800},
    {"WZ-006", "消毒液 84", "清洁用品", "桶（5L）", 58, 40, 3500},
    {"WZ-007", "大米", "食材", "袋（25kg）", 26, 40, 12000},
    {"WZ-008", "食用油", "食材", "桶（5L）", 18, 25, 9000},
};

// ---- the steps, all on one connection inside one transaction ----

class Seeder {
public:
    // The connection is kept by reference and belongs to the running transaction, so a Seeder must
    // not outlive the callback that creates it.
    Seeder(Conn& c, Clock clock, std::string adminHash, std::string staffHash)
        : c_(c), clock_(clock), adminHash_(std::move(adminHash)), staffHash_(std::move(staffHash)) {}

    // Rooms and beds come before residents, residents before each step that calls elder(), care
    // plans before care tasks, and doctor's orders before dispensing. Swapping any of these pairs
    // makes idOf throw, because its map is still empty.
    void run() {
        roles();
        accounts();
        settings();
        roomsAndBeds();
        residents();
        contacts();
        assessments();
        careItems();
        carePlans();
        careTasks();
        doctorOrders();
        dispensing();
        vitals();
        meals();
        activities();
        visits();
        satisfaction();
        incidents();
        staff();
        bills();
        deposits();
        settlement();
        supplies();
        operationLog();
    }

private:
    // Returns the new row id, which callers keep only where later rows refer to it.
    int64_t insert(std::string_view sql, const Args& args) { return c_.insert(sql, args); }
    void exec(std::string_view sql, const Args& args) { c_.exec(sql, args); }

    // Looks the key up with find and not with operator[], which would quietly add an entry with id
    // 0 and let a misspelt reference into the database. The exception rolls the whole transaction
    // back, and seed() reports its text.
    static int64_t idOf(const std::map<std::string, int64_t>& m, const std::string& key) {
        auto it = m.find(key);
        if (it == m.end()) throw std::logic_error("seed row refers to unknown " + key);
        return it->second;
    }
    int64_t elder(const char* no) const { return idOf(elders_, no); }

    void roles() {
        for (const auto& r : kRoles)
            insert("INSERT INTO sys_role (code, name, permissions) VALUES (?, ?, ?)", {r.code, r.name, r.permissions});
    }

    void accounts() {
        for (const auto& a : kAccounts) {
            // string_view compares the characters; comparing the two pointers would not be
            // reliable. Only the account "admin" gets the administrator's hash, and all the others
            // share the staff hash.
            const std::string& hash = std::string_view(a.username) == "admin" ? adminHash_ : staffHash_;
            insert(
                "INSERT INTO sys_user (username, password_hash, name, role, floor, elder_id, status) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {a.username, hash, a.name, a.role, a.floor, a.elderId, a.status});
        }
    }

    void settings() {
        for (const auto& s : kConfig)
            insert("INSERT INTO sys_config (group_name, key, value, label) VALUES (?, ?, ?, ?)",
                   {s.group, s.key, s.value, s.label});
    }

    void roomsAndBeds() {
        for (const auto& r : kRooms) {
            // The row id is needed at once, as the bed rows below store it.
            int64_t roomId =
                insert("INSERT INTO room (room_no, building, floor, room_type, monthly_fee) VALUES (?, ?, ?, ?, ?)",
                       {r.roomNo, r.building, r.floor, r.roomType, r.monthlyFee});
            rooms_[r.roomNo] = roomId;
            for (int n = 1; n <= r.beds; ++n) {
                // A room with 3 beds gets the labels "1-3", "2-3" and "3-3".
                std::string label = fmt::format("{}-{}", n, r.beds);
                // The map key is the room number followed by the label, so bed "1-3" of room 305
                // is found under "3051-3". The label alone repeats in every room of the same size.
                // Beds start out empty, and residents() marks the taken ones.
                beds_[r.roomNo + label] =
                    insert("INSERT INTO bed (room_id, bed_no, status) VALUES (?, ?, '空置')", {roomId, label});
            }
        }
    }

    void residents() {
        for (const auto& e : kElders) {
            // 0 stands for no room and no bed, as for the resident who has moved out.
            int64_t roomId = 0, bedId = 0;
            if (e.roomNo) {
                roomId = idOf(rooms_, e.roomNo);
                bedId = idOf(beds_, std::string(e.roomNo) + e.bedNo);
                // The bed and the resident refer to each other, so one side has to be written
                // first. The bed is marked as taken with resident 0, and its elder_id is filled in
                // below once the resident's id is known.
                exec("UPDATE bed SET status = '在住', elder_id = 0, assign_date = ? WHERE id = ?",
                     {e.admitDate, bedId});
            }
            // The birth date and the identity number are both made from the age. The contract ends
            // 200 days from today, so no demonstration contract has run out right after seeding.
            int64_t id = insert(
                "INSERT INTO elder (elder_no, name, gender, birth_date, id_card, room_id, bed_id, care_level, "
                "status, admit_date, contract_end, deposit, diseases, allergy, diet_type, diet_taboo, note) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', '')",
                {e.elderNo, e.name, e.gender, clock_.yearsBack(e.age), idCard(e.age), roomId, bedId, e.careLevel,
                 e.status, e.admitDate, clock_.date(200), e.deposit, e.diseases, e.allergy, e.dietType});
            elders_[e.elderNo] = id;
            // Completes the link from the bed back to the resident; a resident without a bed has
            // nothing to update.
            if (bedId > 0) exec("UPDATE bed SET elder_id = ? WHERE id = ?", {id, bedId});
        }
    }

    void contacts() {
        for (const auto& k : kContacts)
            insert(
                "INSERT INTO elder_contact (elder_id, name, relation, phone, auth_scope, is_primary) "
                "VALUES (?, ?, ?, ?, ?, 1)",
                {elder(k.elderNo), k.name, k.relation, k.phone, k.scope});
    }

    void assessments() {
        // elder() throws for an unknown resident number, here and in the steps that follow, so a
        // typing error in a table stops the seeding and does not leave an orphan row.
        for (const auto& a : kAssessments)
            insert(
                "INSERT INTO assess (elder_id, adl_score, barthel, fall_risk, braden, swallow, mmse, level, "
                "assessed_at, assessor, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {elder(a.elderNo), a.adl, a.barthel, a.fallRisk, a.braden, a.swallow, a.mmse, a.level,
                 clock_.at(a.day, a.time), a.assessor, a.note});
    }

    void careItems() {
        for (const auto& i : kCareItems)
            insert(
                "INSERT INTO care_item (item_name, category, std_freq, role_required, observe_fields, times, shift) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {i.name, i.category, i.stdFreq, i.role, i.observe, i.times, i.shift});
    }

    void carePlans() {
        int n = 0;
        for (const auto& p : kPlans) {
            // The number comes from the position in the table and not from the row id. In an empty
            // table that numbers its rows from 1 the two agree, which gives these plans the same
            // form as later ones.
            std::string no = planNo(++n);
            plans_[no] = insert(
                "INSERT INTO care_plan (plan_no, elder_id, level, items, effective_from, maker, status, next_review, "
                "version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)",
                {no, elder(p.elderNo), p.level, p.items, clock_.at(-35, "09:00"), p.maker, p.status,
                 clock_.date(p.nextReview)});
        }
    }

    void careTasks() {
        for (const auto& t : kTasks) {
            // One text serves as both the planned and the execution time, so a finished task
            // appears to have been done exactly on schedule.
            std::string planTime = clock_.at(0, t.time);
            // An operator means the task is done; the status text is not consulted. For an open
            // task the execution time becomes SQL NULL, while operator and observation become
            // empty texts. The tests also keep null char pointers away from Value, which could not
            // build a string from them.
            bool done = t.op != nullptr;
            insert(
                "INSERT INTO care_task (task_no, elder_id, plan_id, item_name, shift, plan_time, task_date, status, "
                "exec_at, operator, observe) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {t.taskNo, elder(t.elderNo), idOf(plans_, planNo(t.plan)), t.item, t.shift, planTime, clock_.date(),
                 t.status, done ? Value(planTime) : Value(nullptr), done ? t.op : "", done ? t.observe : ""});
        }
    }

    void doctorOrders() {
        for (const auto& o : kOrders) {
            // Only an audited order carries the nurse's name; for others the field is empty. The
            // comparison uses the exact status text from kOrders, so rewording it there would
            // silently drop the nurse.
            bool reviewed = std::string_view(o.status) == "已审核";
            orders_[o.orderNo] = insert(
                "INSERT INTO doctor_order (order_no, elder_id, drug, dose, route, time_points, order_type, "
                "start_date, status, doctor, nurse, co_signer, is_psych) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?)",
                {o.orderNo, elder(o.elderNo), o.drug, o.dose, o.route, o.timePoints, o.type, clock_.date(-10), o.status,
                 kStaff5, reviewed ? kStaff2 : "", o.psych});
        }
    }

    void dispensing() {
        // A drug not yet given gets SQL NULL as its time; otherwise "08:05" becomes today's date
        // with 08:05:00. Orders are found through orders_, which doctorOrders has filled.
        for (const auto& d : kDispenses)
            insert(
                "INSERT INTO drug_dispense (dispense_no, order_id, elder_id, dispense_date, qty, checker1, "
                "checker2, status, administered_at, administrator) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {d.dispenseNo, idOf(orders_, d.orderNo), elder(d.elderNo), clock_.date(), d.qty, d.checker1, d.checker2,
                 d.status, d.administeredAt ? Value(clock_.at(0, d.administeredAt)) : Value(nullptr), d.administrator});
    }

    void vitals() {
        // Handled readings all get 09:30 today as their handling time, later than the measurements
        // marked as handled; the others get NULL. Move that time if a handled reading with a later
        // hour is added.
        for (const auto& v : kVitals)
            insert(
                "INSERT INTO vital (record_no, elder_id, bp_sys, bp_dia, heart_rate, temp, spo2, glucose, "
                "measured_at, is_abnormal, abnormal_note, handled, handle_note, handled_at, operator) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '已通知医生并复测', ?, ?)",
                {v.recordNo, elder(v.elderNo), v.bpSys, v.bpDia, v.heartRate, v.temp, v.spo2, v.glucose,
                 clock_.at(0, v.time), v.abnormal, v.abnormalNote, v.handled,
                 v.handled ? Value(clock_.at(0, "09:30")) : Value(nullptr), kStaff2});
    }

    void meals() {
        for (const auto& m : kMealOrders)
            insert(
                "INSERT INTO meal_order (order_no, order_date, meal_type, meal_name, applicable, qty, content, "
                "serve_time, status) VALUES (?, ?, '午餐', ?, ?, ?, ?, ?, ?)",
                {m.orderNo, clock_.date(), m.mealName, m.applicable, m.qty, m.content, m.serveTime, m.status});
        // Menus are written for today only, so pages showing another date find none from here.
        for (const auto& p : kMealPlans)
            insert("INSERT INTO meal_plan (plan_date, meal_type, menu, note) VALUES (?, ?, ?, ?)",
                   {clock_.date(), p.mealType, p.menu, p.note});
        // The sample day and the day it is kept until are each converted from their own offset to
        // today. With today at 2026-12-10, the second row becomes 2026-12-09 and 2026-12-11.
        for (const auto& s : kMealSamples)
            insert(
                "INSERT INTO meal_sample (sample_date, meal_type, sample_by, batch_no, keep_until, note) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {clock_.date(s.day), s.mealType, kStaff7, s.batchNo, clock_.date(s.keepUntil), s.note});
    }

    void activities() {
        // Activity ids are needed only for the participants below, so this map is local and not a
        // member like those shared between steps.
        std::map<std::string, int64_t> ids;
        for (const auto& a : kActivities)
            ids[a.activityNo] = insert(
                "INSERT INTO activity (activity_no, name, type, place, start_at, organizer, expected, actual, "
                "elders, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {a.activityNo, a.name, a.type, a.place, clock_.at(0, a.time), kSocialWorker, a.expected, a.actual,
                 a.elders, a.status});
        // Must follow the loop above, which fills ids.
        for (const auto& j : kJoins)
            insert("INSERT INTO activity_join (activity_id, elder_id, attended, note) VALUES (?, ?, ?, ?)",
                   {idOf(ids, j.activityNo), elder(j.elderNo), j.attended, j.note});
    }

    // A missing moment becomes an empty text and not NULL, unlike the open times in care tasks,
    // dispensing and vitals. Queries on visit times have to test for ''.
    std::string moment(const Moment& m) const { return m.time ? clock_.at(m.day, m.time) : std::string(); }

    void visits() {
        for (const auto& v : kVisits)
            insert(
                "INSERT INTO visit (record_no, elder_id, visitor, relation, phone, type, in_at, out_at, status, "
                "operator) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {v.recordNo, elder(v.elderNo), v.visitor, v.relation, v.phone, v.type, moment(v.in), moment(v.out),
                 v.status, v.op});
    }

    void satisfaction() {
        for (const auto& s : kSatisfaction)
            insert(
                "INSERT INTO satisfaction (elder_id, quarter, score, feedback, visitor, visit_date) "
                "VALUES (?, '2026Q4', ?, ?, ?, ?)",
                {elder(s.elderNo), s.score, s.feedback, kSocialWorker, clock_.date(s.visitDay)});
    }

    void incidents() {
        for (const auto& i : kIncidents) {
            // The id is kept because the corrective action below points to the incident.
            int64_t id = insert(
                "INSERT INTO incident (incident_no, type, level, elder_id, occur_at, place, description, status, "
                "reporter, handler, notified_at, notice_receiver, closed_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, NULL)",
                {i.incidentNo, i.type, i.level, elder(i.elderNo), moment(i.occur), i.place, i.description, i.status,
                 i.reporter, clock_.at(-1, "08:40"), kSon2});
            // An incident still waiting to be handled has no corrective action yet. Of the six
            // rows this leaves out only SJ-0001, so five actions are written. A new status that
            // should come with an action has to be added to this condition.
            std::string_view st = i.status;
            if (st == "已闭环" || st == "已处置" || st == "整改中")
                insert(
                    "INSERT INTO incident_action (incident_id, cause, measure, owner, deadline, verify_at, "
                    "verifier) VALUES (?, '风险评估不足', '加强巡查并落实交接班', ?, ?, ?, ?)",
                    {id, kHeadNurse, clock_.date(3), clock_.at(0, "09:00"), kDirector});
        }
    }

    void staff() {
        for (const auto& s : kStaffRows) {
            int64_t id = insert(
                "INSERT INTO staff (staff_no, name, post, floor, shift, licence_type, licence_expire, "
                "attendance_days, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '在岗')",
                {s.staffNo, s.name, s.post, s.floor, s.shift, s.licenceType, s.licenceExpire, s.attendanceDays});
            // Each member of staff gets one shift, for today. Whoever has the post "护士" is entered
            // as shift leader, which is true of YG-002 and YG-003; the comparison needs the exact
            // post text from kStaffRows.
            insert("INSERT INTO shift_schedule (staff_id, work_date, shift, floor, is_leader) VALUES (?, ?, ?, ?, ?)",
                   {id, clock_.date(), s.shift, s.floor, std::string_view(s.post) == "护士" ? 1 : 0});
        }
    }

    void bills() {
        for (const auto& b : kBills) {
            // Medical and other fees are written as 0 below, so these three parts make up the
            // whole total: 120000 + 180000 + 60000 = 360000 for SF-0001.
            int64_t total = b.bedFee + b.careFee + b.mealFee;
            int64_t id = insert(
                "INSERT INTO bill (bill_no, elder_id, period, bed_fee, care_fee, meal_fee, medical_fee, other_fee, "
                "total, paid_amount, status) VALUES (?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?)",
                {b.billNo, elder(b.elderNo), clock_.month(), b.bedFee, b.careFee, b.mealFee, total, b.paid, b.status});
            // The single payment equals paid_amount, so the payments of a bill add up to what it
            // says was paid. A bill with nothing paid, such as SF-0002, gets no payment row, as
            // one of 0 would look like a receipt.
            if (b.paid > 0)
                insert(
                    "INSERT INTO payment (bill_id, amount, paid_at, method, voucher_no, operator) "
                    "VALUES (?, ?, ?, '银行转账', ?, ?)",
                    {id, b.paid, clock_.at(-3, "10:00"), std::string("PZ") + b.billNo, kAccountant});
        }
    }

    void deposits() {
        // Covers every resident, including the one who has moved out. Nothing has been paid out in
        // these rows, so the balance equals the amount paid in.
        for (const auto& e : kElders)
            insert(
                "INSERT INTO deposit (elder_id, amount_in, amount_out, balance, note) VALUES (?, ?, 0, ?, '入住押金')",
                {elder(e.elderNo), e.deposit, e.deposit});
    }

    // Writes the final bill of the resident who moved out as a negative amount, a refund. The
    // -100000 repeats the deposit given for LR-0008 in kElders, and the number SF-0008 continues
    // after the seven rows of kBills, so a further bill there needs a different number. Other fee,
    // total and paid amount are equal, so nothing remains open.
    void settlement() {
        insert(
            "INSERT INTO bill (bill_no, elder_id, period, bed_fee, care_fee, meal_fee, medical_fee, other_fee, "
            "total, paid_amount, status, note) "
            "VALUES ('SF-0008', ?, ?, 0, 0, 0, 0, -100000, -100000, -100000, '已退', '退住结算，押金退还')",
            {elder("LR-0008"), clock_.date(-6).substr(0, 7)});
    }

    void supplies() {
        std::map<std::string, int64_t> ids;
        // The status is derived from the figures: 268 against a safe level of 300 is low, 412
        // against 400 is normal. The comparison is strict, so stock exactly at the safe level
        // still counts as normal.
        for (const auto& s : kSupplies) {
            int64_t id = insert(
                "INSERT INTO supply (code, name, category, unit, qty, safe_qty, price, status) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {s.code, s.name, s.category, s.unit, s.qty, s.safeQty, s.price,
                 s.qty < s.safeQty ? "低于安全库存" : "正常"});
            ids[s.code] = id;
            // The opening entry has the same quantity as the stock count, so each item's history
            // begins with the amount it shows. The batch number is "B" plus the item code, for
            // example "BWZ-001".
            insert(
                "INSERT INTO supply_flow (supply_id, type, qty, batch_no, expire_date, operator, note, created_at) "
                "VALUES (?, '入库', ?, ?, ?, ?, '期初入库', ?)",
                {id, s.qty, std::string("B") + s.code, clock_.date(300), kStorekeeper, clock_.at(-20, "09:00")});
        }
        // A stock-out of the first item; its stock count is left as entered.
        insert(
            "INSERT INTO supply_flow (supply_id, type, qty, operator, note, created_at) "
            "VALUES (?, '出库', 12, ?, '3 号楼护理耗材领用', ?)",
            {idOf(ids, "WZ-001"), kStorekeeper, clock_.at(-1, "10:00")});
    }

    void operationLog() {
        // The rooms are written out here while the names come from the table by position, so both
        // must change if the first two residents move or are reordered.
        std::string room305 = std::string("305 房 ") + kElders[0].name;
        std::string room302 = std::string("302 房 ") + kElders[1].name;
        // target is a std::string and not a pointer because two of the rows use text put together
        // above.
        struct LogRow {
            const char *module, *action;
            std::string target;
            const char* after;
        };
        const LogRow rows[] = {
            {"护理执行记录", "确认", room305, "翻身拍背已完成，皮肤完好"},
            {"医嘱与用药", "核对", "全楼层", "早班口服药 186 份，双人核对签字"},
            {"体征与健康", "异常", room302, "血压 168/96，已通知医生"},
            {"安全与事件", "上报", "302 房夜间跌倒", "Ⅱ级事件，已启动评估"},
            {"收费与结算", "生成", "2026-12 月度账单", "应收合计 426,800 元"},
        };
        // Counts back one day per row: the first entry is dated today at 08:00 and the fifth four
        // days earlier. Listing the rows newest first therefore matches their dates.
        int k = 0;
        for (const auto& r : rows)
            insert(
                "INSERT INTO sys_log (created_at, username, module, action, target, before_value, after_value, ip) "
                "VALUES (?, 'admin', ?, ?, ?, '', ?, '127.0.0.1')",
                {clock_.at(-(k++), "08:00"), r.module, r.action, r.target, r.after});
    }

    Conn& c_;
    Clock clock_;
    // Hashes only; the passwords themselves never reach the Seeder.
    std::string adminHash_, staffHash_;
    // Row ids by readable key: the room number, the room number plus bed label, the resident
    // number, the plan number and the order number. Each map is filled by the step that inserts
    // those rows and is read only by later steps.
    std::map<std::string, int64_t> rooms_, beds_, elders_, plans_, orders_;
};

// COUNT yields one row even for an empty table, so the result is a number and never null. The
// table must already exist, which means the schema script has to run before seeding.
int64_t accountCount(Conn& c) {
    return c.scalar("SELECT COUNT(1) FROM sys_user").get<int64_t>();
}

}  // namespace

// Seeds with default options, in which case the date comes from the computer's local clock unless
// the defaults set one.
void seed(Database& db) {
    seed(db, SeedOptions{});
}

void seed(Database& db, const SeedOptions& options) {
    // Any account, enabled or not, means the database was seeded (or is in use): leave it alone.
    if (db.read([](Conn& c) { return accountCount(c); }) > 0) return;

    // Hash outside the transaction: bcrypt is slow and needs no database. Equal passwords share a hash.
    std::string adminPw = initialPassword("HEARTHWELL_INITIAL_ADMIN_PASSWORD", hw::config::kInitialAdminPassword);
    // Both variables are read only when the database has no account yet; changing them later does
    // not change any existing password.
    std::string staffPw = initialPassword("HEARTHWELL_INITIAL_STAFF_PASSWORD", hw::config::kInitialStaffPassword);
    auto adminHash = hw::crypto::hashPassword(adminPw);
    // Thrown before the transaction begins, so a password that cannot be hashed leaves the
    // database empty and a corrected one can be tried at the next start.
    if (!adminHash) throw std::runtime_error("初始化数据失败: 初始管理员密码无法加密（须为 1 至 72 字节）");
    auto staffHash = staffPw == adminPw ? adminHash : hw::crypto::hashPassword(staffPw);
    if (!staffHash) throw std::runtime_error("初始化数据失败: 初始员工密码无法加密（须为 1 至 72 字节）");

    // A caller may supply the time, which makes all relative dates repeatable.
    chr::local_seconds now = options.now ? *options.now : clockNow();
    // Rounds down to the start of the day: 2026-12-10 23:59:59 gives 2026-12-10. The hours in the
    // records come from the tables and not from the clock.
    Clock clock{chr::floor<chr::days>(now)};

    try {
        // Everything inside has to use the lent connection c. Calling db here would ask for a
        // second connection on the same thread, which the database refuses with an exception.
        db.transaction([&](Conn& c) {
            // The first check ran on a reader, and hashing took time since then. This one holds
            // the writer, so no other seeding can slip in between the count and the inserts.
            // Returning here commits a transaction that changed nothing.
            if (accountCount(c) > 0) return;  // seeded meanwhile
            Seeder(c, clock, *adminHash, *staffHash).run();
        });
    } catch (const std::exception& e) {
        // The transaction has already been rolled back when this runs. The exception is replaced
        // by a runtime_error with a prefix, so callers see the message but no longer the original
        // type or SQLite code.
        throw std::runtime_error(std::string("初始化数据失败: ") + e.what());
    }
}

// The span points at the constant table itself, which exists for the whole run of the program, so
// callers may keep it. They see the same rows that seeding writes.
std::span<const InitialRole> initialRoles() {
    return kRoles;
}
// As with the roles, this is a view of the table and not a copy; it shows the initial values and
// not what sys_config holds now.
std::span<const InitialSetting> initialSettings() {
    return kConfig;
}

}  // namespace hw::db
