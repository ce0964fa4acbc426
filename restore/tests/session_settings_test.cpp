// Which SETs a lane sends: those read since the last statement it ran,
// unless together they leave every setting and user variable as it was and
// each ran on the session before.
#include "restore/session_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "restore/statement_guard.h"

namespace {

// What one session is sent of `script`, as a lane sends it: the SETs sent
// before each other statement and at the end, numbered from 1 in the
// script, joined as "1 2 | 3 |" (a "|" for each statement that is not a SET,
// and the end).
std::string Sent(const std::vector<std::string>& script) {
    restore::TStatementChecker checker("site", 100611);
    restore::TSessionSettings session;
    std::string out;
    const auto send = [&] {
        for (const auto& p : session.Take()) {
            out += std::to_string(p.line) + " ";
            session.Ran(p.text);
        }
        out += "|";
    };
    for (size_t i = 0; i < script.size(); ++i) {
        const restore::TStatementKind kind = restore::ClassifyStatement(script[i], checker.Mode());
        checker.Check(script[i]);
        if (kind == restore::skSetting) {
            session.Add(script[i], i + 1, checker.Settings());
            if (session.Full()) send();
        } else {
            send();
            out += " ";
        }
    }
    send();
    return out;
}

// A table's part as the dump writer frames it: its settings kept and set,
// its statements, the settings put back.
std::vector<std::string> Part(const std::string& statement) {
    return {"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
            "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */",
            "/*!40101 SET NAMES utf8mb4 */",
            "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */",
            "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */",
            "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */",
            "/*!40103 SET TIME_ZONE='+00:00' */",
            statement,
            "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */",
            "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */",
            "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */",
            "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */",
            "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SessionSettings, SetsThatChangeNothingTogetherAreNotSent) {
    const struct {
        std::vector<std::string> script;
        std::string sent;
    } kCases[] = {
        {{"SET foreign_key_checks = 0", "DROP TABLE t"}, "1 | |"},
        // Set again to the same, written alike.
        {{"SET foreign_key_checks = 0", "DROP TABLE t", "SET foreign_key_checks = 0",
          "DROP TABLE t"},
         "1 | | |"},
        // Written otherwise: not known to be the same.
        {{"SET foreign_key_checks = 0", "DROP TABLE t", "SET foreign_key_checks = OFF",
          "DROP TABLE t"},
         "1 | 3 | |"},
        // Set and put back before anything runs.
        {{"SET time_zone = '+00:00'", "DROP TABLE t", "SET time_zone = '+01:00'",
          "SET time_zone = '+00:00'", "DROP TABLE t"},
         "1 | 3 4 | |"},
        {{"SET time_zone = '+00:00'", "DROP TABLE t", "SET time_zone = '+01:00'",
          "SET time_zone = '+00:00'", "DROP TABLE t", "SET time_zone = '+01:00'",
          "SET time_zone = '+00:00'", "DROP TABLE t"},
         "1 | 3 4 | | |"},
        // Left otherwise: all of them sent, in order.
        {{"SET time_zone = '+00:00'", "DROP TABLE t", "SET time_zone = '+00:00'",
          "SET unique_checks = 0", "DROP TABLE t"},
         "1 | 3 4 | |"},
        // A setting's first value is the session's: kept and put back.
        {{"SET @old = @@time_zone", "SET time_zone = '+00:00'", "DROP TABLE t",
          "SET time_zone = @old", "SET @old = @@time_zone", "SET time_zone = '+00:00'",
          "DROP TABLE t", "SET time_zone = @old"},
         "1 2 | 4 5 6 | 8 |"},
        {{"SET @old = @@time_zone", "SET time_zone = '+00:00'", "DROP TABLE t",
          "SET time_zone = @old", "SET @old = @@time_zone", "SET time_zone = '+00:00'",
          "DROP TABLE t", "SET time_zone = @old", "SET @old = @@time_zone",
          "SET time_zone = '+00:00'", "DROP TABLE t"},
         "1 2 | 4 5 6 | | |"},
        // A user variable left otherwise (it may be read later).
        {{"SET @a = 1", "DROP TABLE t", "SET @a = 2", "SET @a = 1", "DROP TABLE t", "SET @a = 3",
          "DROP TABLE t"},
         "1 | 3 4 | 6 | |"},
        // Put back from another variable, or from the other setting's value.
        {{"SET sql_mode = ''", "DROP TABLE t", "SET @m = @@sql_mode", "SET sql_mode = 'ANSI'",
          "SET sql_mode = @m", "DROP TABLE t"},
         "1 | 3 4 5 | |"},
        {{"SET @m = ''", "SET sql_mode = ''", "DROP TABLE t", "SET sql_mode = 'ANSI'",
          "SET sql_mode = @m", "DROP TABLE t"},
         "1 2 | 4 5 | |"},
        // Every value is read before a statement assigns any: @b is set.
        {{"SET @a = 1", "SET @b = 1", "DROP TABLE t", "SET @a = 2, @b = @a", "SET @a = 1",
          "DROP TABLE t", "SET @a = 2, @b = @a", "SET @a = 1", "DROP TABLE t"},
         "1 2 | 4 5 | | |"},
        // DEFAULT is the server's; autocommit may commit.
        {{"SET unique_checks = DEFAULT", "DROP TABLE t", "SET unique_checks = DEFAULT",
          "DROP TABLE t"},
         "1 | 3 | |"},
        {{"SET autocommit = 1", "DROP TABLE t", "SET autocommit = 1", "DROP TABLE t"}, "1 | 3 | |"},
        // Character sets: SET NAMES sets four, connection and collation each other.
        {{"SET NAMES utf8mb4", "DROP TABLE t", "SET NAMES utf8mb4", "DROP TABLE t"}, "1 | | |"},
        {{"SET NAMES utf8mb4", "DROP TABLE t", "SET character_set_results = latin1",
          "SET NAMES utf8mb4", "DROP TABLE t"},
         "1 | 3 4 | |"},
        {{"SET NAMES utf8mb4", "DROP TABLE t", "SET NAMES utf8mb4 COLLATE utf8mb4_bin",
          "DROP TABLE t"},
         "1 | 3 | |"},
        {{"SET collation_connection = utf8mb4_bin", "DROP TABLE t",
          "SET character_set_connection = utf8mb4", "SET collation_connection = utf8mb4_bin",
          "DROP TABLE t"},
         "1 | 3 4 | |"},
        {{"SET character_set_connection = utf8mb4", "DROP TABLE t",
          "SET collation_connection = utf8mb4_bin", "SET character_set_connection = utf8mb4",
          "DROP TABLE t"},
         "1 | 3 4 | |"},
        {{"SET CHARACTER SET utf8mb4", "DROP TABLE t", "SET CHARACTER SET utf8mb4", "DROP TABLE t"},
         "1 | 3 | |"},
    };
    for (const auto& c : kCases) {
        std::string script;
        for (const std::string& s : c.script) script += s + "; ";
        EXPECT_EQ(Sent(c.script), c.sent) << script;
    }
}

TEST(SessionSettings, TablePartsOfADumpSendTheirSettingsOnce) {
    const std::vector<std::string> one = Part("DROP TABLE t");
    const std::vector<std::string> script = Join(Join(Join(one, one), one), one);
    // The first part's settings, then the first put back and the second
    // set, which together change nothing; the last part's put back at the end.
    EXPECT_EQ(Sent(script),
              "1 2 3 4 5 6 7 | 9 10 11 12 13 14 15 16 17 18 19 20 | | | 48 49 50 51 52 |");
}

}  // namespace

// A hostile script must not make a lane hold or follow without bound: it
// sends what it holds once it holds many, and gives up following (sends
// every SET) past many variables, texts or a value's description grown
// long, so that a SET that changes nothing is then sent too.
TEST(SessionSettings, WhatALaneHoldsAndFollowsIsBounded) {
    std::vector<std::string> held;
    for (int i = 0; i < 1000; ++i) held.push_back("SET @h" + std::to_string(i) + " = 1");
    const std::string sent = Sent(held);
    EXPECT_GT(std::count(sent.begin(), sent.end(), '|'), 2) << "all 1000 held until the end";

    const std::vector<std::string> again = {"SET @z = 1", "INSERT INTO t VALUES (1)", "SET @z = 1",
                                            "INSERT INTO t VALUES (1)"};
    EXPECT_EQ(Sent(again), "1 | | |") << "the tracker followed nothing";
    const struct {
        const char* what;
        std::vector<std::string> before;
    } cases[] = {
        {"many user variables",
         [] {
             std::vector<std::string> v;
             for (int i = 0; i < 3000; ++i) v.push_back("SET @v" + std::to_string(i) + " = 1");
             return v;
         }()},
        {"many texts",
         [] {
             std::vector<std::string> v;
             for (int i = 0; i < 3000; ++i) v.push_back("SET @v = " + std::to_string(i));
             return v;
         }()},
        {"a description that grows",
         [] {
             std::vector<std::string> v;
             for (int i = 0; i < 3000; ++i)
                 v.push_back(i % 2 ? "SET unique_checks = @@foreign_key_checks"
                                   : "SET foreign_key_checks = @@unique_checks");
             return v;
         }()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> script = c.before;
        script.insert(script.end(),
                      {"INSERT INTO t VALUES (1)", "SET @z = 1", "INSERT INTO t VALUES (1)",
                       "SET @z = 1", "INSERT INTO t VALUES (1)"});
        const std::string out = Sent(script);
        const std::string z1 = std::to_string(c.before.size() + 2);
        const std::string z2 = std::to_string(c.before.size() + 4);
        EXPECT_NE(out.find("| " + z1 + " | " + z2 + " | |"), std::string::npos)
            << c.what << ": " << out.substr(out.size() > 80 ? out.size() - 80 : 0);
    }
}
