/*
 * Checks how MySQL names are quoted, split, normalized and kept in name lists, and how the dump
 * component and its processor start out, copy settings and fail. The static TMySqlIdentifiers
 * functions are tested first on plain strings; the later tests go through TMySqlDump, whose
 * setters parse the same notation and whose getters write it back. No server is needed, since the
 * one backup attempted has no connection and must stop at that point.
 */
#include <gtest/gtest.h>

#include "dump/MySqlDump.h"
#include "dump/MySqlServices.h"

namespace {

using I = TMySqlIdentifiers;

// Position matters as well as the character: `Orders_2$` passes, yet a leading digit, underscore
// or dollar needs quotes. Reserved words match whole and in either case, so `Select` is quoted and
// `orderx` is not. Words of both MySQL and MariaDB count.
TEST(Identifiers, QuotesNeeded) {
    struct Case {
        const char* name;
        bool needed;
    } cases[] = {
        {"", false},
        {"orders", false},
        {"Orders_2$", false},
        {"order items", true},         // blank
        {"2020_log", true},            // leading digit
        {"_tmp", true},                // leading underscore
        {"$x", true},                  // leading dollar
        {"\xC3\xBCr\xC3\xBCn", true},  // ürün in UTF-8: not ASCII letters
        {"\xFCr\xFCn", true},          // ürün in latin5
        {"a-b", true},
        {"order", true},  // reserved word: a bare `order` would not parse
        {"Select", true},
        {"orderx", false},
        {"user", false},                   // a keyword the server accepts as a bare name
        {"portion", true},                 // MariaDB: FOR PORTION OF
        {"Master_Demote_To_Slave", true},  // MariaDB
        {"value", true},                   // INSERT INTO value VALUES does not parse
        {"sql_cache", true},               // a select option
        {"json_table", true},              // MySQL 8.0
        {"intersect", true},               // MySQL 8.0.31, MariaDB 10.3
        {"generated", true},               // MySQL 5.7
        {"rank", true},                    // MySQL 8.0 window functions
    };
    for (auto& c : cases) EXPECT_EQ(I::QuotesNeeded(c.name), c.needed) << c.name;
}

// Quote leaves text that is already quoted alone, so quoting twice does no harm. UnQuote halves
// doubled quote characters and stops at the closing one, which is why a qualified name has to be
// split before its parts are unquoted.
TEST(Identifiers, QuoteAndUnQuote) {
    EXPECT_EQ(I::Quote("a"), "`a`");
    EXPECT_EQ(I::Quote("a`b"), "`a``b`");  // inner backtick doubled
    EXPECT_EQ(I::Quote("`a`"), "`a`");     // already quoted
    EXPECT_EQ(I::Quote("\"a\""), "\"a\"");
    EXPECT_EQ(I::Quote(""), "``");
    EXPECT_EQ(I::UnQuote("`a``b`"), "a`b");
    EXPECT_EQ(I::UnQuote("'it''s'"), "it's");
    EXPECT_EQ(I::UnQuote("\"a\""), "a");
    EXPECT_EQ(I::UnQuote("`a`.`b`"), "a");  // after the closing quote: dropped
    EXPECT_EQ(I::UnQuote("``"), "``");      // quoted empty name stays
    EXPECT_EQ(I::UnQuote("a"), "a");
    EXPECT_EQ(I::UnQuote("`"), "`");  // too short to be quoted
}

// Parts keep their quotes, and a dot inside backticks does not separate: "`my.db`.`a.b`" gives two
// parts, not four.
TEST(Identifiers, SplitObjectName) {
    using V = std::vector<std::string>;
    EXPECT_EQ(I::SplitObjectName("t"), V{"t"});
    EXPECT_EQ(I::SplitObjectName("db.t"), V({"db", "t"}));
    EXPECT_EQ(I::SplitObjectName("`my.db`.`a.b`"), V({"`my.db`", "`a.b`"}));
    EXPECT_EQ(I::SplitObjectName("c.db.t"), V({"c", "db", "t"}));
}

// With both flags set, unquote wins: the parts are stripped and then quoted only where needed, so
// `shop` comes out bare although quoteAll asks for quotes. With neither set, a bare name that
// needs quotes still gets them.
TEST(Identifiers, NormalizeName) {
    struct Case {
        const char* in;
        bool quoteAll, unquote;
        const char* out;
    } cases[] = {
        {"", true, true, ""},
        {"shop.`order items`", false, true, "shop.order items"},
        {"shop.`order items`", false, false, "shop.`order items`"},
        {"shop.`order items`", true, false, "`shop`.`order items`"},
        {"shop.`order items`", true, true,
         "shop.`order items`"},  // unquote, then only where needed
        {"`a b`.c", false, true, "a b.c"},
        {"`a.b`", false, true, "a.b"},  // no "`." inside: one part
        {"order items", false, false, "`order items`"},
        {"orders", true, false, "`orders`"},
        {"OrDers", false, false, "OrDers"},  // case kept
        {"`x``.y`", false, true, "x`.y"},    // doubled backtick, then a dot: one name
        {"`a``b`.`c`", false, true, "a`b.c"},
        {"`a``b`.`c`", false, false, "`a``b`.`c`"},
    };
    // The flags are part of the failure message because the same input appears with several
    // combinations.
    for (auto& c : cases)
        EXPECT_EQ(I::NormalizeName(c.in, c.quoteAll, c.unquote), c.out)
            << c.in << " quoteAll=" << c.quoteAll << " unquote=" << c.unquote;
}

// Commas and semicolons both separate, blanks around a name are trimmed and empty entries are
// dropped. The list holds `b c` without quotes, and TableNames puts them back, so its result can
// be parsed again.
TEST(NameLists, TableNamesParseAndFormat) {
    TMySqlDump dump;
    dump.SetTableNames("  a, `b c`;; d.e  ");
    EXPECT_EQ(dump.TableNameList(), (std::vector<std::string>{"a", "b c", "d.e"}));
    EXPECT_EQ(dump.TableNames(), "a, `b c`, d.e");
    // A part holding a dot or a backtick stays quoted: it is still one name.
    dump.SetTableNames("`x``.y`, `p.q`, db.`p.q`, `a``b`.c");
    // Unquoted, `p.q` would read as table q of database p, so the quotes have to stay in the list
    // itself and not only in the formatted text.
    EXPECT_EQ(dump.TableNameList(),
              (std::vector<std::string>{"`x``.y`", "`p.q`", "db.`p.q`", "`a``b`.c"}));
    EXPECT_EQ(dump.TableNames(), "`x``.y`, `p.q`, db.`p.q`, `a``b`.c");
    dump.SetTableNames(" ,;; ");
    EXPECT_TRUE(dump.TableNameList().empty());
    dump.SetTableNames("x,x");  // duplicates kept
    EXPECT_EQ(dump.TableNameList().size(), 2u);
    dump.SetStoredProcNames("`p 1`;p2");
    EXPECT_EQ(dump.StoredProcNames(), "`p 1`, p2");
    dump.SetTriggerNames("`tr`");
    EXPECT_EQ(dump.TriggerNameList(), std::vector<std::string>{"tr"});
}

TEST(Component, DefaultsAndObjectsSet) {
    TMySqlDump dump;
    // 56 is 32 + 16 + 8. Tables and data together make 24, as checked at the end of this test, so
    // the default set holds both of them and one more kind.
    EXPECT_EQ(dump.Objects().Bits(), 56);
    EXPECT_TRUE(dump.Options().GenerateHeader);
    EXPECT_TRUE(dump.Options().AddDrop);
    EXPECT_FALSE(dump.Options().QuoteNames);
    EXPECT_TRUE(dump.MySqlOptions().AddLock());
    EXPECT_TRUE(dump.MySqlOptions().UseExtSyntax());
    EXPECT_EQ(dump.MySqlOptions().InsertType(), itInsert);
    EXPECT_EQ(dump.Processor(), nullptr);
    TMySqlDumpObjects o{doTables, doData};
    EXPECT_EQ(o.Bits(), 24);
}

// The connection is checked before the output is cleared: a failed Backup leaves the earlier
// script in place. Text ends each line with CR LF, hence the ending added to "kept".
TEST(Component, BackupWithoutConnection) {
    TMySqlDump dump;
    dump.SQL().SetText("kept");
    try {
        dump.Backup();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Connection is not defined");
    }
    EXPECT_EQ(dump.SQL().Text(), "kept\r\n");
}

// Values differ from the defaults where those are known, such as QuoteNames and the insert type,
// so a setting that Assign skipped would show.
TEST(Component, AssignCopiesSettings) {
    TMySqlDump a, b;
    a.SetTableNames("x, `y z`");
    a.SetObjects({doData});
    a.Options().QuoteNames = true;
    a.MySqlOptions().SetCommitBatchSize(7);
    a.MySqlOptions().SetInsertType(itReplaceInto);
    a.SQL().SetText("l1\nl2");
    a.Debug = true;
    b.Assign(a);
    EXPECT_EQ(b.TableNames(), "x, `y z`");
    EXPECT_EQ(b.Objects(), a.Objects());
    EXPECT_TRUE(b.Options().QuoteNames);
    EXPECT_EQ(b.MySqlOptions().CommitBatchSize(), 7);
    EXPECT_EQ(b.MySqlOptions().InsertType(), itReplaceInto);
    EXPECT_EQ(b.SQL().Text(), "l1\r\nl2\r\n");
    EXPECT_TRUE(b.Debug);
}

// An unknown property number throws a logic_error that names the number, instead of returning
// false.
TEST(Processor, UnknownPropertyIsAProgrammingError) {
    TMySqlDump dump;
    TMySqlDumpProcessor p(dump);
    try {
        p.SetProp(99, true);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("99"), std::string::npos);
    }
    TDumpPropValue v;
    EXPECT_THROW(p.GetProp(7, v), std::logic_error);
    EXPECT_TRUE(p.SetProp(dpCommitBatchSize, int32_t{5}));
    ASSERT_TRUE(p.GetProp(dpCommitBatchSize, v));
    // The variant's type is part of the contract: int32_t for the batch size, uint8_t for the
    // insert type. std::get with another type would throw.
    EXPECT_EQ(std::get<int32_t>(v), 5);
    ASSERT_TRUE(p.GetProp(dpInsertType, v));
    EXPECT_EQ(std::get<uint8_t>(v), 0);
    EXPECT_THROW(p.GetSQLInfo(), std::logic_error);  // no dataset yet
}

// An empty name stays empty here, while Quote turns it into a pair of backticks. QuoteNames is
// changed after the processor was built and still takes effect, so the option is read at each
// call.
TEST(Processor, QuoteName) {
    TMySqlDump dump;
    TMySqlDumpProcessor p(dump);
    EXPECT_EQ(p.QuoteName(""), "");
    EXPECT_EQ(p.QuoteName("orders"), "orders");
    EXPECT_EQ(p.QuoteName("order items"), "`order items`");
    dump.Options().QuoteNames = true;
    EXPECT_EQ(p.QuoteName("orders"), "`orders`");
    EXPECT_EQ(p.QuoteName("`orders`"), "`orders`");
}

}  // namespace
