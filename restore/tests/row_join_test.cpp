// Which row statements may be joined, and where their tuples begin: a
// statement joined that should not be would change what the script does
// (an ON DUPLICATE KEY UPDATE, a comment that is code, a quote read
// otherwise under another sql_mode).
#include "restore/row_join.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using restore::RowTuplesAt;
using restore::TSqlLexMode;

// Each case hands one statement to RowTuplesAt and compares the offset it returns with the head
// written out in the table. An offset of 0 means the statement is not joined, so a refusal needs
// only an empty head; a joined statement must also give the right tuple count.
TEST(RowJoin, OnlyPlainInsertsOfTuplesAreJoinedAndTheirTuplesFound) {
    TSqlLexMode ansi;
    ansi.ansi_quotes = true;
    TSqlLexMode noBackslash;
    noBackslash.no_backslash_escapes = true;
    // Several texts would mislead a simpler scan. In the case with brackets in its texts, the
    // bytes ),( stand twice, once between tuples and once inside a string, so counting them would
    // give 3 tuples where 2 are right. The two cases with a backslash before a quote share their
    // bytes: with the backslash plain, the text ends at that quote and 2 tuples are found; with it
    // escaping, the text stays open.
    const struct Case {
        const char* what;
        std::string statement;
        const char* head;  // "" where it is not joined
        uint64_t tuples = 0;
        TSqlLexMode mode = {};
    } cases[] = {
        {"the dump writer's INSERT", "INSERT INTO `t` VALUES (1,'a'),(2,'b')",
         "INSERT INTO `t` VALUES ", 2},
        {"with its columns", "INSERT INTO `t` (`a`, `b`) VALUES (1,2)",
         "INSERT INTO `t` (`a`, `b`) VALUES ", 1},
        {"REPLACE, VALUE, no INTO", "replace t value (1)", "replace t value ", 1},
        {"INSERT IGNORE", "INSERT IGNORE INTO t VALUES (1),(2),(3)", "INSERT IGNORE INTO t VALUES ",
         3},
        {"a text holding brackets, commas and quotes",
         "INSERT INTO t VALUES ('(),''\\'x'),(0x28, _utf8mb4'),(', NULL)", "INSERT INTO t VALUES ",
         2},
        {"a line break between tuples", "INSERT INTO t VALUES (1),\n(2)\n", "INSERT INTO t VALUES ",
         2},
        {"a name in double quotes under ANSI_QUOTES", "INSERT INTO \"t\" VALUES (1)",
         "INSERT INTO \"t\" VALUES ", 1, ansi},
        {"under NO_BACKSLASH_ESCAPES a backslash escapes nothing",
         "INSERT INTO t VALUES ('a\\'),(1)", "INSERT INTO t VALUES ", 2, noBackslash},
        {"the same bytes otherwise: the quote is escaped, the text not ended",
         "INSERT INTO t VALUES ('a\\'),(1)", ""},
        {"ON DUPLICATE KEY UPDATE", "INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a=VALUES(a)",
         ""},
        {"a comment after the tuples", "INSERT INTO t VALUES (1) /* x */", ""},
        {"an executable comment", "INSERT INTO t VALUES (1) /*!50000 , (2) */", ""},
        {"a comment in the head", "INSERT /* x */ INTO t VALUES (1)", ""},
        {"a line comment", "INSERT INTO t VALUES (1) -- x", ""},
        {"SELECT", "INSERT INTO t SELECT 1", ""},
        {"SET", "INSERT INTO t SET a = 1", ""},
        {"RETURNING", "INSERT INTO t VALUES (1) RETURNING a", ""},
        {"a name of two parts", "INSERT INTO d.t VALUES (1)", ""},
        {"LOW_PRIORITY", "INSERT LOW_PRIORITY INTO t VALUES (1)", ""},
        {"a bracket left open", "INSERT INTO t VALUES (1", ""},
        {"a quote left open", "INSERT INTO t VALUES ('1)", ""},
        {"something after a tuple", "INSERT INTO t VALUES (1) x", ""},
        {"two commas", "INSERT INTO t VALUES (1),,(2)", ""},
        {"not a statement of rows", "CREATE TABLE t (a INT)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t tuples = 0;
        const size_t at = RowTuplesAt(c.statement, c.mode, &tuples);
        // At 0 the prefix is empty and matches a refusal's head. For "replace t value (1)" the
        // offset is 16, so the prefix keeps the space before the bracket.
        EXPECT_EQ(c.statement.substr(0, at), c.head);
        if (at) {
            EXPECT_EQ(c.statement[at], '(');
            EXPECT_EQ(tuples, c.tuples);
        }
    }
}

}  // namespace
