// Which sections of a script a restore may load beside each other.
#include "restore/script_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "restore/script_splitter.h"

namespace {

// The sections of `script`: a table's name where it may load beside
// others, with "!" where it runs alone; "-" for other statements.
std::string Sections(const std::string& script, restore::TScriptPlan* out = nullptr) {
    restore::TScriptPlan plan;
    // The lambda holds plan by reference and adds to it as the splitter hands over statements, so
    // plan is declared first and outlives the splitter.
    restore::TScriptSplitter s([&](const restore::TStatement& st) { plan.Add(st.text); });
    s.Feed(script);
    s.Finish();
    std::string shown;
    for (const auto& section : plan.Sections()) {
        if (!shown.empty()) shown += ' ';
        // A section without a table shows as "-" even when it runs alone, so these strings cannot
        // tell that apart.
        shown += section.table.empty() ? "-" : section.table + (section.alone ? "!" : "");
    }
    if (out) *out = std::move(plan);
    return shown;
}

// At the start of a script this makes a section of its own, so the expected strings begin with "-"
// and the first table is section 1. It also counts as one setting, although it sits in an
// executable comment.
const std::string kChecksOff =
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n";

// Writes six statements by default, two of them INSERTs. The name follows rows directly, so rows
// must end in "INSERT INTO" and an open backtick; a caller can put further statements before that.
std::string Table(const std::string& name, const std::string& rows = "INSERT INTO `") {
    return "DROP TABLE IF EXISTS `" + name + "`;\nCREATE TABLE `" + name +
           "` (id INT PRIMARY KEY) ENGINE=InnoDB;\nLOCK TABLES `" + name + "` WRITE;\n" + rows +
           name + "` VALUES (1),(2);\nINSERT INTO `" + name + "` VALUES (3);\nUNLOCK TABLES;\n";
}

}  // namespace

TEST(ScriptPlan, TablesLoadBesideEachOtherOnlyWhereNothingLinksThem) {
    // Sixty names, c0 to c59, make 408 characters, which puts VALUES far into the INSERT; the
    // table must still be recognised.
    std::string columns;
    for (int i = 0; i < 60; ++i) columns += (i ? ", `c" : "`c") + std::to_string(i) + "`";
    const struct Case {
        const char* what;
        std::string script;
        const char* want;
    } cases[] = {
        {"a backup's script",
         kChecksOff + Table("a") + Table("b") +
             "CREATE VIEW v AS SELECT 1;\nSET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;\n",
         "- a b -"},
        {"foreign keys checked", Table("a") + Table("b"), "a! b!"},
        {"checked again from the middle on",
         kChecksOff + Table("a") + "SET SESSION foreign_key_checks = ON;\n" + Table("b"), "- a b!"},
        {"a variable of the user's is not the setting", "SET @FOREIGN_KEY_CHECKS=0;\n" + Table("a"),
         "- a!"},
        {"rows read from another table",
         kChecksOff + Table("a") + "INSERT INTO b SELECT * FROM a;\n" + Table("c"), "- a - c"},
        {"a table made like another, or on rows kept elsewhere",
         kChecksOff + "CREATE TABLE b LIKE a;\nCREATE TABLE c (id INT) ENGINE=FEDERATED;\n" +
             "CREATE TABLE d (id INT) ENGINE=MRG_MyISAM UNION=(a);\n" + Table("e"),
         "- e"},
        {"a table filled twice, in any letter case",
         kChecksOff + Table("a") + Table("b") + "INSERT INTO `A` VALUES (4);\n", "- a b A!"},
        {"after a trigger",
         kChecksOff + Table("a") +
             "CREATE TRIGGER tr AFTER INSERT ON b FOR EACH ROW SET @x = 1;\n" + Table("b"),
         "- a - b!"},
        {"a column list longer than a statement's head",
         kChecksOff + Table("a", "INSERT INTO `a` (" + columns + ") VALUES (1);\nINSERT INTO `"),
         "- a"},
        {"disabled keys and executable comments",
         kChecksOff + "/*!40000 ALTER TABLE `a` DISABLE KEYS */;\nINSERT INTO a VALUES (1);\n"
                      "/*!40000 ALTER TABLE `a` ENABLE KEYS */;\nALTER TABLE a ADD KEY (id);\n",
         "- a -"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sections(c.script), c.want) << c.what;
}

TEST(ScriptPlan, ATransactionOfTheScriptsOwnRunsTheRestOnOneSession) {
    restore::TScriptPlan plan;
    // Without the transaction b would have a section of its own. From START TRANSACTION on,
    // everything to the end, b and COMMIT included, falls into section 2.
    EXPECT_EQ(Sections(kChecksOff + Table("a") + "START TRANSACTION;\n" + Table("b") + "COMMIT;\n",
                       &plan),
              "- a -");
    EXPECT_EQ(plan.OneSessionFrom(), 2u);
    // Sections wait for the last one that runs alone; one alone, for all.
    EXPECT_EQ(plan.Sections()[1].after, 1u);
    // The value counts the leading sections to wait for: a has 1 and waits for section 0, while
    // this one has 2 and waits for 0 and 1.
    EXPECT_EQ(plan.Sections()[2].after, 2u);
    EXPECT_EQ(plan.SectionOf(plan.Statements() - 1, 0), 2u);
    // Table a is section 1, so a table is still found from there; from 2 on there is none, since b
    // is part of the single session.
    EXPECT_TRUE(plan.TableFrom(1));
    EXPECT_FALSE(plan.TableFrom(2));
}

// What the plan counts of a script: the objects (which the restore makes
// after every row, in a reading of their own) and the settings.
TEST(ScriptPlan, CountsTheObjectsAndTheSettings) {
    // Three settings, one of them a plain user variable. The case that puts them before and after
    // a table therefore expects 3 + 3 = 6.
    const std::string settings = kChecksOff + "/*!40101 SET NAMES utf8mb4 */;\nSET @a = 1;\n";
    const struct Case {
        const char* what;
        std::string script;
        uint64_t objects, settings;
    } cases[] = {
        {"tables alone", kChecksOff + Table("a") + Table("b"), 0, 1},
        {"settings among the tables", settings + Table("a") + settings, 0, 6},
        {"a view and a trigger",
         kChecksOff + Table("a") + "CREATE VIEW v AS SELECT id FROM a;\n" +
             "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW SET NEW.id = NEW.id;\n",
         2, 1},
        {"routines made and dropped",
         Table("a") + "DROP PROCEDURE IF EXISTS p;\nCREATE PROCEDURE p() SELECT 1;\n" +
             "DROP FUNCTION IF EXISTS f;\nCREATE FUNCTION f() RETURNS INT RETURN 1;\n",
         4, 0},
        {"a loadable function is none", "CREATE FUNCTION g RETURNS STRING SONAME 'g.so';\n", 0, 0},
        {"an event", "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM a;\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore::TScriptPlan plan;
        // Called only to fill plan, which is new for each case so that counts do not add up across
        // scripts.
        Sections(c.script, &plan);
        EXPECT_EQ(plan.Objects(), c.objects);
        EXPECT_EQ(plan.Settings(), c.settings);
    }
}

// Each table's section counts its row statements.
TEST(ScriptPlan, CountsEachTablesRowStatements) {
    restore::TScriptPlan plan;
    // An ASSERT, because the indexes up to 3 below are valid only when there are four sections.
    ASSERT_EQ(
        Sections(kChecksOff + Table("a") + Table("b") + "INSERT INTO `c` VALUES (1);\n", &plan),
        "- a b c");
    EXPECT_EQ(plan.Sections()[0].row_statements, 0u);
    // Statements are counted, not rows: Table writes three rows in two INSERTs.
    EXPECT_EQ(plan.Sections()[1].row_statements, 2u);
    EXPECT_EQ(plan.Sections()[2].row_statements, 2u);
    EXPECT_EQ(plan.Sections()[3].row_statements, 1u);
}
