#include "dump/dump_session.h"

#include <exception>

#include "base/contract.h"
#include "mysql/mysql.h"

namespace {

std::string ServerString(TMySqlConnection& c, std::string_view bytes) {
    return "'" + c.EscapeString(bytes) + "'";
}

}  // namespace

std::string ScriptSqlModeFor(bool backslashEscapes) {
    // Dates such as 2001-02-29, which the source took under
    // ALLOW_INVALID_DATES, would otherwise turn to zeros in rows and make a
    // definition with such a default fail ("Invalid default value").
    return backslashEscapes ? "NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES"
                            : "NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES,NO_BACKSLASH_ESCAPES";
}

std::vector<std::string> ScriptSettingsLines(std::string_view scriptCharset, bool withObjects,
                                             bool backslashEscapes) {
    std::vector<std::string> lines;
    if (!scriptCharset.empty()) {
        lines.emplace_back("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
        lines.emplace_back("/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;");
        lines.emplace_back("/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;");
        lines.push_back("/*!40101 SET NAMES " + std::string(scriptCharset) + " */;");
    }
    if (withObjects) {
        lines.emplace_back(
            "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
        // Rows written before a CHECK constraint was added may break it;
        // like foreign keys, constraints were the source's to enforce.  Only
        // MariaDB 10.2.1 and later have it (MySQL is below that number).
        lines.emplace_back(
            "/*!100201 SET @OLD_CHECK_CONSTRAINT_CHECKS=@@CHECK_CONSTRAINT_CHECKS, "
            "CHECK_CONSTRAINT_CHECKS=0 */;");
        // InnoDB options that its strict mode refuses (ROW_FORMAT=FIXED)
        // were taken by the source outside that mode, with a warning.
        lines.emplace_back(
            "/*M!100000 SET @OLD_INNODB_STRICT_MODE=@@INNODB_STRICT_MODE, INNODB_STRICT_MODE=0 "
            "*/;");
        lines.push_back("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='" +
                        ScriptSqlModeFor(backslashEscapes) + "' */;");
        // TIMESTAMP values were read in UTC.
        lines.emplace_back("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;");
        lines.emplace_back("/*!40103 SET TIME_ZONE='+00:00' */;");
    }
    return lines;
}

std::vector<std::string> ScriptRestoreLines(std::string_view scriptCharset, bool withObjects) {
    std::vector<std::string> lines;
    if (withObjects) {
        lines.emplace_back("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
        lines.emplace_back("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
        lines.emplace_back(
            "/*!100201 SET CHECK_CONSTRAINT_CHECKS=@OLD_CHECK_CONSTRAINT_CHECKS */;");
        lines.emplace_back("/*M!100000 SET INNODB_STRICT_MODE=@OLD_INNODB_STRICT_MODE */;");
        lines.emplace_back("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
    }
    if (!scriptCharset.empty()) {
        lines.emplace_back("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
        lines.emplace_back("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
        lines.emplace_back("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
    }
    return lines;
}

bool ServerTakesHistoryRows(TMySqlConnection& c) {
    TMySqlQuery q(c);
    q.SQL = "SHOW SESSION VARIABLES LIKE 'system_versioning_insert_history'";
    q.Open();
    const bool takes = !q.Eof();
    q.Close();
    return takes;
}

TDumpSession::TDumpSession(TMySqlConnection& c, bool backslashEscapes) : connection_(c) {
    TMySqlQuery session(c);
    session.SQL = "SELECT @@session.time_zone, @@session.sql_mode, @@lower_case_table_names";
    session.Open();
    old_zone_ = session.Field(0).AsString();
    old_mode_ = session.Field(1).AsString();
    exact_case_names_ = session.Field(2).AsString() == "0";
    session.Close();
    c.Execute(std::string("SET SESSION time_zone = '+00:00', sql_mode = '") +
              (backslashEscapes ? "" : "NO_BACKSLASH_ESCAPES") + "'");
}

TDumpSession::~TDumpSession() {
    if (ended_) return;
    try {
        connection_.Execute(RestoreSql());
    } catch (const std::exception&) {
        // The run's own failure is the one the caller sees.
    }
}

void TDumpSession::End() {
    DBV_CHECK(!ended_);
    ended_ = true;
    connection_.Execute(RestoreSql());
}

std::string TDumpSession::RestoreSql() const {
    return "SET SESSION time_zone = " + ServerString(connection_, old_zone_) +
           ", sql_mode = " + ServerString(connection_, old_mode_);
}
