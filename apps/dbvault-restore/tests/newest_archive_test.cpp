// Which archive a drill of --newest takes among a folder's files or a
// store's keys: the newest by the date and hour in the name, of the site's
// database only, the plain one of an hour before its encrypted copy.
#include "apps/dbvault-restore/newest_archive.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a listing, the site asked for and the name that must come back. A new rule
// for choosing is tested by adding a row.
struct Case {
    const char* what;
    // Listed in no fixed order, so a choice that leaned on position would fail some rows.
    std::vector<std::string> names;
    // Compared with the whole site part of a name, so "shop" takes neither "shopx" nor "my-shop".
    // Empty lifts the restriction.
    std::string site;
    // The name exactly as listed, with its key prefix and ".age" if it has them; nullopt when no
    // name qualifies.
    std::optional<std::string> newest;
};

TEST(NewestArchive, TakesTheNewestOfTheSiteByTheNamesDate) {
    // Comparing whole names as text would not pass: "shop-..." sorts after "other-..." though the
    // latter is a month newer, and ".zip.age" sorts after the ".zip" that must win within the same
    // hour.
    const Case cases[] = {
        {"an empty folder", {}, "shop", std::nullopt},
        {"stray files only",
         {"shop-yedek-2027-01-02.sql", "notes.txt", ".shop-yedek-2027-01-02-03.zip.Ab12Cd",
          "shop-yedek-2027-01-02-03.zip.sig", "dbvault-last-backup.json"},
         "shop",
         std::nullopt},
        {"by date, not by the order listed",
         {"shop-yedek-2027-01-02-03.zip", "shop-yedek-2027-01-10-01.zip",
          "shop-yedek-2026-12-31-23.zip"},
         "shop",
         "shop-yedek-2027-01-10-01.zip"},
        {"the hour counts within a day",
         {"shop-yedek-2027-01-02-09.zip", "shop-yedek-2027-01-02-10.zip",
          "shop-yedek-2027-01-02-01.zip"},
         "shop",
         "shop-yedek-2027-01-02-10.zip"},
        {"an encrypted archive when it is the newest",
         {"shop-yedek-2027-01-02-03.zip", "shop-yedek-2027-01-03-03.zip.age"},
         "shop",
         "shop-yedek-2027-01-03-03.zip.age"},
        {"the plain one of an hour before its encrypted copy",
         {"shop-yedek-2027-01-03-03.zip.age", "shop-yedek-2027-01-03-03.zip"},
         "shop",
         "shop-yedek-2027-01-03-03.zip"},
        {"other sites' newer archives are not the site's",
         {"shop-yedek-2027-01-02-03.zip", "shopx-yedek-2027-02-01-00.zip",
          "my-shop-yedek-2027-02-01-00.zip", "other-yedek-2027-02-01-00.zip.age"},
         "shop",
         "shop-yedek-2027-01-02-03.zip"},
        {"a name holding -yedek- itself",
         {"a-yedek-b-yedek-2027-01-02-03.zip", "a-yedek-2027-03-01-00.zip"},
         "a-yedek-b",
         "a-yedek-b-yedek-2027-01-02-03.zip"},
        {"no site: the newest of any",
         {"shop-yedek-2027-01-02-03.zip", "other-yedek-2027-02-01-00.zip.age", "x.zip"},
         "",
         "other-yedek-2027-02-01-00.zip.age"},
        {"names that only look like archives",
         {"shop-yedek-2027-1-02-03.zip", "shop-yedek-2027-01-02-03.zip.bak",
          "shop-yedek-2027-01-02-03.ZIP", "-yedek-2027-01-02-03.zip"},
         "shop",
         std::nullopt},
        {"store keys under a prefix",
         {"sites/shop/shop-yedek-2027-01-02-03.zip", "sites/shop/shop-yedek-2027-01-04-00.zip.age",
          "sites/other/other-yedek-2027-05-01-00.zip"},
         "shop",
         "sites/shop/shop-yedek-2027-01-04-00.zip.age"},
    };
    for (const Case& c : cases) {
        // Puts the row's description into a failure message, since the rows share one expectation.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(restoreapp::NewestArchive(c.names, c.site), c.newest);
    }
}

TEST(NewestArchive, TheSiteOfAnArchiveIsWhatPrecedesItsDate) {
    EXPECT_EQ(restoreapp::ArchiveSite("shop-yedek-2027-01-02-03.zip"), "shop");
    // The key's folders are dropped, ".age" does not matter, and a site outside ASCII comes back
    // unchanged.
    EXPECT_EQ(restoreapp::ArchiveSite("p/q/ş-yedek-2027-01-02-03.zip.age"), "ş");
    // The cut is at the "-yedek-" before the date; cutting at the first one would give "a".
    EXPECT_EQ(restoreapp::ArchiveSite("a-yedek-b-yedek-2027-01-02-03.zip"), "a-yedek-b");
}

}  // namespace
