// Whole-list exports as CSV files. A list can hold millions of rows, so the file is streamed: rows are
// read in batches by keyset (each batch starts after the last row of the previous one, in the list's
// own order), and the database lock is held only while a batch is read, never while the socket is
// being written.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "api/access.h"
#include "api/csv.h"
#include "api/routes.h"
#include "api/server.h"
#include "logging/logger.h"

namespace hw::api {

namespace {

// Rows read under the lock at a time.
constexpr int64_t kBatchRows = 2000;

// A list ordered newest day first, then newest id first, whose rows of one day were written together
// (a day's care tasks are generated in one go): the day's rows then fill one short run of ids, and
// walking that run along the table itself costs about half of stepping the day's index and looking
// every row up in the table.
struct DayWalk {
    const char* newest;   // the last day
    const char* before;   // the day before ?
    const char* lowest;   // the smallest id of day ?
    const char* highest;  // the largest id of day ?
    // How many rows day ? has, from a summary the writes keep: it only chooses the walk, so a wrong
    // count costs time, never a row.
    const char* size;
    // The day's rows with ids in [?, ?] (then day ?, then the limit), newest first: the module's
    // columns and the id last. Both forms give the same rows in the same order.
    const char* alongIds;
    // The same along the day's index (day ?, id at most ?, limit), for a day whose ids are spread.
    const char* alongIndex;
};

// Where a cell of a line comes from: a column of the statement, or the resident whose id a column holds
// (name or room, as `COALESCE(e.name,'')` and `COALESCE(r.room_no,'')` joined on that id give them).
enum class From { Column, ElderName, ElderRoom };
struct Cell {
    From from;
    int col;
};

// Columns 0 … width-1 in order, the one at `at` (a resident's id) standing for the cells `shown`.
std::vector<Cell> withResident(int at, std::initializer_list<From> shown, int width) {
    std::vector<Cell> cells;
    for (int col = 0; col < width; ++col) {
        if (col != at) {
            cells.push_back({From::Column, col});
            continue;
        }
        for (From f : shown) cells.push_back({f, col});
    }
    return cells;
}

struct Module {
    const char* key;
    std::vector<std::string> headings;
    // Empty: the first columns, one per heading. Else one per heading, from the first `width` columns.
    std::vector<Cell> cells;
    int width = 0;
    // Selects one column per heading, then `keys` trailing columns that carry the row's place in the order.
    const char* select;
    const char* where;  // "" or a condition without WHERE
    // The keyset conditions "after the row whose keys are ?". With one key column, `after` alone (its
    // placeholder). With two, first the rows after it that share its first key (`after`, both
    // placeholders), then those past its first key (`pastFirst`, the first key's placeholder): two exact
    // seeks along the index. (The row-value form (a,b)<(?,?) seeks on a alone and steps again over every
    // row of a's value already sent: a day's tasks are ten thousand rows.)
    const char* after;
    const char* pastFirst;
    const char* orderBy;
    size_t keys;
    const char* countSql;
    int64_t limit;                  // 0: every row
    const DayWalk* days = nullptr;  // set: the rows are read day by day instead of by `after`
};

const DayWalk kTaskDays = {
    "SELECT MAX(task_date) FROM care_task",
    "SELECT MAX(task_date) FROM care_task WHERE task_date<?",
    "SELECT MIN(id) FROM care_task WHERE task_date=?",
    "SELECT MAX(id) FROM care_task WHERE task_date=?",
    "SELECT COALESCE(SUM(tasks),0) FROM care_task_day WHERE task_date=?",
    "SELECT t.task_no, t.task_date, t.elder_id, t.item_name, t.shift, t.plan_time, t.status, t.operator, t.observe, "
    "t.id FROM care_task t NOT INDEXED WHERE t.id BETWEEN ? AND ? AND t.task_date=? ORDER BY t.id DESC LIMIT ?",
    "SELECT t.task_no, t.task_date, t.elder_id, t.item_name, t.shift, t.plan_time, t.status, t.operator, t.observe, "
    "t.id FROM care_task t WHERE t.task_date=? AND t.id<=? ORDER BY t.id DESC LIMIT ?",
};

const std::vector<Module>& modules() {
    static const std::vector<Module> table = {
        {"elders",
         {"档案号", "姓名", "性别", "年龄", "房号", "护理等级", "状态", "入住日期", "疾病", "过敏史"},
         {},
         0,
         "SELECT e.elder_no, e.name, e.gender, "
         "hw_age(e.birth_date), "
         "COALESCE(r.room_no,''), e.care_level, e.status, e.admit_date, e.diseases, e.allergy, e.elder_no "
         "FROM elder e LEFT JOIN room r ON r.id=e.room_id",
         "e.is_deleted=0",
         "e.elder_no>?",
         nullptr,
         "e.elder_no",
         1,
         "SELECT COUNT(*) FROM elder WHERE is_deleted=0",
         0},
        {"tasks",
         {"任务号", "日期", "长者", "护理项目", "班次", "计划时间", "状态", "执行人", "观察结果"},
         withResident(2, {From::ElderName}, 9),
         9,
         // Read by the day walk alone.
         nullptr,
         "",
         nullptr,
         nullptr,
         nullptr,
         0,
         "SELECT COUNT(*) FROM care_task",
         0,
         &kTaskDays},
        {"vitals",
         {"记录号", "长者", "房号", "血压", "心率", "体温", "血氧", "血糖", "测量时间", "异常", "备注"},
         withResident(1, {From::ElderName, From::ElderRoom}, 10),
         10,
         "SELECT v.record_no, v.elder_id, COALESCE(v.bp_sys,'') || '/' || COALESCE(v.bp_dia,''), v.heart_rate, "
         "v.temp, v.spo2, v.glucose, v.measured_at, CASE WHEN v.is_abnormal=1 THEN '是' ELSE '否' END, "
         "v.abnormal_note, v.measured_at, v.id FROM vital v",
         "",
         "v.measured_at=? AND v.id<?",
         "v.measured_at<?",
         "v.measured_at DESC, v.id DESC",
         2,
         "SELECT COUNT(*) FROM vital",
         0},
        {"incidents",
         {"事件号", "类型", "等级", "长者", "发生时间", "地点", "状态", "上报人", "描述"},
         {},
         0,
         "SELECT i.incident_no, i.type, i.level, COALESCE(e.name,''), i.occur_at, i.place, i.status, i.reporter, "
         "i.description, i.occur_at, i.id FROM incident i LEFT JOIN elder e ON e.id=i.elder_id",
         "",
         "i.occur_at=? AND i.id<?",
         "i.occur_at<?",
         "i.occur_at DESC, i.id DESC",
         2,
         "SELECT COUNT(*) FROM incident",
         0},
        {"bills",
         {"账单号", "长者", "账期", "床位费(分)", "护理费(分)", "餐费(分)", "其他(分)", "应收(分)", "实收(分)", "状态"},
         {},
         0,
         "SELECT b.bill_no, COALESCE(e.name,''), b.period, b.bed_fee, b.care_fee, b.meal_fee, b.other_fee, b.total, "
         "b.paid_amount, b.status, b.period, b.id FROM bill b LEFT JOIN elder e ON e.id=b.elder_id",
         "",
         "b.period=? AND b.id<?",
         "b.period<?",
         "b.period DESC, b.id DESC",
         2,
         "SELECT COUNT(*) FROM bill",
         0},
        {"logs",
         {"时间", "操作人", "模块", "动作", "对象", "内容", "IP"},
         {},
         0,
         "SELECT created_at, username, module, action, target, after_value, ip, id FROM sys_log",
         "",
         "id<?",
         nullptr,
         "id DESC",
         1,
         "SELECT COUNT(*) FROM (SELECT 1 FROM sys_log LIMIT 5000)",
         5000},
    };
    return table;
}

const Module* findModule(const std::string& key) {
    for (const auto& m : modules())
        if (key == m.key) return &m;
    return nullptr;
}

// Every resident's name and room cell, read once rather than joined into every row: a list of millions
// of rows names a thousand residents. Kept per connection, as of that connection's PRAGMA data_version:
// a batch on a connection that has seen another connection's commit since reads them again, so no
// batch shows a name older than its own snapshot.
class ElderCells {
public:
    // Makes the cells those of `c`'s snapshot (the batch's read transaction is open on it).
    void refresh(Conn& c) {
        int64_t version = toInt(c.scalar("PRAGMA data_version"));
        auto it = std::find_if(copies_.begin(), copies_.end(), [&](const Copy& k) { return k.conn == c.handle(); });
        if (it != copies_.end() && it->version == version) {
            current_ = &it->cells;
            return;
        }
        if (it == copies_.end()) {
            // One copy per reader of the pool at most; the export rarely meets more than one or two.
            if (copies_.size() >= 8) copies_.erase(copies_.begin());
            it = copies_.insert(copies_.end(), Copy{c.handle(), 0, {}});
        }
        it->version = version;
        it->cells.clear();
        c.each(
            "SELECT e.id, COALESCE(e.name,''), COALESCE(r.room_no,'') FROM elder e LEFT JOIN room r ON r.id=e.room_id",
            {}, [&](const db::Row& row) {
                Names n;
                csv::appendField(n.name, row, 1);
                csv::appendField(n.room, row, 2);
                it->cells.emplace(row.integer(0), std::move(n));
                return true;
            });
        current_ = &it->cells;
    }

    // The cell for the id in `cell.col`; nothing when no resident has it (the join's '').
    void append(std::string& out, const db::Row& row, const Cell& cell) const {
        sqlite3_value* v = row.raw(cell.col);
        // Only an integer can equal a resident's id: the column's affinity makes every other number one.
        if (sqlite3_value_type(v) != SQLITE_INTEGER) return;
        auto it = current_->find(sqlite3_value_int64(v));
        if (it != current_->end()) out += cell.from == From::ElderName ? it->second.name : it->second.room;
    }

private:
    struct Names {
        std::string name, room;
    };
    using Map = std::unordered_map<int64_t, Names>;
    struct Copy {
        sqlite3* conn;
        int64_t version;
        Map cells;
    };
    std::vector<Copy> copies_;
    const Map* current_ = nullptr;
};

// Where an export stream stands between two batches.
class ExportStream {
public:
    ExportStream(db::Database& d, const Module& m) : db_(d), m_(m) {}

    // BOM, heading and the first batch, with the row count taken under the same hold of the lock, so
    // the audit's count matches the file when nothing changes during the download.
    int64_t start(std::string& out) {
        out.append(csv::kBom);
        std::vector<db::Value> head(m_.headings.begin(), m_.headings.end());
        csv::appendLine(out, head.data(), head.size());
        int64_t count = db_.read([&](Conn& c) {
            int64_t n = toInt(c.scalar(m_.countSql));
            readBatch(c, out);
            return n;
        });
        return m_.limit > 0 ? std::min(count, m_.limit) : count;
    }

    // Appends the next batch of lines to `out`; false when no row was left.
    bool next(std::string& out) {
        if (finished_) return false;
        size_t before = read_;
        db_.read([&](Conn& c) { readBatch(c, out); });
        return read_ > before;
    }

private:
    // One line: the row's cells by the module's layout.
    void appendLine(std::string& out, const db::Row& row) const {
        if (m_.cells.empty()) return csv::appendRow(out, row, static_cast<int>(m_.headings.size()));
        for (size_t i = 0; i < m_.cells.size(); ++i) {
            if (i) out.push_back(',');
            const Cell& cell = m_.cells[i];
            if (cell.from == From::Column)
                csv::appendField(out, row, cell.col);
            else
                elders_.append(out, row, cell);
        }
        out += "\r\n";
    }

    // One batch, turned into CSV lines while its statements step; the reader is given back right after.
    void readBatch(Conn& c, std::string& out) {
        if (!m_.cells.empty()) elders_.refresh(c);
        int64_t want = kBatchRows;
        if (m_.limit > 0) want = std::min<int64_t>(want, m_.limit - static_cast<int64_t>(read_));
        if (want <= 0) {
            finished_ = true;
            return;
        }
        int64_t got = 0;
        if (m_.days) {
            got = readDays(c, out, want);
        } else if (cursor_.empty()) {
            got = readPart(c, out, "", {}, want);
        } else {
            got = readPart(c, out, m_.after, cursor_, want);
            // Fewer rows than asked: the rows sharing the cursor's first key are done, and the cursor
            // still holds that key.
            if (m_.pastFirst && got < want) {
                Args first(cursor_.begin(), cursor_.begin() + 1);
                got += readPart(c, out, m_.pastFirst, first, want - got);
            }
        }
        read_ += static_cast<size_t>(got);
        if (got < want) finished_ = true;
    }

    // Up to `want` rows under `after` (with its arguments). Only when all `want` came does the cursor
    // move, to the last one: a shorter part ends its key or the whole list, so per-row keys are not kept.
    int64_t readPart(Conn& c, std::string& out, std::string_view after, const Args& afterArgs, int64_t want) {
        std::string sql = m_.select;
        std::string cond = m_.where;
        if (!after.empty()) cond += std::string(cond.empty() ? "" : " AND ") + std::string(after);
        if (!cond.empty()) sql += " WHERE " + cond;
        sql += std::string(" ORDER BY ") + m_.orderBy + " LIMIT ?";
        Args args = afterArgs;
        args.push_back(want);

        const int shown = m_.cells.empty() ? static_cast<int>(m_.headings.size()) : m_.width;
        const int keys = static_cast<int>(m_.keys);
        int64_t got = 0;
        Args last(m_.keys);
        c.each(sql, args, [&](const db::Row& row) {
            appendLine(out, row);
            if (++got == want)
                for (int k = 0; k < keys; ++k) last[static_cast<size_t>(k)] = row.value(shown + k);
            return true;
        });
        if (got == want) cursor_ = std::move(last);
        return got;
    }

    // Up to `want` rows, day by day (see DayWalk).
    int64_t readDays(Conn& c, std::string& out, int64_t want) {
        const DayWalk& w = *m_.days;
        const int shown = m_.cells.empty() ? static_cast<int>(m_.headings.size()) : m_.width;
        int64_t got = 0;
        while (got < want) {
            if (!dayOpen_) {
                json day = dayStarted_ ? c.scalar(w.before, {day_}) : c.scalar(w.newest);
                dayStarted_ = true;
                if (day.is_null()) break;
                day_ = std::move(day);
                json high = c.scalar(w.highest, {day_});
                json low = c.scalar(w.lowest, {day_});
                if (high.is_null() || low.is_null()) continue;
                upper_ = toInt(high);
                // A run at most twice the day's rows (and a little) is walked along the ids; the rows
                // of other days inside it are stepped over.
                int64_t span = upper_ - toInt(low) + 1;
                alongIds_ = span <= 2 * toInt(c.scalar(w.size, {day_})) + 4096;
                dayOpen_ = true;
            }
            int64_t asked = want - got;
            int64_t n = 0, lastId = 0;
            auto line = [&](const db::Row& row) {
                appendLine(out, row);
                if (++n == asked) lastId = row.integer(shown);
                return true;
            };
            if (alongIds_) {
                // The lower end again in this batch's snapshot: an edit may have moved a row into the day.
                json low = c.scalar(w.lowest, {day_});
                if (!low.is_null()) c.each(w.alongIds, {toInt(low), upper_, day_, asked}, line);
            } else {
                c.each(w.alongIndex, {day_, upper_, asked}, line);
            }
            got += n;
            if (n < asked)
                dayOpen_ = false;
            else
                upper_ = lastId - 1;
        }
        return got;
    }

    db::Database& db_;
    const Module& m_;
    ElderCells elders_;
    Args cursor_;  // keys of the last row written; empty before the first batch
    // The day walk: the day being read and the highest id of it not yet written.
    json day_;
    int64_t upper_ = 0;
    bool alongIds_ = false;
    bool dayOpen_ = false;
    bool dayStarted_ = false;
    size_t read_ = 0;
    bool finished_ = false;
};

void exportModule(Ctx& c) {
    csv::ensureExportAllowed(c);
    std::string key = c.param("module");
    const Module* m = findModule(key);
    if (!m) fail(400, "BAD_REQUEST", "不支持导出的模块");
    if (!mayExport(c.session().Role, key)) fail(403, "FORBIDDEN", "当前角色无权导出该数据");

    auto stream = std::make_shared<ExportStream>(c.db(), *m);
    auto first = std::make_shared<std::string>();
    int64_t count = c.attempt("QUERY_FAILED", "导出查询失败", Reason::Hide, [&] { return stream->start(*first); });

    c.audit("数据导出", "导出", key, "", "导出 " + std::to_string(count) + " 行");
    c.downloadStream("hearthwell-" + key + ".csv", csv::kContentType, [stream, first, key](std::string& chunk) {
        try {
            if (!first->empty()) {
                chunk = std::move(*first);
                first->clear();
                return true;
            }
            chunk.reserve(1 << 18);
            return stream->next(chunk);
        } catch (const std::exception& e) {
            // The headers are gone already: the transport ends the connection without the final
            // chunk, so the client sees a broken download instead of a short file that looks complete.
            logging::diag("导出中断: {}: {}", key, e.what());
            throw;
        }
    });
}

}  // namespace

void registerExportRoutes(Server& s) {
    s.get("/export/:module", session(), exportModule);
}

}  // namespace hw::api
