/*
 * Takes fingerprints of a MySQL database, stores them as comment lines of a script, reads them
 * back and reports differences. ReadDefinitions fills the character set, the definition hashes and
 * the objects' settings; ReadRows must follow it on the same TFingerprints, because it plans its
 * work from the tables found there. A row's hash is taken over the text the dump writer produces
 * for it, and a table keeps the row count and the sum of those hashes. Lines() writes the result,
 * TFingerprintReader::Line parses it back, and Compare sets the backup's fingerprints against a
 * database's.
 */
#include "dump/fingerprint.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/contract.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "dump/MySqlDump.h"

namespace dumpfp {
namespace {

// Each marker starts with "-- ", so an SQL client skips the line as a comment. The space at the
// end is part of the match: without it the opening marker would also match the closing line, which
// goes on with "-end".
constexpr std::string_view kBegin = "-- dbvault-fingerprints ";
constexpr std::string_view kTable = "-- dbvault-table ";
constexpr std::string_view kObject = "-- dbvault-object ";
constexpr std::string_view kSettings = "-- dbvault-settings ";
constexpr std::string_view kEnd = "-- dbvault-fingerprints-end ";

std::string Hex64(uint64_t v) {
    // Sixteen digits and the closing zero byte. The width is fixed: 255 gives 00000000000000ff.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Names are written this way because they may hold spaces or line breaks, which would split the
// word or the line: "a b" becomes 612062.
std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Read as unsigned, since a byte above 0x7f in a signed char would shift to a negative index.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Quotes at most 120 bytes of the line, so a very long one does not flood the message.
[[noreturn]] void Malformed(std::string_view line) {
    throw std::runtime_error("a fingerprint line of the script is damaged: " +
                             std::string(line.substr(0, 120)));
}

// Runs of spaces give no empty words, so a missing value shows up as a wrong word count in the
// caller. The words are views into `text` and live no longer than its buffer.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

uint64_t ParseNumber(std::string_view word, int base, std::string_view line) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, base);
    // The whole word must be a number: "12a" in base 10 stops at the "a" and is refused, while in
    // base 16 it is 298. An empty word, a sign or a value beyond 64 bits is refused too.
    if (ec != std::errc() || end != word.data() + word.size()) Malformed(line);
    return v;
}

std::string ParseHexBytes(std::string_view word, std::string_view line) {
    // With an odd length out of the way, each step below has two digits, at most 255, so the cast
    // to a byte loses nothing.
    if (word.size() % 2) Malformed(line);
    std::string out;
    for (size_t i = 0; i < word.size(); i += 2)
        out += static_cast<char>(ParseNumber(word.substr(i, 2), 16, line));
    return out;
}

std::string Literal(TMySqlConnection& c, const std::string& text) {
    return "'" + c.EscapeString(text) + "'";
}

// The hash of a definition and the settings it was made under, each part
// ended by a zero byte so that no two lists give the same bytes.
uint64_t DefinitionHash(std::initializer_list<std::string_view> parts) {
    std::string all;
    for (std::string_view p : parts) {
        // Without the zero byte {"ab", "c"} and {"a", "bc"} would both hash "abc". Empty parts add
        // their byte as well, so the number of parts is part of the hash.
        all.append(p);
        all += '\0';
    }
    return Hash(all);
}

// A setting as a word of its line: character set and collation names are
// letters, digits and underscores; an empty one (never recorded) is "-".
std::string SettingWord(const std::string& value) { return value.empty() ? "-" : value; }

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// An object's kind (VIEW, TRIGGER, ...) as the report names it.
std::string KindWord(const std::string& kind) {
    if (kind == "VIEW") return "görünüm";
    if (kind == "TRIGGER") return "tetikleyici";
    if (kind == "FUNCTION") return "fonksiyon";
    if (kind == "PROCEDURE") return "yordam";
    if (kind == "EVENT") return "olay";
    return Lower(kind);
}

// What differs between an object's settings and the backup's, or "".
std::string SettingsDiffer(const TObjectSettings& want, const TObjectSettings& got) {
    // Names the database's value first, then the backup's: a backup with utf8mb4 against a
    // database with latin1 gives "character_set_client değeri latin1, yedekte utf8mb4". Several
    // differences are joined by "; ".
    std::string said;
    const auto add = [&](const char* what, const std::string& w, const std::string& g) {
        if (w == g) return;
        said += (said.empty() ? "" : "; ") + std::string(what) + " " + SettingWord(g) +
                ", yedekte " + SettingWord(w);
    };
    add("character_set_client değeri", want.client, got.client);
    add("collation_connection değeri", want.connection, got.connection);
    add("veritabanı karşılaştırması (collation)", want.database, got.database);
    add("tablosunun aynı zamanlama ve olaydaki tetikleyicileri arasındaki sırası",
        std::to_string(want.order), std::to_string(got.order));
    return said;
}

}  // namespace

// Compare adds this as a line of its report without counting a difference.
const char kSettingsNotCovered[] =
    "arşivin parmak izleri nesnelerin karakter kümelerini, karşılaştırmalarını (collation) ve "
    "tetikleyici sırasını kapsamıyor (bunlar alınmadan önce yapılmış): bunlar "
    "karşılaştırılmadı";

// Shared by the code that hashes rows here and whatever writes the backup: an option that changes
// a row's text changes its hash, so fingerprints stored earlier would no longer match the same
// rows.
void UseBackupFormat(TMySqlDump& dump) {
    dump.Options().GenerateHeader = false;
    dump.Options().AddDrop = false;
    // Binary values in hexadecimal: the script is UTF-8 text, and the raw
    // bytes of a BLOB are not.  Hex keeps the file valid UTF-8 for every tool
    // that reads it as text, and the bytes exact whatever the loading
    // client's character set.
    dump.MySqlOptions().SetHexBlob(true);
}

// The values are stored in scripts, so another algorithm or seed would make the stored ones
// useless. TRowHasher also relies on this giving the same value as the streaming form of XXH3.
uint64_t Hash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// Defined here so that the header needs no xxhash. The constructor and destructor are defined
// below it because destroying the owned State needs the complete type.
struct TRowHasher::State {
    XXH3_state_t xxh;
};

TRowHasher::TRowHasher() = default;
TRowHasher::~TRowHasher() = default;

// Takes a row in one or more pieces, `last` marking its final one; the pieces of two rows must not
// be mixed in one hasher. The hashes are added modulo 2^64, so the order of rows does not matter,
// yet repeated rows count: two rows of hash h give 2h, where an XOR would cancel them to 0.
void TRowHasher::Add(TTableFingerprint& table, std::string_view part, bool last) {
    // A row in one piece needs no streaming state. The result is the same either way: "(1," then
    // "2)" hashes as "(1,2)" does.
    if (last && !in_row_) {
        ++table.rows;
        table.content += Hash(part);
        return;
    }
    if (!in_row_) {
        // Made at the first row that comes in pieces and reused after that, so the reset below is
        // what separates one such row from the next.
        if (!state_) state_ = std::make_unique<State>();
        XXH3_64bits_reset(&state_->xxh);
        in_row_ = true;
    }
    XXH3_64bits_update(&state_->xxh, part.data(), part.size());
    if (!last) return;
    in_row_ = false;
    ++table.rows;
    table.content += XXH3_64bits_digest(&state_->xxh);
}

std::vector<std::string> TFingerprints::Lines() const {
    std::vector<std::string> lines;
    // The 1 is the format's version, and the reader refuses another. Neither the character set nor
    // the collation may be empty: the line would come back with too few words.
    lines.push_back(std::string(kBegin) + "1 " + charset + " " + collation);
    for (const auto& [name, t] : tables)
        lines.push_back(std::string(kTable) + HexBytes(name) + " " + std::to_string(t.rows) + " " +
                        Hex64(t.content) + " " + Hex64(t.definition));
    for (const auto& [key, definition] : objects) {
        lines.push_back(std::string(kObject) + key.first + " " + HexBytes(key.second) + " " +
                        Hex64(definition));
        // The settings line directly follows its object's line, as the reader requires. The reader
        // also wants settings for each object or for none, so a partly filled map gives lines it
        // refuses.
        const auto set = settings.find(key);
        if (set == settings.end()) continue;
        const TObjectSettings& o = set->second;
        lines.push_back(std::string(kSettings) + key.first + " " + HexBytes(key.second) + " " +
                        SettingWord(o.client) + " " + SettingWord(o.connection) + " " +
                        SettingWord(o.database) + " " + std::to_string(o.order));
    }
    // Settings lines are not counted: 2 tables and 3 objects give 5, with or without the objects'
    // settings.
    lines.push_back(std::string(kEnd) + std::to_string(tables.size() + objects.size()));
    return lines;
}

// Can be fed the whole script line by line; lines that are not fingerprints are passed over. The
// line must come without its line end, since a trailing "\r" would become part of the last word.
void TFingerprintReader::Line(std::string_view line) {
    if (line.size() < 3 || line[0] != '-' || line[1] != '-') return;
    if (line.substr(0, kBegin.size()) == kBegin) {
        const auto w = Words(line.substr(kBegin.size()));
        if (w.size() != 3 || w[0] != "1") Malformed(line);
        // An opening line drops whatever was read before, so the last block of a script is the one
        // that counts. The result is complete only once its closing line has been checked.
        fp_ = TFingerprints{};
        fp_.charset = w[1];
        fp_.collation = w[2];
        started_ = true;
        complete_ = false;
        lines_ = 0;
        return;
    }
    if (!started_) return;
    if (line.substr(0, kTable.size()) == kTable) {
        const auto w = Words(line.substr(kTable.size()));
        if (w.size() != 4) Malformed(line);
        TTableFingerprint t{ParseNumber(w[1], 10, line), ParseNumber(w[2], 16, line),
                            ParseNumber(w[3], 16, line)};
        fp_.tables[ParseHexBytes(w[0], line)] = t;
        ++lines_;
    } else if (line.substr(0, kObject.size()) == kObject) {
        const auto w = Words(line.substr(kObject.size()));
        if (w.size() != 3) Malformed(line);
        fp_.objects[{std::string(w[0]), ParseHexBytes(w[1], line)}] = ParseNumber(w[2], 16, line);
        ++lines_;
    } else if (line.substr(0, kSettings.size()) == kSettings) {
        // Each object has one, after its own line.
        const auto w = Words(line.substr(kSettings.size()));
        if (w.size() != 6) Malformed(line);
        std::pair<std::string, std::string> key{std::string(w[0]), ParseHexBytes(w[1], line)};
        // Refuses settings that come before their object or come twice.
        if (!fp_.objects.count(key) || fp_.settings.count(key)) Malformed(line);
        // Undoes SettingWord: "-" stands for an empty value.
        const auto word = [](std::string_view v) { return v == "-" ? "" : std::string(v); };
        fp_.settings[key] = {word(w[2]), word(w[3]), word(w[4]), ParseNumber(w[5], 10, line)};
    } else if (line.substr(0, kEnd.size()) == kEnd) {
        // Catches lines lost from the middle: a closing 5 after 4 table and object lines is
        // refused. A script cut short never gets here and stays incomplete.
        if (ParseNumber(line.substr(kEnd.size()), 10, line) != lines_) Malformed(line);
        // Settings for no object are accepted, and Compare then says they were not covered;
        // settings for only some are damage.
        if (!fp_.settings.empty() && fp_.settings.size() != fp_.objects.size()) Malformed(line);
        complete_ = true;
    }
}

namespace {

// The flags of `mode` that may change SHOW CREATE TABLE's text, in order:
// every flag but those known to leave it alone (they act on values,
// checks and parsing only).
std::vector<std::string> ShapingFlags(std::string_view mode) {
    // Entries are in lower case because flags are lowered before the comparison. A flag not listed
    // counts as shaping, which costs only another SHOW CREATE; one listed wrongly would let a text
    // be reused that the server would now show differently.
    static const char* const kHarmless[] = {
        "strict_trans_tables",  "strict_all_tables",       "error_for_division_by_zero",
        "no_auto_create_user",  "no_engine_substitution",  "no_zero_date",
        "no_zero_in_date",      "only_full_group_by",      "no_auto_value_on_zero",
        "traditional",          "no_unsigned_subtraction", "allow_invalid_dates",
        "time_round_fractional"};
    std::vector<std::string> flags;
    // Running to `at == size` handles the piece after the last comma; an empty mode gives one
    // empty piece, which is skipped. "ANSI_QUOTES,STRICT_TRANS_TABLES" gives just "ansi_quotes".
    for (size_t at = 0; at <= mode.size();) {
        size_t end = mode.find(',', at);
        if (end == std::string_view::npos) end = mode.size();
        const std::string flag = text::AsciiLower(mode.substr(at, end - at));
        at = end + 1;
        if (flag.empty()) continue;
        if (std::none_of(std::begin(kHarmless), std::end(kHarmless),
                         [&](const char* h) { return flag == h; }))
            flags.push_back(flag);
    }
    // Sorted so that two modes listing the same flags in another order compare equal.
    std::sort(flags.begin(), flags.end());
    return flags;
}

}  // namespace

bool ShownTextHolds(std::string_view text, std::string_view shownMode, std::string_view sessionMode,
                    std::string_view sessionZone) {
    // Decides whether a table text fetched earlier can stand for what SHOW CREATE would give in
    // this session.
    if (ShapingFlags(shownMode) != ShapingFlags(sessionMode)) return false;
    // The server shows TIMESTAMP defaults in the session's time zone. The search is broad on
    // purpose: "timestamp" in a column name or comment also matches, and the price is one more
    // SHOW CREATE.
    return sessionZone == "+00:00" || text::AsciiLower(text).find("timestamp") == std::string::npos;
}

void ReadDefinitions(TMySqlConnection& c, const std::string& database, TFingerprints& out,
                     const TRestateDefinition& restate, const TShownDefinitions* shown) {
    // A view's text names the tables of the current database without it.
    c.Execute("USE " + text::BacktickQuoted(database));
    const std::string db = Literal(c, database);
    TMySqlQuery q(c);
    // The list of objects stays open while `show` runs on the same connection, and MySQL takes no
    // new statement while an unbuffered result still has unread rows.
    q.Streaming = false;
    q.SQL =
        "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME, @@SESSION.sql_mode, "
        "@@SESSION.time_zone FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = " +
        db;
    q.Open();
    if (q.Eof()) throw std::runtime_error("the database \"" + database + "\" does not exist");
    out.charset = q.Field(0).AsString();
    out.collation = q.Field(1).AsString();
    // Needed by ShownTextHolds to judge the texts in `shown`.
    const std::string sessionMode = q.Field(2).AsString(), sessionZone = q.Field(3).AsString();
    q.Close();

    // What to show for each object (the SHOW statement, the column of its
    // text, and whether its SQL mode and time zone count), and the settings
    // it runs under beside its text.
    const std::string settings = ", CHARACTER_SET_CLIENT, COLLATION_CONNECTION, ";
    // The branches give the same six columns: kind, name, client character set, connection
    // collation, database collation and trigger order, blank or 0 where a kind has none. The kind
    // doubles as the word after SHOW CREATE and as the key in `objects`. TABLE_TYPE <> 'VIEW' also
    // takes in MariaDB's system-versioned tables, which are not 'BASE TABLE'.
    q.SQL =
        "SELECT 'TABLE', TABLE_NAME, '', '', '', 0 FROM INFORMATION_SCHEMA.TABLES WHERE "
        "TABLE_SCHEMA = " +
        db + " AND TABLE_TYPE <> 'VIEW' UNION ALL SELECT 'VIEW', TABLE_NAME" + settings +
        "'', 0 FROM INFORMATION_SCHEMA.VIEWS WHERE TABLE_SCHEMA = " + db +
        " UNION ALL SELECT ROUTINE_TYPE, ROUTINE_NAME" + settings +
        "DATABASE_COLLATION, 0 FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_SCHEMA = " + db +
        " UNION ALL SELECT 'TRIGGER', TRIGGER_NAME" + settings +
        "DATABASE_COLLATION, ACTION_ORDER FROM INFORMATION_SCHEMA.TRIGGERS WHERE "
        "TRIGGER_SCHEMA = " +
        db + " UNION ALL SELECT 'EVENT', EVENT_NAME" + settings +
        "DATABASE_COLLATION, 0 FROM INFORMATION_SCHEMA.EVENTS WHERE EVENT_SCHEMA = " + db;
    q.Open();
    TMySqlQuery show(c);
    show.Streaming = false;
    const std::string prefix = text::BacktickQuoted(database) + ".";
    for (; !q.Eof(); q.Next()) {
        const std::string kind = q.Field(0).AsString(), name = q.Field(1).AsString();
        if (kind == "TABLE" && shown) {
            auto it = shown->find(name);
            if (it != shown->end() &&
                ShownTextHolds(it->second.text, it->second.sql_mode, sessionMode, sessionZone)) {
                // Hashed with two empty parts, as the path below does for a table, whose SHOW
                // CREATE has no sql_mode or time_zone column; with other parts the same table
                // would get two different hashes.
                out.tables[name].definition = DefinitionHash({it->second.text, "", ""});
                continue;
            }
        }
        show.SQL = "SHOW CREATE " + kind + " " + prefix + text::BacktickQuoted(name);
        show.Open();
        // Closes the result at the end of each pass, on `continue` and on a throw alike, so the
        // statement can be opened again. The views taken from its fields below are used before
        // that.
        ScopeGuard close([&] { show.Close(); });
        // Without the rights to see it the server shows no text.
        if (show.Eof() || show.FieldCount() < 2)
            throw std::runtime_error(show.SQL + ": the server shows no definition");
        const TMySqlField* mode = show.FindField("sql_mode");
        const TMySqlField* zone = show.FindField("time_zone");
        // The text is the column after the name and the settings.
        const TMySqlField* text = nullptr;
        // Looked up by name because the position varies: for a procedure the second column is
        // sql_mode, not the text.
        for (const char* column : {"Create Table", "Create View", "Create Procedure",
                                   "Create Function", "SQL Original Statement", "Create Event"})
            if ((text = show.FindField(column))) break;
        if (!text) text = &show.Field(1);
        // For a routine the user may not read, the server returns a row whose text is NULL.
        if (text->IsNull()) throw std::runtime_error(show.SQL + ": the server shows no definition");
        std::string restated;
        // Hides the parameter `shown` from here on. When `restate` runs, this view moves to
        // `restated`, declared outside the block so that it lives until the hash is taken.
        std::string_view shown = text->AsBytes();
        if (restate && kind != "TABLE") {
            restated = shown;
            restate(kind, name, restated);
            shown = restated;
        }
        const uint64_t h =
            DefinitionHash({shown, mode ? mode->AsBytes() : "", zone ? zone->AsBytes() : ""});
        if (kind == "TABLE") {
            out.tables[name].definition = h;
            continue;
        }
        out.objects[{kind, name}] = h;
        uint64_t order = 0;
        const std::string_view orderText = q.Field(5).AsBytes();
        // Text that is not a number leaves the order at 0.
        std::from_chars(orderText.data(), orderText.data() + orderText.size(), order);
        out.settings[{kind, name}] = {q.Field(2).AsString(), q.Field(3).AsString(),
                                      q.Field(4).AsString(), order};
    }
}

namespace {

// A table, or a range of its key, read by one session.
struct TReadPart {
    // Points at the name held as a key of the caller's table map, so the map must keep its entries
    // while the parts are in use.
    const std::string* table;
    std::string condition;  // empty: every row
    int64_t size = 0;       // bytes, for the order
    // Filled by the one session that took the part, hence without a lock; its definition hash is
    // not used.
    TTableFingerprint rows;
};

// The parts to read, the largest first: every table, a large one with an
// integer first key column in ranges of that column (as many as there are
// sessions, two at least, one for each `splitFrom / 2` bytes at most), cut
// at even steps of its values.
std::vector<TReadPart> PlanParts(TMySqlConnection& c, const std::string& database,
                                 const TFingerprints& tables, int64_t splitFrom, size_t sessions) {
    const std::string db = Literal(c, database);
    std::map<std::string, int64_t> sizes;
    std::map<std::string, std::string> keys;  // table -> quoted first key column
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL =
        "SELECT TABLE_NAME, DATA_LENGTH FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = " + db;
    q.Open();
    for (; !q.Eof(); q.Next()) {
        int64_t size = 0;
        const std::string_view n = q.Field(1).AsBytes();
        std::from_chars(n.data(), n.data() + n.size(), size);
        sizes[q.Field(0).AsString()] = size;
    }
    q.Close();
    // The first primary key column can be cut by arithmetic when it is an integer. It also cannot
    // be NULL, and a NULL would satisfy neither "> cut" nor "<= cut", so its row would be in no
    // part.
    q.SQL =
        "SELECT k.TABLE_NAME, k.COLUMN_NAME FROM INFORMATION_SCHEMA.STATISTICS k JOIN "
        "INFORMATION_SCHEMA.COLUMNS c ON c.TABLE_SCHEMA = k.TABLE_SCHEMA AND c.TABLE_NAME = "
        "k.TABLE_NAME AND c.COLUMN_NAME = k.COLUMN_NAME WHERE k.TABLE_SCHEMA = " +
        db +
        " AND k.INDEX_NAME = 'PRIMARY' AND k.SEQ_IN_INDEX = 1 AND c.DATA_TYPE IN "
        "('tinyint', 'smallint', 'mediumint', 'int', 'bigint')";
    q.Open();
    for (; !q.Eof(); q.Next())
        keys[q.Field(0).AsString()] = text::BacktickQuoted(q.Field(1).AsString());
    q.Close();

    std::vector<TReadPart> parts;
    for (const auto& [name, t] : tables.tables) {
        // A table missing from the size list counts as 0 bytes.
        const int64_t size = sizes[name];
        const auto key = keys.find(name);
        // The cuts, in order: a part of every row up to the first, one
        // between each two, one of the rest.
        std::vector<std::string> cuts;
        if (size >= splitFrom && key != keys.end()) {
            // With splitFrom 64 MB and 4 sessions, a table of 64 MB gives 64 / 32 = 2 pieces and
            // one of 256 MB gives 8, held to 4. The inner max avoids a division by zero, and the
            // outer one keeps the upper bound from falling below the lower, which std::clamp
            // requires.
            const int64_t pieces =
                std::clamp<int64_t>(size / std::max<int64_t>(splitFrom / 2, 1), 2,
                                    std::max<int64_t>(static_cast<int64_t>(sessions), 2));
            // Exact whatever the type's range: the server reckons in decimals.
            const std::string low = "CAST(MIN(" + key->second + ") AS DECIMAL(21))";
            const std::string high = "CAST(MAX(" + key->second + ") AS DECIMAL(21))";
            std::string select;
            // For keys from 1 to 101 in 4 pieces the cuts are 26, 51 and 76.
            for (int64_t i = 1; i < pieces; ++i)
                select += std::string(select.empty() ? "" : ", ") + "FLOOR(" + low + " + (" + high +
                          " - " + low + ") * " + std::to_string(i) + " / " +
                          std::to_string(pieces) + ")";
            q.SQL = "SELECT " + select + " FROM " + text::BacktickQuoted(database) + "." +
                    text::BacktickQuoted(name);
            q.Open();
            // An aggregate query returns a row even for an empty table, with NULL in its fields;
            // no cuts are kept then and the table is read as one part.
            if (!q.Eof())
                for (int64_t i = 0; i + 1 < pieces && !q.Field(int(i)).IsNull(); ++i)
                    cuts.push_back(q.Field(int(i)).AsString());
            q.Close();
            if (cuts.size() + 1 != static_cast<size_t>(pieces)) cuts.clear();  // no rows
        }
        if (cuts.empty()) {
            parts.push_back({&name, {}, size, {}});
        } else {
            const int64_t share = size / static_cast<int64_t>(cuts.size() + 1);
            // Cuts of 26, 51 and 76 give "<= 26", "> 26 AND <= 51", "> 51 AND <= 76" and "> 76".
            // The outer ranges are open, so a key beyond the MIN or MAX seen earlier still falls
            // in exactly one part. Equal cuts, from a narrow range of keys, give an empty part and
            // no row twice.
            for (size_t i = 0; i <= cuts.size(); ++i) {
                std::string condition;
                if (i > 0) condition = key->second + " > " + cuts[i - 1];
                if (i < cuts.size())
                    condition +=
                        (condition.empty() ? "" : " AND ") + key->second + " <= " + cuts[i];
                parts.push_back({&name, condition, share, {}});
            }
        }
    }
    // Starting with the largest keeps one big part from running on alone at the end. Equal sizes
    // stay in table name order.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const TReadPart& a, const TReadPart& b) { return a.size > b.size; });
    return parts;
}

}  // namespace

// Fills the rows and content of the tables already in `out` and keeps their definitions. The
// calling thread works on sessions[0] and one thread on each other session, so the connections
// must be distinct and not used elsewhere meanwhile. If a session fails, its error is thrown
// before `out` is touched.
void ReadRows(const std::vector<TMySqlConnection*>& sessions, const std::string& database,
              TFingerprints& out, const std::function<void(const std::string& table)>& onTable,
              int64_t splitFrom) {
    DBV_CHECK(!sessions.empty());
    std::vector<TReadPart> parts =
        PlanParts(*sessions[0], database, out, splitFrom, sessions.size());
    // Guards `next`, `failed` and the calls of `onTable`.
    std::mutex taking;
    size_t next = 0;
    bool failed = false;
    // Each session takes the next part until none is left (or one failed).
    const auto read = [&](TMySqlConnection& c) {
        // The dump writer reads the connection's database.
        c.Execute("USE " + text::BacktickQuoted(database));
        c.Database = database;
        TMySqlDump dump;
        UseBackupFormat(dump);
        dump.SetConnection(&c);
        // Declared after `dump`, so it runs first and takes away the callbacks and the connection
        // before the dump is destroyed.
        ScopeGuard release([&] {
            dump.SQL().SetLineSink({});
            dump.OnRowWritten = {};
            dump.SetConnection(nullptr);
        });
        // Only the rows' fingerprints count: no line of the script is kept,
        // nor a long one assembled.
        dump.SQL().SetLineSink([](std::string_view) {}, [](std::string_view) {});
        dump.SetObjects({doData});
        TRowHasher hasher;
        for (;;) {
            TReadPart* part = nullptr;
            {
                std::lock_guard lock(taking);
                // After a failure the other sessions finish the part in hand but take no new one.
                if (failed || next == parts.size()) return;
                part = &parts[next++];
                // Called under the lock, so never by two threads at once, but from worker threads
                // too, and once per part: a table read in 4 ranges is named 4 times. A slow
                // callback holds up the other sessions.
                if (onTable) onTable(*part->table);
            }
            // Set again for each part because it holds the part's address; `parts` does not grow
            // after planning, so the address stays good.
            dump.OnRowWritten = [&hasher, part](std::string_view text, bool last) {
                hasher.Add(part->rows, text, last);
            };
            // Assigned even when empty, or the range of the previous part would be applied to this
            // table.
            dump.RowCondition = part->condition;
            dump.SetTableNameList({text::BacktickQuoted(*part->table)});
            dump.Backup();
        }
    };
    std::vector<std::exception_ptr> failures(sessions.size());
    const auto guarded = [&](size_t i) {
        // An exception leaving a thread's function would end the process, so it is kept in the
        // session's own slot and thrown again after the join.
        try {
            read(*sessions[i]);
        } catch (...) {
            failures[i] = std::current_exception();
            std::lock_guard lock(taking);
            failed = true;
        }
    };
    // Declared after the state the threads use: if starting one throws, the destructors join those
    // already running while that state still exists.
    std::vector<std::jthread> others;
    for (size_t i = 1; i < sessions.size(); ++i) others.emplace_back(guarded, i);
    guarded(0);
    others.clear();  // joins
    // With several failures the one of the lowest session index is thrown, not necessarily the
    // first to happen.
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    // The halves of a table add up as its rows' count and sum do.
    for (auto& [name, t] : out.tables) t.rows = t.content = 0;
    for (const TReadPart& part : parts) {
        TTableFingerprint& t = out.tables[*part.table];
        t.rows += part.rows.rows;
        t.content += part.rows.content;
    }
}

// `expected` is the backup and `actual` the database. The report has a line for what is equal as
// well, so success is judged by `differences`, not by empty lines.
TComparison Compare(const TFingerprints& expected, const TFingerprints& actual) {
    TComparison result;
    auto differs = [&](std::string line) {
        result.lines.push_back(std::move(line));
        ++result.differences;
    };
    for (const auto& [name, want] : expected.tables) {
        const std::string shown = "tablo `" + name + "`";
        auto got = actual.tables.find(name);
        if (got == actual.tables.end()) {
            differs(shown + ": yok");
        } else if (got->second == want) {
            // One line per table, the most telling difference first: a changed definition hides a
            // changed row count, and the content is named only when the counts agree. A backup of
            // 100 rows against 98 gives "98 satır, yedekte 100".
            result.lines.push_back(shown + ": aynı (" + std::to_string(want.rows) + " satır)");
        } else if (got->second.definition != want.definition) {
            differs(shown + ": tanımı farklı");
        } else if (got->second.rows != want.rows) {
            differs(shown + ": " + std::to_string(got->second.rows) + " satır, yedekte " +
                    std::to_string(want.rows));
        } else {
            differs(shown + ": " + std::to_string(want.rows) + " satırının içeriği farklı");
        }
    }
    // The pass above goes by the backup's names, so tables found only in the database need this
    // one.
    for (const auto& [name, got] : actual.tables)
        if (!expected.tables.count(name)) differs("tablo `" + name + "`: yedekte yok");
    for (const auto& [key, want] : expected.objects) {
        const std::string shown = KindWord(key.first) + " `" + key.second + "`";
        auto got = actual.objects.find(key);
        if (got == actual.objects.end()) {
            differs(shown + ": yok");
            continue;
        }
        if (got->second != want) {
            differs(shown + ": tanımı farklı");
            continue;
        }
        const auto wantSettings = expected.settings.find(key);
        const auto gotSettings = actual.settings.find(key);
        // Settings are compared only where the backup has them. When the database side has none,
        // default values stand in and the difference is reported.
        if (wantSettings != expected.settings.end()) {
            const std::string said = SettingsDiffer(
                wantSettings->second,
                gotSettings == actual.settings.end() ? TObjectSettings{} : gotSettings->second);
            if (!said.empty()) {
                differs(shown + ": " + said);
                continue;
            }
        }
        result.lines.push_back(shown + ": aynı");
    }
    for (const auto& [key, got] : actual.objects)
        if (!expected.objects.count(key))
            differs(KindWord(key.first) + " `" + key.second + "`: yedekte yok");
    // Tells the reader that equal objects were compared by definition alone; `differences` stays
    // as it is.
    if (!expected.objects.empty() && expected.settings.empty())
        result.lines.push_back(kSettingsNotCovered);
    return result;
}

}  // namespace dumpfp
