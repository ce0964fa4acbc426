#include "dump/table_read_plan.h"

#include "base/text.h"
#include "dump/sql_identifiers.h"
#include "dump/sql_literals.h"

TTableName SplitTableName(std::string_view name, std::string_view defaultDatabase) {
    auto parts = TMySqlIdentifiers::SplitObjectName(name);
    TTableName out;
    out.object = TMySqlIdentifiers::NormalizeName(parts.back(), false, true);
    out.database = parts.size() >= 2
                       ? TMySqlIdentifiers::NormalizeName(parts[parts.size() - 2], false, true)
                       : std::string(defaultDatabase);
    return out;
}

std::string CatalogCondition(const std::string& databaseLiteral, const std::string& objectLiteral,
                             bool exactCase) {
    std::string where = "TABLE_SCHEMA = " + databaseLiteral + " AND TABLE_NAME = " + objectLiteral;
    if (exactCase)
        where += " AND CAST(TABLE_SCHEMA AS BINARY) = CAST(CONVERT(" + databaseLiteral +
                 " USING utf8mb4) AS BINARY) AND CAST(TABLE_NAME AS BINARY) = CAST(CONVERT(" +
                 objectLiteral + " USING utf8mb4) AS BINARY)";
    return where;
}

std::string TableCatalogSql(const std::string& condition) {
    return "SELECT TABLE_TYPE, CREATE_OPTIONS FROM information_schema.TABLES WHERE " + condition;
}

namespace {

std::string ColumnFields(bool versioned) {
    return std::string(
               "COLUMN_NAME, CAST(COLUMN_NAME AS BINARY), DATA_TYPE, EXTRA, "
               "CAST(TABLE_SCHEMA AS BINARY), CAST(TABLE_NAME AS BINARY), "
               "CHARACTER_SET_NAME, COLUMN_DEFAULT, NUMERIC_SCALE") +
           (versioned ? ", GENERATION_EXPRESSION" : "");
}

std::string SchemaCondition(const std::string& databaseLiteral, bool exactCase) {
    std::string where = "TABLE_SCHEMA = " + databaseLiteral;
    if (exactCase)
        where += " AND CAST(TABLE_SCHEMA AS BINARY) = CAST(CONVERT(" + databaseLiteral +
                 " USING utf8mb4) AS BINARY)";
    return where;
}

}  // namespace

std::string ColumnCatalogSql(const std::string& condition, bool versioned) {
    return "SELECT " + ColumnFields(versioned) + " FROM information_schema.COLUMNS WHERE " +
           condition + " ORDER BY ORDINAL_POSITION";
}

std::string SchemaTablesSql(const std::string& databaseLiteral, bool exactCase) {
    return "SELECT TABLE_NAME, TABLE_TYPE, CREATE_OPTIONS, ENGINE FROM information_schema.TABLES "
           "WHERE " +
           SchemaCondition(databaseLiteral, exactCase);
}

std::string SchemaColumnsSql(const std::string& databaseLiteral, bool exactCase, bool versioned) {
    return "SELECT TABLE_NAME, " + ColumnFields(versioned) +
           " FROM information_schema.COLUMNS WHERE " + SchemaCondition(databaseLiteral, exactCase) +
           " ORDER BY TABLE_NAME, ORDINAL_POSITION";
}

TTableKind TableKindOf(std::string_view tableType, std::string_view createOptions) {
    TTableKind kind;
    kind.versioned = text::AsciiEqualsNoCase(tableType, "SYSTEM VERSIONED");
    kind.partitioned = text::AsciiLower(createOptions).find("partitioned") != std::string::npos;
    return kind;
}

namespace {

// The definition's column lines ("  `name` type ..."), each cut after its
// name: the name unquoted and the rest of the line.
bool DefinitionColumns(std::string_view create,
                       std::vector<std::pair<std::string, std::string_view>>& out) {
    for (size_t at = 0; at <= create.size();) {
        size_t end = create.find('\n', at);
        if (end == std::string_view::npos) end = create.size();
        std::string_view line = create.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, 3) != "  `") continue;
        std::string name;
        size_t i = 3;
        for (;; ++i) {
            if (i >= line.size()) return false;
            if (line[i] != '`') {
                name += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '`') {
                name += '`';
                ++i;
            } else {
                break;
            }
        }
        out.emplace_back(std::move(name), line.substr(i + 1));
    }
    return true;
}

bool Has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The value of `key` ("CHARACTER SET ", "DEFAULT CHARSET=") up to a blank or
// a comma, in lower case; "" when `text` has none.
std::string WordAfter(std::string_view text, std::string_view key) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    size_t end = text.find_first_of(" ,\n", at);
    return text::AsciiLower(text.substr(at, end == std::string_view::npos ? end : end - at));
}

}  // namespace

bool DefinitionShowsTableOf(std::string_view create, std::string_view engine) {
    if (create.substr(0, 13) != "CREATE TABLE " || engine.empty()) return false;
    const size_t close = create.rfind("\n)");
    if (close == std::string_view::npos) return false;
    const std::string key = " ENGINE=" + std::string(engine);
    const std::string_view options = create.substr(close + 2);
    const size_t at = options.find(key);
    if (at == std::string_view::npos) return false;
    const size_t end = at + key.size();
    return end == options.size() || options[end] == ' ';
}

bool DefinitionAgreesWithCatalog(std::string_view create, const TTableKind& kind,
                                 const std::vector<TColumnInfo>& columns) {
    if (create.substr(0, 13) != "CREATE TABLE ") return false;
    std::vector<std::pair<std::string, std::string_view>> lines;
    if (!DefinitionColumns(create, lines) || lines.size() != columns.size() || columns.empty())
        return false;
    const size_t close = create.rfind("\n)");
    if (close == std::string_view::npos) return false;
    const std::string_view options = create.substr(close);
    if (Has(options, "WITH SYSTEM VERSIONING") != kind.versioned) return false;
    if (Has(options, "PARTITION BY") != kind.partitioned) return false;
    const std::string tableCharset = WordAfter(options, "DEFAULT CHARSET=");
    for (size_t k = 0; k < columns.size(); ++k) {
        const TColumnInfo& info = columns[k];
        const std::string_view rest = lines[k].second;
        if (lines[k].first != info.name || rest.empty() || rest[0] != ' ') return false;
        const std::string type = text::AsciiLower(info.data_type);
        const std::string lower = text::AsciiLower(rest);
        if (lower.compare(1, type.size(), type) != 0) return false;
        const char after = 1 + type.size() < lower.size() ? lower[1 + type.size()] : ',';
        if (after != '(' && after != ' ' && after != ',') return false;
        if (type == "double" && (after == '(') != info.has_scale) return false;
        const std::string extra = text::AsciiLower(info.extra);
        if (Has(lower, " invisible") != Has(extra, "invisible")) return false;
        const bool computed =
            Has(extra, "virtual") || Has(extra, "stored") || Has(extra, "persistent");
        if (Has(lower, " generated always as (") != computed) return false;
        const std::string generation = text::AsciiLower(info.generation);
        if (Has(lower, " generated always as row start") != (generation == "row start") ||
            Has(lower, " generated always as row end") != (generation == "row end"))
            return false;
        const std::string fallback = text::AsciiLower(info.default_value);
        if (Has(lower, "nextval(") != Has(fallback, "nextval(") ||
            Has(lower, "lastval(") != Has(fallback, "lastval("))
            return false;
        std::string charset = WordAfter(rest, " CHARACTER SET ");
        if (!info.charset) {
            if (!charset.empty()) return false;
        } else {
            if (charset.empty()) charset = tableCharset;
            if (charset != text::AsciiLower(*info.charset)) return false;
        }
    }
    return true;
}

TTableReadPlan PlanTableRead(const TTableReadSettings& settings, const TTableKind& kind,
                             const std::vector<TColumnInfo>& columns) {
    // The columns to read come from the server's catalog, so that each is
    // named by its real name whatever the session's character set can
    // spell: invisible columns (SELECT * leaves them out), and FLOAT columns
    // read widened to DOUBLE (the server's text of a FLOAT has six
    // significant digits, which does not bring the stored value back;
    // "+ 0e0" widens exactly and every supported server takes it), as DOUBLE
    // columns of a given precision are.  Generated columns are computed by
    // the server on restore and not written.  A text column whose character
    // set has codes the session's cannot carry is read a second time as its
    // own bytes wherever the session's text of a value would not convert
    // back to the same bytes (big5's 0xC840 comes to a utf8mb4 session as
    // '?'); such values are written in hex with their character set's
    // introducer.
    //
    // A system-versioned table is read with its history (FOR SYSTEM_TIME
    // ALL), and each row with its ROW START and ROW END times: the columns
    // named so in the table, or the server's own row_start and row_end,
    // which the catalog does not list.  The script lets the server take the
    // times as written (system_versioning_insert_history), so that history
    // rows stay history and every row keeps its times.  Transaction ids
    // (BIGINT UNSIGNED ROW START) belong to the server that gave them and
    // cannot be written: such a table gives its current rows only, and the
    // server stamps them anew; so does every versioned table of a server
    // older than MariaDB 10.11, whose scripts are read by servers that take
    // no times either.  A history row that ended as it began (changed twice
    // at one instant) is left out: no FOR SYSTEM_TIME AS OF sees it, and the
    // server takes no such row.
    TTableReadPlan plan;
    const std::string& name = settings.name;
    const std::string& scriptCharset = settings.script_charset;
    std::string select;
    bool explicitList = false;  // the INSERTs need a column list
    bool plainSelect = true;    // SELECT * reads exactly the written columns
    // A default that takes a sequence's value opens the sequence with every
    // INSERT, even one that gives the column its value: under LOCK TABLES
    // the server then refuses the INSERT ("Table 's1' was not locked").
    bool defaultsReadSequence = false;
    std::string table;  // quoted, as UTF-8
    plan.versioned = kind.versioned;
    plan.with_history = kind.versioned && settings.history_writable;
    std::string rowStart = "`row_start`", rowEnd = "`row_end`";  // quoted, as UTF-8
    bool periodColumns = false;  // the table names its ROW START and ROW END columns
    for (const TColumnInfo& info : columns) {
        std::string extra = text::AsciiLower(info.extra);
        const std::string fallback = text::AsciiLower(info.default_value);
        if (fallback.find("nextval(") != std::string::npos ||
            fallback.find("lastval(") != std::string::npos)
            defaultsReadSequence = true;
        table = TMySqlIdentifiers::Quote(info.schema_utf8) + "." +
                TMySqlIdentifiers::Quote(info.table_utf8);
        if (kind.versioned) {
            std::string generation = text::AsciiLower(info.generation);
            if (generation == "row start" || generation == "row end") {
                periodColumns = true;
                (generation == "row start" ? rowStart : rowEnd) =
                    TMySqlIdentifiers::Quote(info.utf8_name);
                // Both have the same type: times, or transaction ids.
                if (text::AsciiLower(info.data_type) != "timestamp")
                    plan.with_history = false;
                else
                    extra.clear();  // written with the row, not computed
            }
        }
        if (extra.find("virtual") != std::string::npos ||
            extra.find("stored") != std::string::npos ||
            extra.find("persistent") != std::string::npos) {
            explicitList = true;
            plainSelect = false;
            continue;
        }
        if (extra.find("invisible") != std::string::npos) {
            explicitList = true;
            plainSelect = false;
        }
        TTableReadPlan::TColumn col{info.name, TMySqlIdentifiers::Quote(info.utf8_name), ""};
        if (!scriptCharset.empty() && info.charset &&
            !TextSurvivesSession(*info.charset, scriptCharset))
            col.charset = text::AsciiLower(*info.charset);
        if (!select.empty()) select += ',';
        // A DOUBLE of a given precision is shown with all its digits
        // (DOUBLE(200,0): 200 of them), more than a numeric literal may
        // hold; widened, it is shown as a plain DOUBLE, in the fewest digits
        // that bring it back.
        const std::string type = text::AsciiLower(info.data_type);
        if (type == "float" || (type == "double" && info.has_scale)) {
            select += col.utf8 + " + 0e0";
            plainSelect = false;
        } else {
            select += col.utf8;
        }
        plan.written.push_back(std::move(col));
    }
    if (plan.with_history && !periodColumns) {
        select += ',' + rowStart + ',' + rowEnd;
        plan.written.push_back({"row_start", rowStart, {}});
        plan.written.push_back({"row_end", rowEnd, {}});
    }
    if (plan.with_history) {
        explicitList = true;
        plainSelect = false;
    }
    // The bytes of the values that the session's text would change, after
    // the written columns (NULL where the text converts back exactly).
    plan.raw_text.assign(plan.written.size(), {});
    int rawField = static_cast<int>(plan.written.size());
    for (size_t i = 0; i < plan.written.size(); ++i) {
        const TTableReadPlan::TColumn& col = plan.written[i];
        if (col.charset.empty()) continue;
        select += ",IF(CAST(" + col.utf8 + " AS BINARY) = CAST(CONVERT(CONVERT(" + col.utf8 +
                  " USING " + scriptCharset + ") USING " + col.charset +
                  ") AS BINARY), NULL, CAST(" + col.utf8 + " AS BINARY))";
        plan.raw_text[i] = {rawField++, col.charset};
        plainSelect = false;
    }

    if (settings.truncate) {
        // A versioned table takes no TRUNCATE; its rows become history, and
        // then the history goes.
        if (kind.versioned) {
            plan.truncate_lines = {"DELETE FROM " + name + ";",
                                   "DELETE HISTORY FROM " + name + ";"};
        } else {
            plan.truncate_lines = {"TRUNCATE TABLE " + name + ";"};
        }
        plan.empty_table_lines = {""};
    }
    plan.count_sql =
        "SELECT COUNT(*) FROM " + name + (plan.with_history ? " FOR SYSTEM_TIME ALL" : "");

    if (plan.written.empty()) plainSelect = true;  // no catalog rows: read what SELECT * gives
    // The table is named as the catalog spells it (UTF-8) whenever the
    // catalog knows it; only then is the statement sent as UTF-8.
    plan.utf8_read = !table.empty();
    plan.read_sql = "SELECT " + (plainSelect ? std::string("*") : select) + " FROM " +
                    (plan.utf8_read ? table : name);
    std::string condition = plan.with_history ? rowStart + " < " + rowEnd : std::string();
    if (!settings.row_condition.empty())
        condition += (condition.empty() ? "(" : " AND (") + settings.row_condition + ")";
    if (plan.with_history) plan.read_sql += " FOR SYSTEM_TIME ALL";
    if (!condition.empty()) plan.read_sql += " WHERE " + condition;

    // The lock only speeds the load up.  A table whose defaults read a
    // sequence is written without it rather than with a lock of the sequence
    // too: that may live in another database, or come later in the script.
    // A partitioned versioned table is not locked either: with history
    // partitions BY SYSTEM_TIME ... AUTO, LOCK TABLES makes the server add
    // the ones due by now (the restored table would have more than the
    // backed-up one), and fails when they are more than a table can have.
    const bool lock = settings.add_lock && !settings.use_delayed_ins && !defaultsReadSequence &&
                      !(kind.versioned && kind.partitioned);
    if (plan.with_history)
        plan.before_rows.emplace_back(
            "SET @OLD_SYSTEM_VERSIONING_INSERT_HISTORY=@@SYSTEM_VERSIONING_INSERT_HISTORY, "
            "SYSTEM_VERSIONING_INSERT_HISTORY=1;");
    if (lock) plan.before_rows.push_back("LOCK TABLES " + name + " WRITE;");
    if (settings.disable_keys)
        plan.before_rows.push_back("/*!40000 ALTER TABLE " + name + " DISABLE KEYS */;");
    if (settings.disable_keys)
        plan.after_rows.push_back("/*!40000 ALTER TABLE " + name + " ENABLE KEYS */;");
    if (lock) plan.after_rows.emplace_back("UNLOCK TABLES;");
    if (plan.with_history)
        plan.after_rows.emplace_back(
            "SET SYSTEM_VERSIONING_INSERT_HISTORY=@OLD_SYSTEM_VERSIONING_INSERT_HISTORY;");
    plan.after_rows.emplace_back("");

    static constexpr const char* kVerbs[3][2] = {
        {"INSERT INTO ", "INSERT DELAYED INTO "},
        {"INSERT IGNORE INTO ", "INSERT DELAYED IGNORE INTO "},
        {"REPLACE INTO ", "REPLACE DELAYED INTO "}};
    const auto type = settings.insert_type;
    plan.insert_start = kVerbs[type <= itReplaceInto ? type : 0][settings.use_delayed_ins ? 1 : 0];
    plan.insert_start += name;
    if ((settings.complete_insert || explicitList) && !plan.written.empty())
        plan.source = TTableReadPlan::TColumnSource::kWritten;
    else if (settings.complete_insert)
        plan.source = TTableReadPlan::TColumnSource::kResultOwn;
    else
        plan.source = TTableReadPlan::TColumnSource::kLeadingAll;
    return plan;
}

namespace {

// The script's form of a column name: TDbDumpProcessor::QuoteName's rule.
std::string ScriptName(std::string_view name, bool quoteAll) {
    if (name.empty()) return {};
    if (quoteAll || TMySqlIdentifiers::QuotesNeeded(name)) return TMySqlIdentifiers::Quote(name);
    return std::string(name);
}

}  // namespace

TInsertShape InsertShape(const TTableReadPlan& plan, const TTableReadSettings& settings,
                         int fieldCount, const std::vector<int>& ownFields,
                         const std::vector<std::string>& ownNames) {
    TInsertShape shape;
    shape.prefix = plan.insert_start;
    switch (plan.source) {
        case TTableReadPlan::TColumnSource::kWritten:
            shape.prefix += '(';
            for (size_t i = 0; i < plan.written.size(); ++i) {
                if (i) shape.prefix += ", ";
                shape.prefix += ScriptName(plan.written[i].name, settings.quote_names);
            }
            shape.prefix += ") VALUES";
            for (size_t i = 0; i < plan.written.size() && static_cast<int>(i) < fieldCount; ++i)
                shape.columns.push_back(static_cast<int>(i));
            break;
        case TTableReadPlan::TColumnSource::kResultOwn:
            shape.prefix += '(';
            for (size_t i = 0; i < ownNames.size(); ++i) {
                if (i) shape.prefix += ", ";
                shape.prefix += ScriptName(ownNames[i], settings.quote_names);
            }
            shape.prefix += ") VALUES";
            shape.columns = ownFields;
            break;
        case TTableReadPlan::TColumnSource::kLeadingAll: {
            // Only the written columns: the fields after them carry raw bytes.
            const int count =
                plan.written.empty() ? fieldCount : static_cast<int>(plan.written.size());
            for (int i = 0; i < count && i < fieldCount; ++i) shape.columns.push_back(i);
            shape.prefix += " VALUES";
            break;
        }
    }
    return shape;
}
