// Which SETs a lane leaves unsent: only those of literals that give the
// session what the SETs it sent already gave it.
#include "restore/session_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "restore/statement_guard.h"

namespace {

// For each statement of `script`, in order on one session, "sent" or
// "kept" (not sent: the session has it), as a lane decides.
std::vector<std::string> Sent(const std::vector<std::string>& script) {
    restore::TStatementChecker checker("site", 100611);
    restore::TSessionSettings session;
    std::vector<std::string> out;
    for (const std::string& s : script) {
        const restore::TStatementKind kind = restore::ClassifyStatement(s, checker.Mode());
        checker.Check(s);
        if (kind == restore::skSetting && checker.SettingsOnly() &&
            session.Holds(checker.Settings())) {
            out.push_back("kept");
            continue;
        }
        if (kind == restore::skSetting) session.Ran(checker.Settings());
        out.push_back("sent");
    }
    return out;
}

TEST(SessionSettings, OnlyASetOfLiteralsTheSessionHoldsIsKept) {
    const struct {
        std::vector<std::string> script;
        std::vector<std::string> sent;
    } kCases[] = {
        {{"SET foreign_key_checks = 0", "SET foreign_key_checks = 0"}, {"sent", "kept"}},
        {{"/*!40014 SET FOREIGN_KEY_CHECKS=0 */", "/*!40014 SET FOREIGN_KEY_CHECKS=0 */",
          "SET @@session.foreign_key_checks = 0", "SET LOCAL foreign_key_checks = 0"},
         {"sent", "kept", "kept", "kept"}},
        // Another value in between, or the same written otherwise.
        {{"SET sql_mode = 'ANSI_QUOTES'", "SET sql_mode = ''", "SET sql_mode = 'ANSI_QUOTES'"},
         {"sent", "sent", "sent"}},
        {{"SET foreign_key_checks = 0", "SET foreign_key_checks = '0'",
          "SET foreign_key_checks = OFF"},
         {"sent", "sent", "sent"}},
        // Several at once, and each on its own after.
        {{"SET unique_checks = 0, time_zone = '+00:00'", "SET time_zone = '+00:00'",
          "SET unique_checks = 0", "SET time_zone = '+00:00', unique_checks = 0"},
         {"sent", "kept", "kept", "kept"}},
        // A user variable is always set: it may be read later.
        {{"SET @a = 1", "SET @a = 1"}, {"sent", "sent"}},
        {{"SET @old = @@sql_mode, sql_mode = ''", "SET @old = @@sql_mode, sql_mode = ''"},
         {"sent", "sent"}},
        // ... but the settings made with one are known.
        {{"SET @old = @@sql_mode, sql_mode = ''", "SET sql_mode = ''"}, {"sent", "kept"}},
        {{"SET sql_mode = 'ANSI'", "SET @old = @@sql_mode, sql_mode = ''", "SET sql_mode = 'ANSI'"},
         {"sent", "sent", "sent"}},
        // A value out of a variable is not a literal, and what it set is unknown.
        {{"SET @m = ''", "SET sql_mode = @m", "SET sql_mode = @m"}, {"sent", "sent", "sent"}},
        {{"SET sql_mode = ''", "SET @m = 'ANSI'", "SET sql_mode = @m", "SET sql_mode = ''"},
         {"sent", "sent", "sent", "sent"}},
        {{"SET time_zone = '+00:00'", "SET time_zone = @@time_zone", "SET time_zone = '+00:00'"},
         {"sent", "sent", "sent"}},
        // DEFAULT is the server's global value; autocommit may commit.
        {{"SET unique_checks = DEFAULT", "SET unique_checks = DEFAULT"}, {"sent", "sent"}},
        {{"SET autocommit = 1", "SET autocommit = 1"}, {"sent", "sent"}},
        // Character sets: SET NAMES sets four, connection and collation each other.
        {{"SET NAMES utf8mb4", "SET NAMES utf8mb4", "SET NAMES utf8mb4 COLLATE utf8mb4_bin"},
         {"sent", "kept", "sent"}},
        {{"SET NAMES utf8mb4", "SET character_set_results = latin1", "SET NAMES utf8mb4"},
         {"sent", "sent", "sent"}},
        {{"SET character_set_client = utf8mb4", "SET NAMES latin1",
          "SET character_set_client = utf8mb4"},
         {"sent", "sent", "sent"}},
        {{"SET character_set_client = utf8mb4", "SET character_set_results = latin1",
          "SET character_set_client = utf8mb4"},
         {"sent", "sent", "kept"}},
        {{"SET collation_connection = utf8mb4_bin", "SET character_set_connection = utf8mb4",
          "SET collation_connection = utf8mb4_bin", "SET character_set_connection = utf8mb4"},
         {"sent", "sent", "sent", "sent"}},
        {{"SET CHARACTER SET utf8mb4", "SET character_set_connection = latin1",
          "SET CHARACTER SET utf8mb4"},
         {"sent", "sent", "sent"}},
        // Statements that are not settings are always run, and change no setting.
        {{"SET unique_checks = 0", "CREATE TABLE t (a INT)", "SET unique_checks = 0"},
         {"sent", "sent", "kept"}},
    };
    for (const auto& c : kCases) {
        std::string script;
        for (const std::string& s : c.script) script += s + "; ";
        EXPECT_EQ(Sent(c.script), c.sent) << script;
    }
}

}  // namespace
