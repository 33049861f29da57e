/*
 * Builds and runs the SQL that request handlers share, and turns the results into the JSON they
 * answer with. For writing, a handler's column list acts as a filter: values are checked by kind,
 * converted, and bound to an INSERT or UPDATE whose column names come from that list. For reading,
 * a Where gathers condition text and arguments side by side, and the list functions add order,
 * limit and a total to it. The totals are exact, capped or read ahead, depending on how much
 * counting the list can afford. Table, column and order texts go into the SQL as they are, so they
 * must come from code, while user input travels as arguments.
 */
#include "api/query.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace hw::api {

// True when the first value of the result is an integer, so the query should select 1 or an id. A
// COUNT(*) is unsuitable: it yields the integer 0 for no rows, and that counts as existing.
bool exists(Conn& c, std::string_view sql, const Args& args) {
    json v = c.scalar(sql, args);
    return v.is_number_integer() || v.is_number_unsigned();
}

json requireRow(Conn& c, std::string_view sql, const Args& args, std::string_view notFound, int status) {
    json row = c.maybeOne(sql, args);
    // The status also picks the error code: 404 goes out as NOT_FOUND, while another status, such
    // as 400 for a bad reference in a form, goes out as VALIDATION.
    if (row.is_null()) fail(status, status == 404 ? "NOT_FOUND" : "VALIDATION", std::string(notFound));
    return row;
}

namespace {

bool numericText(const std::string& s, bool integerOnly) {
    std::string t = trim(s);
    if (util::parseInteger(t)) return true;
    if (integerOnly || t.empty()) return false;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // The number must use up the whole text and be finite: "1.5" passes, "1.5kg" stops early, and
    // "1e999" overflows to infinity; the last two are refused.
    return end == t.c_str() + t.size() && std::isfinite(d);
}

// The rule a value breaks, or nullptr when it fits.
const char* misfit(Kind kind, const json& v) {
    // Null fits each kind, so a column can be cleared. Whether a field is required is for the
    // handler to decide.
    if (v.is_null()) return nullptr;
    if (v.is_object() || v.is_array()) return "格式不正确";
    switch (kind) {
        case Kind::Text:
            return v.is_string() ? nullptr : "须为文字";
        case Kind::Real:
            if (v.is_number()) return nullptr;
            return v.is_string() && numericText(v.get_ref<const std::string&>(), false) ? nullptr : "须为数字";
        case Kind::Integer:
        case Kind::Money:
            if (v.is_number_integer() || v.is_number_unsigned()) return nullptr;
            // A number written with a decimal point is accepted if it has no fraction: 3.0 fits,
            // 3.5 does not.
            if (v.is_number_float()) {
                double d = v.get<double>();
                if (std::isfinite(d) && d == std::trunc(d)) return nullptr;
                return kind == Kind::Money ? "须为整数（单位：分）" : "须为整数";
            }
            return v.is_string() && numericText(v.get_ref<const std::string&>(), true) ? nullptr : "须为数字";
        case Kind::Date:
        case Kind::DateTime:
        case Kind::Time: {
            if (!v.is_string()) return kind == Kind::Time ? "不是有效时间" : "不是有效日期";
            std::string t = trim(v.get_ref<const std::string&>());
            // Blank text counts as no date or time given and passes, so an optional date field may
            // be sent empty.
            if (t.empty()) return nullptr;
            if (kind == Kind::Date) return util::parseDate(t) ? nullptr : "不是有效日期";
            if (kind == Kind::DateTime) return util::isDateTime(t) ? nullptr : "不是有效日期时间";
            return util::isTimeOfDay(t) ? nullptr : "不是有效时间";
        }
        case Kind::Flag:
            if (v.is_boolean()) return nullptr;
            if (v.is_number() || (v.is_string() && util::parseInteger(v.get_ref<const std::string&>()))) {
                // A flag sent as a number or as numeric text has to come out as 0 or 1; 2 is
                // refused and not read as true.
                json n = normalizeValue(v);
                if (n == 0 || n == 1 || n == "0" || n == "1") return nullptr;
            }
            return "须为是或否";
    }
    return nullptr;
}

json stored(Kind kind, const json& v) {
    // Flags are stored as 0 or 1 whichever form they were sent in, so that SQL such as is_psych=1
    // finds them. A null flag stays null.
    if (kind == Kind::Flag && !v.is_null()) return (v.is_boolean() ? v.get<bool>() : toInt(v) != 0) ? 1 : 0;
    return normalizeValue(v);
}

// Column names and arguments are collected in step, in the order of the column list. Names come
// from that list and not from the body, so an unknown key cannot reach the SQL text.
std::pair<std::vector<std::string_view>, Args> takeColumns(const json& values, const Columns& columns) {
    checkColumns(values, columns);
    std::vector<std::string_view> cols;
    Args args;
    if (!values.is_object()) return {cols, args};
    for (const auto& col : columns) {
        auto it = values.find(col.name);
        // An absent key stays out of the statement: an INSERT leaves the column to its default,
        // and an UPDATE leaves the stored value alone.
        if (it == values.end()) continue;
        cols.push_back(col.name);
        args.push_back(stored(col.kind, *it));
    }
    return {cols, args};
}

}  // namespace

// Reports the first misfit in the order of the column list. A handler calls this itself when it
// fills in defaults, since insertRow and updateRow see just the values after that.
void checkColumns(const json& values, const Columns& columns) {
    if (!values.is_object()) return;
    for (const auto& col : columns) {
        auto it = values.find(col.name);
        if (it == values.end()) continue;
        if (const char* rule = misfit(col.kind, *it))
            fail(400, "VALIDATION", std::string(col.label.empty() ? col.name : col.label) + rule);
    }
}

int64_t insertRow(Conn& c, std::string_view table, const json& values, const Columns& columns) {
    auto [cols, args] = takeColumns(values, columns);
    // Without this, the statement would have an empty column list. It also catches values that are
    // not a JSON object, for which takeColumns returns nothing.
    if (cols.empty()) throw db::Error(SQLITE_MISUSE, "没有可保存的字段");
    std::string sql = "INSERT INTO " + std::string(table) + "(";
    std::string marks;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) {
            sql += ",";
            marks += ",";
        }
        sql += cols[i];
        marks += "?";
    }
    sql += ") VALUES(" + marks + ")";
    return c.insert(sql, args);
}

// The caller is not told whether a row had the id. A handler that must know reads the row first in
// the same write, as updateOrder for doctor orders does.
void updateRow(Conn& c, std::string_view table, int64_t id, const json& values, const Columns& columns,
               bool touchUpdatedAt) {
    auto [cols, args] = takeColumns(values, columns);
    if (cols.empty()) throw db::Error(SQLITE_MISUSE, "没有可更新的字段");
    std::string sql = "UPDATE " + std::string(table) + " SET ";
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += ",";
        sql += std::string(cols[i]) + "=?";
    }
    if (touchUpdatedAt) sql += ",updated_at=datetime('now','localtime')";
    sql += " WHERE id=?";
    // The id belongs to the last placeholder, so it is added after the column values.
    args.push_back(id);
    c.exec(sql, args);
}

// Call this in the same write as the insert that uses the number, or another insert could take the
// same one. The width is a minimum: with width 3, 7 becomes 007 and 1234 stays as it is.
std::string documentNumber(Conn& c, std::string_view table, std::string_view prefix, int width) {
    int64_t next = toInt(c.scalar("SELECT COALESCE(MAX(id),0)+1 FROM " + std::string(table)));
    std::string digits = std::to_string(next);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return std::string(prefix) + "-" + digits;
}

// Makes the user's wildcard characters literal: 5% becomes %5\%%. The pattern relies on the ESCAPE
// clause that Where::like writes with it.
std::string likePattern(std::string_view q) {
    std::string out = "%";
    for (char ch : q) {
        if (ch == '%' || ch == '_' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('%');
    return out;
}

// No value means no condition. An empty string that is present still counts and is compared as
// such.
Where& Where::eq(std::string_view col, const std::optional<std::string>& v) {
    if (v) {
        sql += " AND " + std::string(col) + "=?";
        args.push_back(*v);
    }
    return *this;
}

Where& Where::like(std::initializer_list<std::string_view> cols, std::string_view q) {
    std::string t = trim(q);
    if (t.empty() || cols.size() == 0) return *this;
    std::string pattern = likePattern(t);
    // The brackets keep the OR terms together; without them, a match in one column would bypass
    // the conditions joined by AND. The same pattern is added once per column, to match the
    // placeholders.
    sql += " AND (";
    bool first = true;
    for (auto col : cols) {
        if (!first) sql += " OR ";
        first = false;
        sql += std::string(col) + " LIKE ? ESCAPE '\\'";
        args.push_back(pattern);
    }
    sql += ")";
    return *this;
}

// Both ends are inclusive. For the 1st to the 3rd the condition is from the 1st up to but not
// including the 4th, so a time late on the 3rd still matches. Comparing the bare column lets an
// index be used; text that is not a valid date falls back to comparing the first ten characters.
Where& Where::days(std::string_view col, std::string_view from, std::string_view to) {
    std::string c(col);
    std::string f = trim(from), t = trim(to);
    if (!f.empty()) {
        if (util::parseDate(f))
            add(" AND " + c + ">=?", {f});
        else
            add(" AND substr(" + c + ",1,10)>=?", {f});
    }
    if (!t.empty()) {
        if (auto next = util::nextDay(t))
            add(" AND " + c + "<?", {*next});
        else
            add(" AND substr(" + c + ",1,10)<=?", {t});
    }
    return *this;
}

Where& Where::month(std::string_view col, std::string_view m) {
    std::string c(col), t = trim(m);
    if (t.empty()) return *this;
    // A valid month becomes a half-open range from its first day to the first day of the next,
    // which needs no month length and leaves the column bare for an index.
    if (auto next = util::nextMonth(t)) return add(" AND " + c + ">=? AND " + c + "<?", {t + "-01", *next + "-01"});
    return add(" AND substr(" + c + ",1,7)=?", {t});
}

// The fragment must bring its own leading AND and as many placeholders as there are arguments.
// Fragments and arguments have to be added together, because they are matched by position.
Where& Where::add(std::string_view fragment, const Args& a) {
    sql += fragment;
    args.insert(args.end(), a.begin(), a.end());
    return *this;
}

namespace {

bool identChar(char ch) {
    // The cast matters for bytes of non-ASCII text, which may be negative as char; passing such a
    // value to isalnum is undefined.
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
}

// Whether `text` names `alias` as a table ("alias." not preceded by another name character).
bool names(std::string_view text, std::string_view alias) {
    for (size_t at = text.find(alias); at != std::string_view::npos; at = text.find(alias, at + 1)) {
        // With alias e, "e.name" counts, but the e at the end of "table.id" does not, as it
        // follows a letter. A chance match inside other text merely keeps a join that could have
        // gone.
        bool startsWord = at == 0 || !identChar(text[at - 1]);
        size_t end = at + alias.size();
        if (startsWord && end < text.size() && text[end] == '.') return true;
    }
    return false;
}

}  // namespace

// Shortens the FROM part for counting by dropping joins that cannot change the number of rows. A
// LEFT JOIN on the joined table's id keeps each left row and adds at most one match, provided that
// id is unique there. Inner and cross joins stay, since they can remove or multiply rows.
std::string countFrom(std::string_view from, std::string_view where) {
    // Cut into the first table and one clause per join keyword.
    static constexpr std::string_view kLeft = " LEFT JOIN ";
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        for (std::string_view kw :
             {kLeft, std::string_view(" CROSS JOIN "), std::string_view(" INNER JOIN "), std::string_view(" JOIN ")}) {
            if (i > start && from.compare(i, kw.size(), kw) == 0) {
                parts.emplace_back(from.substr(start, i - start));
                start = i;
                // Skips the rest of the keyword. Otherwise the " JOIN " inside " LEFT JOIN " would
                // be found next and cut off as a clause of its own.
                i += kw.size() - 1;
                break;
            }
        }
    }
    parts.emplace_back(from.substr(start));

    // A clause that may go: " LEFT JOIN table alias ON alias.id=expr" with a plain column as expr.
    auto removableAlias = [](const std::string& part) -> std::string {
        if (part.rfind(kLeft, 0) != 0) return "";
        std::string_view rest = std::string_view(part).substr(kLeft.size());
        size_t sp1 = rest.find(' ');
        if (sp1 == std::string_view::npos) return "";
        size_t sp2 = rest.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos) return "";
        std::string alias(rest.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string_view on = rest.substr(sp2);
        // The text must match this spelling exactly. For " LEFT JOIN room r ON r.id=e.room_id" the
        // alias is r and the rest is e.room_id; a clause written with AS or with spaces around the
        // equals sign is simply kept.
        std::string head = " ON " + alias + ".id=";
        if (on.rfind(head, 0) != 0) return "";
        std::string_view expr = on.substr(head.size());
        if (expr.empty()) return "";
        // A space or bracket here means a further condition or an expression, so the clause is
        // left in place.
        for (char ch : expr)
            if (!identChar(ch) && ch != '.') return "";
        return alias;
    };
    // Dropping one clause can free the alias another one was kept for, so passes repeat until
    // nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        // Runs from the last clause down to index 1; index 0 is the main table and stays. Going
        // backwards clears a chain in one pass: room r, which uses e.room_id, goes first, and then
        // elder e is no longer named.
        for (size_t i = parts.size(); i-- > 1;) {
            std::string alias = removableAlias(parts[i]);
            if (alias.empty() || names(where, alias)) continue;
            bool used = false;
            for (size_t k = 0; k < parts.size() && !used; ++k) used = k != i && names(parts[k], alias);
            if (used) continue;
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }
    std::string out;
    for (const auto& part : parts) out += part;
    return out;
}

namespace {

json pageRows(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
              int64_t limit, int64_t offset, RowsAs as = RowsAs::Tree) {
    Args args = w.args;
    // Limit and offset are the last placeholders, so their values follow those of the conditions.
    args.push_back(limit);
    args.push_back(offset);
    std::string sql = std::string(select) + " FROM " + std::string(from) + w.sql;
    if (!orderBy.empty()) sql += " ORDER BY " + std::string(orderBy);
    sql += " LIMIT ? OFFSET ?";
    return as == RowsAs::Text ? c.rowsJson(sql, args) : c.rows(sql, args);
}

// Matching rows up to `cap` + 1, counted in the list's own order, so the count walks on from where
// the page began instead of starting at the far end of a list whose matches may all lie near the front.
int64_t countUpTo(Conn& c, std::string_view from, const Where& w, std::string_view orderBy, int64_t cap) {
    Args args = w.args;
    // One row beyond the cap shows that there are more: with a cap of 1000, a result of 1001 means
    // over 1000. The min keeps the addition from overflowing at the largest cap.
    args.push_back(std::min(cap, INT64_MAX - 1) + 1);
    std::string sql = "SELECT COUNT(*) FROM (SELECT 1 FROM " + std::string(from) + w.sql;
    if (!orderBy.empty()) sql += " ORDER BY " + std::string(orderBy);
    return toInt(c.scalar(sql + " LIMIT ?)", args));
}

json cappedAnswer(json rows, int64_t total, bool capped, const Page& p) {
    return {
        {"list", std::move(rows)}, {"total", total}, {"page", p.page}, {"page_size", p.size}, {"total_capped", capped}};
}

}  // namespace

json listPage(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
              const Page& p, RowsAs as, std::optional<int64_t> total) {
    // A list without a condition counts without the " WHERE 1=1": only a count with no WHERE at all is
    // taken from the table's pages without reading each of its rows.
    std::string_view where = w.sql == Where{}.sql ? std::string_view() : std::string_view(w.sql);
    // A total handed in by the caller saves the count. Otherwise the conditions are passed to
    // countFrom too, so joins they refer to are kept.
    if (!total) total = toInt(c.scalar("SELECT COUNT(*) FROM " + countFrom(from, where) + std::string(where), w.args));
    return {{"list", pageRows(c, select, from, w, orderBy, p.size, p.offset, as)},
            {"total", *total},
            {"page", p.page},
            {"page_size", p.size}};
}

json listPageCapped(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
                    const Page& p, int64_t cap) {
    // The rows are read as a tree and not as text, because their number is needed below.
    json rows = pageRows(c, select, from, w, orderBy, p.size, p.offset);
    auto shown = static_cast<int64_t>(rows.size());
    // A partly filled page gives the total without a count: 7 rows at offset 40 make 47.
    int64_t total = p.offset + shown;
    bool capped = false;
    // A page that is not full ends the list (unless it lies past the end): its end is the total.
    if (shown == p.size || (shown == 0 && p.offset > 0)) {
        int64_t counted = countUpTo(c, from, w, orderBy, cap);
        capped = counted > cap;
        // Over the cap, the total is at least what has been shown: with a cap of 1000, a full page
        // of 20 at offset 2000 reports 2020.
        total = capped ? std::max(cap, total) : counted;
    }
    return cappedAnswer(std::move(rows), total, capped, p);
}

json listPageAhead(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
                   const Page& p, int64_t ahead) {
    // Reads the page, the rows ahead and one more. With size 20 and 40 ahead that is 61 rows at
    // most: 61 found reports 60 and capped, while 45 found from offset 0 reports an exact 45.
    json rows = pageRows(c, select, from, w, orderBy, p.size + ahead + 1, p.offset);
    auto read = static_cast<int64_t>(rows.size());
    // An empty page beyond the start means there are no more rows than the offset, so a count
    // limited to the offset is the full total and needs no cap mark.
    if (read == 0 && p.offset > 0)
        return cappedAnswer(json::array(), countUpTo(c, from, w, orderBy, p.offset), false, p);
    bool capped = read > p.size + ahead;
    int64_t total = p.offset + std::min(read, p.size + ahead);
    // The extra rows served the total alone and are cut off before the answer.
    if (read > p.size) rows.erase(rows.begin() + p.size, rows.end());
    return cappedAnswer(std::move(rows), total, capped, p);
}

namespace {

// The column's name in the rows: what follows the table alias.
std::string_view columnName(std::string_view expr) {
    size_t dot = expr.rfind('.');
    return dot == std::string_view::npos ? expr : expr.substr(dot + 1);
}

}  // namespace

// Appends one batch of a long list to the text and moves the cursor to its last row. The caller
// passes the same list and cursor again for the next batch; a count below the limit means the list
// has ended.
size_t appendLongListBatch(Conn& c, const LongList& list, LongListCursor& at, std::string& out, int64_t limit) {
    Args args = list.where.args;
    std::string sql = list.select + " FROM " + list.from + list.where.sql;
    // The first batch has no row to continue from. Later ones ask for pairs below the last key and
    // id, which fits the descending order; the id separates rows with equal keys, so none is
    // repeated or skipped at a batch border.
    if (at.rows > 0) {
        // The row value seeks along the key's index and passes over only the rows sharing the last key.
        sql += " AND (" + list.key + "," + list.id + ")<(?,?)";
        args.push_back(at.key);
        args.push_back(at.id);
    }
    sql += " ORDER BY " + list.key + " DESC," + list.id + " DESC LIMIT ?";
    args.push_back(limit);
    int keyCol = -1, idCol = -1;
    size_t n = c.appendRowsJson(out, sql, args, at.rows > 0, [&](const db::Row& r) {
        if (keyCol < 0) {
            // The last of two columns with one name, as the row's text keeps it.
            for (int i = 0; i < r.count(); ++i) {
                if (r.name(i) == columnName(list.key)) keyCol = i;
                if (r.name(i) == columnName(list.id)) idCol = i;
            }
            // The select must return both the key and the id, because without them the next batch
            // would not know where to continue.
            if (keyCol < 0 || idCol < 0) throw db::Error(SQLITE_MISUSE, "long list without its order's columns");
        }
        // Overwritten for each row, so after the batch the cursor holds the last one written.
        at.key = r.value(keyCol);
        at.id = r.value(idCol);
    });
    // Added after the read, so that during a batch the count still tells whether earlier batches
    // wrote rows.
    at.rows += n;
    return n;
}

}  // namespace hw::api
