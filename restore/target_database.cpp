/*
 * Names, makes ready and drops the database a restore fills. PrepareTarget() reads the schema's
 * character set, collation and table count in one query, and that row decides whether the database
 * is created, kept, refused or replaced. Its refusals come before the first DROP or CREATE, so a
 * refused target is left as it was.
 */
#include "restore/target_database.h"

#include <cstdint>
#include <random>

#include "base/text.h"
#include "restore/restore.h"

namespace restore {

std::string ScratchName() {
    std::random_device random;
    std::string name = "dbvault_drill_";
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 3; ++i) {
        const uint32_t r = random();
        // Lowest four bits first: a draw of 0x1234abcd adds dcba4321. Three draws of eight digits
        // make 24.
        for (int k = 0; k < 8; ++k) name += kDigits[(r >> (4 * k)) & 15];
    }
    return name;
}

void PrepareTarget(TMySqlConnection& c, const std::string& target, bool mustBeNew, bool replace,
                   const std::string& backupCharset, const std::string& backupCollation) {
    const std::string literal = "'" + c.EscapeString(target) + "'";
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL =
        "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME, (SELECT COUNT(*) FROM "
        "INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " +
        literal + ") FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = " + literal;
    q.Open();
    std::string charset = backupCharset, collation = backupCollation;
    if (!q.Eof()) {
        if (mustBeNew) throw ERestoreFailed("`" + target + "` veritabanı zaten var");
        const std::string tables = q.Field(2).AsString();
        // INFORMATION_SCHEMA.TABLES lists views too, so a database holding one view counts 1 here.
        if (tables == "0") return;  // there, and empty: restored into as it is
        if (!replace)
            throw ERestoreFailed("`" + target + "` veritabanı var ve " + tables +
                                 " tablo tutuyor; hiçbir şey geri yüklenmedi (--replace onları "
                                 "değiştirir)");
        // Read before the drop, since they are lost with the database; they take the place of the
        // backup's.
        charset = q.Field(0).AsString();
        collation = q.Field(1).AsString();
        c.Execute("DROP DATABASE " + text::BacktickQuoted(target));
    }
    std::string create = "CREATE DATABASE " + text::BacktickQuoted(target);
    if (!charset.empty()) create += " CHARACTER SET '" + c.EscapeString(charset) + "'";
    if (!collation.empty()) create += " COLLATE '" + c.EscapeString(collation) + "'";
    c.Execute(create);
}

void DropScratch(TMySqlConnection& c, const std::string& database) {
    // `c` is left open on the new session, with nothing of the old one's state.
    c.Close();
    c.Open();
    c.Execute("DROP DATABASE IF EXISTS " + text::BacktickQuoted(database));
}

}  // namespace restore
