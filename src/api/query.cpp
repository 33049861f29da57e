#include "api/query.h"

#include <cmath>
#include <cstdlib>

namespace hw::api {

bool exists(Conn& c, std::string_view sql, const Args& args) {
    json v = c.scalar(sql, args);
    return v.is_number_integer() || v.is_number_unsigned();
}

json requireRow(Conn& c, std::string_view sql, const Args& args, std::string_view notFound, int status) {
    json row = c.maybeOne(sql, args);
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
    return end == t.c_str() + t.size() && std::isfinite(d);
}

// The rule a value breaks, or nullptr when it fits.
const char* misfit(Kind kind, const json& v) {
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
            if (t.empty()) return nullptr;
            if (kind == Kind::Date) return util::parseDate(t) ? nullptr : "不是有效日期";
            if (kind == Kind::DateTime) return util::isDateTime(t) ? nullptr : "不是有效日期时间";
            return util::isTimeOfDay(t) ? nullptr : "不是有效时间";
        }
        case Kind::Flag:
            if (v.is_boolean()) return nullptr;
            if (v.is_number() || (v.is_string() && util::parseInteger(v.get_ref<const std::string&>()))) {
                json n = normalizeValue(v);
                if (n == 0 || n == 1 || n == "0" || n == "1") return nullptr;
            }
            return "须为是或否";
    }
    return nullptr;
}

json stored(Kind kind, const json& v) {
    if (kind == Kind::Flag && !v.is_null()) return (v.is_boolean() ? v.get<bool>() : toInt(v) != 0) ? 1 : 0;
    return normalizeValue(v);
}

std::pair<std::vector<std::string_view>, Args> takeColumns(const json& values, const Columns& columns) {
    checkColumns(values, columns);
    std::vector<std::string_view> cols;
    Args args;
    if (!values.is_object()) return {cols, args};
    for (const auto& col : columns) {
        auto it = values.find(col.name);
        if (it == values.end()) continue;
        cols.push_back(col.name);
        args.push_back(stored(col.kind, *it));
    }
    return {cols, args};
}

}  // namespace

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
    args.push_back(id);
    c.exec(sql, args);
}

std::string documentNumber(Conn& c, std::string_view table, std::string_view prefix, int width) {
    int64_t next = toInt(c.scalar("SELECT COALESCE(MAX(id),0)+1 FROM " + std::string(table)));
    std::string digits = std::to_string(next);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return std::string(prefix) + "-" + digits;
}

std::string likePattern(std::string_view q) {
    std::string out = "%";
    for (char ch : q) {
        if (ch == '%' || ch == '_' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('%');
    return out;
}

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
    if (auto next = util::nextMonth(t)) return add(" AND " + c + ">=? AND " + c + "<?", {t + "-01", *next + "-01"});
    return add(" AND substr(" + c + ",1,7)=?", {t});
}

Where& Where::add(std::string_view fragment, const Args& a) {
    sql += fragment;
    args.insert(args.end(), a.begin(), a.end());
    return *this;
}

json listPage(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
              const Page& p) {
    int64_t total = toInt(c.scalar("SELECT COUNT(*) FROM " + std::string(from) + w.sql, w.args));
    Args args = w.args;
    args.push_back(p.size);
    args.push_back(p.offset);
    std::string sql = std::string(select) + " FROM " + std::string(from) + w.sql;
    if (!orderBy.empty()) sql += " ORDER BY " + std::string(orderBy);
    sql += " LIMIT ? OFFSET ?";
    return {{"list", c.rows(sql, args)}, {"total", total}, {"page", p.page}, {"page_size", p.size}};
}

}  // namespace hw::api
