#include "backup/table_chunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "backup/run_progress.h"
#include "backup/run_stop.h"
#include "backup/script_writer.h"
#include "base/contract.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "dump/MySqlDump.h"
#include "mysql/mysql.h"

namespace backup {
namespace {

bool IsString(const std::string& type) {
    return type == "char" || type == "varchar" || type == "binary" || type == "varbinary";
}

bool IsNumber(const std::string& type) {
    static const std::set<std::string> numbers = {"tinyint", "smallint", "mediumint",
                                                  "int",     "bigint",   "decimal"};
    return numbers.count(type) > 0;
}

// The rows before a range's upper end, from the table's statistics: about
// `chunkBytes` of its data, and never fewer than a thousand.
int64_t RowsPerChunk(const TChunkableTable& t, int64_t chunkBytes) {
    if (t.rows <= 0 || t.bytes <= 0) return 0;
    const double perRow = double(t.bytes) / double(t.rows);
    return std::max<int64_t>(1000, int64_t(double(chunkBytes) / perRow));
}

// The failure of another session: this one only unwinds.
struct EOtherFailed {};

bool IsInteger(const std::string& type) {
    static const std::set<std::string> integers = {"tinyint", "smallint", "mediumint", "int",
                                                   "bigint"};
    return integers.count(type) > 0;
}

// The conditions of the ranges SteppedUpperEnds gives `table` (the
// session's snapshot sees its least and greatest value), in key order; none
// when it gives none, or the values do not fit int64.
std::vector<std::string> SteppedRanges(TMySqlConnection& connection, const std::string& database,
                                       const std::string& table, const TChunkableTable& key,
                                       int64_t rowsPerChunk) {
    const std::string column = text::BacktickQuoted(key.key[0].name);
    TMySqlQuery q(connection);
    q.Streaming = false;
    q.SQL = "SELECT MIN(" + column + "), MAX(" + column + ") FROM " +
            text::BacktickQuoted(database) + "." + text::BacktickQuoted(table);
    q.Open();
    if (q.Eof() || q.Field(0).IsNull() || q.Field(1).IsNull()) return {};
    int64_t least = 0, greatest = 0;
    try {
        least = std::stoll(q.Field(0).AsString());
        greatest = std::stoll(q.Field(1).AsString());
    } catch (const std::out_of_range&) {
        return {};  // BIGINT UNSIGNED beyond int64
    }
    q.Close();
    // A key of one column holds no more rows than values: the statistics
    // only estimate the rows.
    int64_t rows = key.rows;
    const uint64_t width = uint64_t(greatest) - uint64_t(least);
    if (key.key.size() == 1 && greatest >= least && rows > 0 && width < uint64_t(rows))
        rows = int64_t(width + 1);
    const std::vector<int64_t> ends = SteppedUpperEnds(least, greatest, rows, rowsPerChunk);
    std::vector<std::string> ranges;
    for (size_t i = 0; i <= ends.size(); ++i) {
        std::string condition;
        if (i > 0) condition = column + " > " + std::to_string(ends[i - 1]);
        if (i < ends.size())
            condition +=
                (condition.empty() ? "" : " AND ") + column + " <= " + std::to_string(ends[i]);
        ranges.push_back(std::move(condition));
    }
    if (ranges.size() < 2) return {};
    return ranges;
}

}  // namespace

bool KeyTypeCuts(const std::string& dataType) {
    static const std::set<std::string> kinds = {"date", "datetime", "time", "year"};
    return IsNumber(dataType) || IsString(dataType) || kinds.count(dataType) > 0;
}

std::vector<int64_t> SteppedUpperEnds(int64_t least, int64_t greatest, int64_t rows,
                                      int64_t rowsPerChunk) {
    if (greatest < least || rows <= 0 || rowsPerChunk <= 0) return {};
    // The span less one, without overflow for any two values of int64.
    const uint64_t width = uint64_t(greatest) - uint64_t(least);
    if (width / 4 >= uint64_t(rows)) return {};
    uint64_t ranges = uint64_t(rows / rowsPerChunk + (rows % rowsPerChunk != 0));
    if (ranges - 1 > width) ranges = width + 1;  // a value each at most
    if (ranges <= 1) return {};
    const uint64_t step = width / ranges + 1;
    std::vector<int64_t> ends;
    for (uint64_t i = 1; i < ranges; ++i) {
        const uint64_t offset = i * step - 1;  // from the least
        if (offset >= width) break;            // the last range reaches the greatest
        ends.push_back(int64_t(uint64_t(least) + offset));
    }
    return ends;
}

std::string ValueLiteral(const TKeyColumn& column, const std::string& read) {
    if (IsNumber(column.data_type)) return read;
    if (IsString(column.data_type)) {
        // The column's own bytes in its own character set: the comparison
        // then takes the column's collation, as its index orders.
        if (column.charset.empty() || column.charset == "binary") return "X'" + read + "'";
        return "_" + column.charset + " X'" + read + "'";
    }
    return "'" + read + "'";  // digits, '-', ':', '.' and blanks only
}

std::string RangeCondition(const std::vector<TKeyColumn>& key,
                           const std::vector<std::string>& values, bool greater) {
    DBV_CHECK(!key.empty() && key.size() == values.size());
    // (k1 > v1) OR (k1 = v1 AND k2 > v2) OR ...; "<=" adds the row of all
    // equal.
    std::string out;
    std::string equal;
    for (size_t i = 0; i < key.size(); ++i) {
        const std::string name = text::BacktickQuoted(key[i].name);
        const bool last = i + 1 == key.size();
        const std::string op = greater ? " > " : (last ? " <= " : " < ");
        if (!out.empty()) out += " OR ";
        out += "(" + equal + name + op + values[i] + ")";
        equal += name + " = " + values[i] + " AND ";
    }
    return key.size() == 1 ? out.substr(1, out.size() - 2) : "(" + out + ")";
}

std::string BoundarySql(const std::string& database, const std::string& table,
                        const std::string& index, const std::vector<TKeyColumn>& key,
                        const std::string& condition, int64_t offset) {
    std::string fields, order;
    for (const TKeyColumn& c : key) {
        const std::string name = text::BacktickQuoted(c.name);
        if (!fields.empty()) fields += ", ", order += ", ";
        fields += IsString(c.data_type) ? "HEX(" + name + ")" : name;
        order += name;
    }
    return "SELECT " + fields + " FROM " + text::BacktickQuoted(database) + "." +
           text::BacktickQuoted(table) + " FORCE INDEX (" + text::BacktickQuoted(index) + ")" +
           (condition.empty() ? "" : " WHERE " + condition) + " ORDER BY " + order +
           " LIMIT 1 OFFSET " + std::to_string(offset);
}

std::map<std::string, TChunkableTable> ReadChunkableTables(
    TMySqlConnection& connection, const std::string& database,
    const std::optional<std::vector<std::string>>& only) {
    if (only && only->empty()) return {};
    const std::string db = "'" + connection.EscapeString(database) + "'";
    std::string names;
    if (only) {
        for (const std::string& name : *only)
            names += (names.empty() ? "" : ", ") + ("'" + connection.EscapeString(name) + "'");
        names = " AND TABLE_NAME IN (" + names + ")";
    }
    TMySqlQuery q(connection);
    q.Streaming = false;
    // Three plain reads of the catalog rather than one join of them: the
    // server answers each for the tables named, where the join costs it
    // tens of milliseconds.  A system-versioned table's key holds its ROW
    // END: its history is read whole.
    struct TStats {
        int64_t bytes = 0, rows = 0;
    };
    std::map<std::string, TStats> innodb;
    q.SQL =
        "SELECT TABLE_NAME, DATA_LENGTH, TABLE_ROWS FROM INFORMATION_SCHEMA.TABLES WHERE "
        "TABLE_SCHEMA = " +
        db + names + " AND TABLE_TYPE = 'BASE TABLE' AND ENGINE = 'InnoDB'";
    q.Open();
    for (; !q.Eof(); q.Next())
        innodb[q.Field(0).AsString()] = {
            q.Field(1).IsNull() ? 0 : std::stoll(q.Field(1).AsString()),
            q.Field(2).IsNull() ? 0 : std::stoll(q.Field(2).AsString())};
    q.Close();
    if (innodb.empty()) return {};
    struct TColumn {
        std::string type, charset;
        bool nullable = true;
    };
    std::map<std::pair<std::string, std::string>, TColumn> columns;
    q.SQL =
        "SELECT TABLE_NAME, COLUMN_NAME, LOWER(DATA_TYPE), IS_NULLABLE, "
        "IFNULL(CHARACTER_SET_NAME, '') FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
        db + names;
    q.Open();
    for (; !q.Eof(); q.Next())
        columns[{q.Field(0).AsString(), q.Field(1).AsString()}] = {
            q.Field(2).AsString(), q.Field(4).AsString(), q.Field(3).AsString() != "NO"};
    q.Close();
    q.SQL =
        "SELECT TABLE_NAME, INDEX_NAME, COLUMN_NAME, IFNULL(SUB_PART, 0) FROM "
        "INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = " +
        db + names +
        " AND NON_UNIQUE = 0 ORDER BY TABLE_NAME, INDEX_NAME <> 'PRIMARY', INDEX_NAME, "
        "SEQ_IN_INDEX";
    q.Open();
    // The rows come by table and index, the primary key first: the first
    // index all of whose columns cut is the table's.
    std::map<std::string, TChunkableTable> tables;
    std::string table, index;
    TChunkableTable current;
    bool cuts = false;
    const auto settle = [&] {
        if (!table.empty() && cuts && !tables.count(table)) tables[table] = current;
    };
    for (; !q.Eof(); q.Next()) {
        const std::string t = q.Field(0).AsString();
        const std::string i = q.Field(1).AsString();
        auto stats = innodb.find(t);
        if (stats == innodb.end()) continue;
        if (t != table || i != index) {
            settle();
            table = t;
            index = i;
            current = TChunkableTable{i, {}, stats->second.bytes, stats->second.rows};
            cuts = true;
        }
        auto c = columns.find({t, q.Field(2).AsString()});
        if (c == columns.end()) {
            cuts = false;
            continue;
        }
        TKeyColumn column{q.Field(2).AsString(), c->second.type, c->second.charset};
        cuts = cuts && !c->second.nullable && q.Field(3).AsString() == "0" &&
               KeyTypeCuts(column.data_type);
        current.key.push_back(std::move(column));
    }
    settle();
    q.Close();
    return tables;
}

TTableChunks::TTableChunks(TScriptWriter& writer, TRunProgress& progress, TRunStop& stop,
                           int64_t chunkBytes)
    : writer_(writer), progress_(progress), stop_(stop), chunk_bytes_(chunkBytes) {}

TRowFingerprints TTableChunks::Dump(const std::vector<TSession>& sessions,
                                    const std::string& database,
                                    const std::vector<std::string>& tables,
                                    const std::map<std::string, TChunkableTable>& chunkable,
                                    const std::map<std::string, int64_t>& sizes,
                                    const std::function<void()>& betweenChunks) {
    DBV_CHECK(!sessions.empty());
    struct TTable {
        const std::string* name;
        int number;
        const TChunkableTable* key;  // null: read whole
        int64_t rowsPerChunk = 0;
        bool defined = false;  // its first range is in the script
        TRowFingerprints::mapped_type rows;
    };
    struct TItem {
        size_t table;
        std::vector<std::string> lower;  // the range begins after this key; none: at the start
        // Its condition when known beforehand (the ranges cut by the values
        // of an integer), else found from `lower`.
        std::optional<std::string> condition;
    };
    std::vector<TTable> all;
    std::vector<int64_t> estimates;  // by the statistics, for the order
    for (size_t i = 0; i < tables.size(); ++i) {
        auto k = chunkable.find(tables[i]);
        const TChunkableTable* key = nullptr;
        int64_t perChunk = 0;
        if (k != chunkable.end() && k->second.bytes >= 2 * chunk_bytes_) {
            perChunk = RowsPerChunk(k->second, chunk_bytes_);
            if (perChunk > 0) key = &k->second;
        }
        all.push_back({&tables[i], int(i) + 1, key, perChunk, false, {}});
        auto e = sizes.find(tables[i]);
        estimates.push_back(e == sizes.end() ? 0 : e->second);
    }
    std::deque<TItem> queue;
    {
        std::vector<size_t> order(all.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The tables read whole first, the largest first, so that none is
        // left to read alone at the end; then those read in ranges, one
        // after the other (each range of one goes before the next table).
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if ((all[a].key != nullptr) != (all[b].key != nullptr)) return all[b].key != nullptr;
            return estimates[a] > estimates[b];
        });
        for (size_t i : order) queue.push_back({i, {}, std::nullopt});
    }

    std::mutex mutex;  // the queue, the tables, `failed`
    std::condition_variable changed;
    int cutting = 0;  // sessions finding a range's end: more ranges may come
    // The ranges of a table cut all at once, in runs of neighbouring ranges:
    // each session reads a run of its own from its start, so that the
    // server reads on along the table for every session (its read-ahead
    // pays) rather than all of them on the same few pages.  A session whose
    // run is done takes a run nobody reads, else the second half of the
    // longest left.
    struct TStripe {
        size_t table;
        std::deque<std::string> ranges;  // conditions, in key order
        int reader;                      // the session reading it; -1: none yet
    };
    std::vector<TStripe> stripes;
    size_t striped = 0;  // ranges in `stripes`
    // Takes the next range of `self`'s run into `item`, under `mutex`.
    const auto takeStriped = [&](int self, int& own, TItem& item) {
        if (striped == 0) return false;
        if (own < 0 || stripes[size_t(own)].ranges.empty()) {
            own = -1;
            size_t longest = stripes.size();
            for (size_t i = 0; i < stripes.size() && own < 0; ++i) {
                if (stripes[i].ranges.empty()) continue;
                if (stripes[i].reader < 0) {
                    stripes[i].reader = self;
                    own = int(i);
                } else if (longest == stripes.size() ||
                           stripes[i].ranges.size() > stripes[longest].ranges.size()) {
                    longest = i;
                }
            }
            if (own < 0) {
                TStripe& from = stripes[longest];
                TStripe half{from.table, {}, self};
                const auto keep = std::ptrdiff_t(from.ranges.size() / 2);
                half.ranges.assign(std::make_move_iterator(from.ranges.begin() + keep),
                                   std::make_move_iterator(from.ranges.end()));
                from.ranges.erase(from.ranges.begin() + keep, from.ranges.end());
                stripes.push_back(std::move(half));
                own = int(stripes.size() - 1);
            }
        }
        TStripe& mine = stripes[size_t(own)];
        item = {mine.table, {}, std::move(mine.ranges.front())};
        mine.ranges.pop_front();
        --striped;
        return true;
    };
    // Set under `mutex`; read without it for every line.
    std::atomic<bool> failed{false};
    std::mutex writing;  // the script, and the progress fed from it

    const auto session = [&](const TSession& s, int self) {
        const bool mainThread = self == 0;
        int run = -1;  // the run of ranges this session reads, in `stripes`
        TMySqlDump& dump = *s.dump;
        std::optional<TQueryKiller> own;
        TQueryKiller& killer = s.killer ? *s.killer : own.emplace(stop_, *s.connection);
        dumpfp::TRowHasher hasher;
        TRowFingerprints::mapped_type rows;  // of the range being read
        // Never grown again: a range's text goes on into the script once it
        // holds kChunkBuffer, in pieces of at most a row's part and a line.
        std::string buffer;
        buffer.reserve(kChunkBuffer + (1 << 20));
        std::unique_lock<std::mutex> writer(writing, std::defer_lock);
        int64_t unreported = 0;
        size_t bufferedRows = 0;
        TTable* current = nullptr;
        const auto check = [&] {
            if (stop_.Requested()) {
                killer.WaitForKill();
                throw EBackupStopped();
            }
            if (failed) throw EOtherFailed{};
        };
        // Waits until the table's first range is in, unless this is it.
        const auto mayWrite = [&](bool first) {
            if (first) return;
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return current->defined || failed; });
            if (failed) throw EOtherFailed{};
        };
        bool first = false;
        const auto flush = [&] {
            progress_.AddWritten(static_cast<int64_t>(bufferedRows), unreported);
            writer_.AddPart(buffer);
            buffer.clear();
            bufferedRows = 0;
            unreported = 0;
        };
        const auto put = [&](std::string_view text, bool lineEnds) {
            check();
            buffer.append(text);
            if (lineEnds) buffer.append("\r\n");
            unreported += int64_t(text.size()) + (lineEnds ? 2 : 0);
            if (!writer.owns_lock() && buffer.size() >= kChunkBuffer) {
                // Too large to hold: the rest goes straight into the script.
                mayWrite(first);
                writer.lock();
            }
            if (writer.owns_lock() && buffer.size() >= (256 << 10)) flush();
        };
        dump.SQL().SetLineSink([&](std::string_view line) { put(line, true); },
                               [&](std::string_view part) { put(part, false); });
        dump.OnRowWritten = [&](std::string_view part, bool last) {
            hasher.Add(rows, part, last);
            if (last) ++bufferedRows;
        };
        ScopeGuard noSink([&] {
            dump.SQL().SetLineSink({});
            dump.OnRowWritten = {};
        });
        TMySqlDumpSeries series(dump);
        for (;;) {
            if (mainThread && betweenChunks) betweenChunks();
            check();
            TItem item;
            {
                std::unique_lock lock(mutex);
                changed.wait(
                    lock, [&] { return failed || striped > 0 || !queue.empty() || cutting == 0; });
                if (failed) throw EOtherFailed{};
                if (!takeStriped(self, run, item)) {
                    if (queue.empty()) break;
                    item = std::move(queue.front());
                    queue.pop_front();
                }
                current = &all[item.table];
                if (current->key && !item.condition) ++cutting;
            }
            first = item.lower.empty() && !item.condition;
            // The display names the table the run began last.
            if (first) progress_.BeginTable(*current->name, current->number);
            std::string condition = item.condition.value_or("");
            if (current->key && !item.condition) {
                const TChunkableTable& k = *current->key;
                ScopeGuard cut([&] {
                    std::lock_guard lock(mutex);
                    --cutting;
                    changed.notify_all();
                });
                // A table whose key begins with an integer is cut into all
                // its ranges at once, from the two ends of its index: the
                // other sessions need not wait for each range's end to be
                // counted out on this one.
                std::vector<std::string> ranges;
                if (first && IsInteger(k.key[0].data_type))
                    ranges = SteppedRanges(*s.connection, database, *current->name, k,
                                           current->rowsPerChunk);
                if (!ranges.empty()) {
                    condition = ranges.front();
                    std::lock_guard lock(mutex);
                    // The rest in a run for every session.
                    const size_t rest = ranges.size() - 1;
                    const size_t runs = std::min(rest, sessions.size());
                    for (size_t r = 0, at = 1; r < runs; ++r) {
                        TStripe stripe{item.table, {}, -1};
                        const size_t end = 1 + rest * (r + 1) / runs;
                        for (; at < end; ++at) stripe.ranges.push_back(std::move(ranges[at]));
                        stripes.push_back(std::move(stripe));
                    }
                    striped += rest;
                    changed.notify_all();
                } else {
                    const std::string after =
                        item.lower.empty() ? "" : RangeCondition(k.key, item.lower, true);
                    TMySqlQuery q(*s.connection);
                    q.Streaming = false;
                    q.SQL = BoundarySql(database, *current->name, k.index, k.key, after,
                                        current->rowsPerChunk - 1);
                    q.Open();
                    std::vector<std::string> upper;
                    if (!q.Eof())
                        for (size_t i = 0; i < k.key.size(); ++i)
                            upper.push_back(ValueLiteral(k.key[i], q.Field(int(i)).AsString()));
                    q.Close();
                    condition = after;
                    if (!upper.empty()) {
                        const std::string until = RangeCondition(k.key, upper, false);
                        condition = condition.empty() ? until : condition + " AND " + until;
                        std::lock_guard lock(mutex);
                        queue.push_front({item.table, upper, std::nullopt});
                    }
                }
            }
            rows = {};
            dump.SetObjects(first ? TMySqlDumpObjects{doTables, doData}
                                  : TMySqlDumpObjects{doData});
            dump.SetTableNameList({text::BacktickQuoted(*current->name)});
            dump.RowCondition = condition;
            dump.SQL().Clear();
            try {
                dump.Backup();
            } catch (const EMySqlError& e) {
                throw EMySqlError(e.Code(),
                                  "\"" + *current->name + "\" tablosu yedeklenemedi: " + e.what());
            }
            // The part's empty line, then the part into the script.
            buffer.append("\r\n");
            unreported += 2;
            if (!writer.owns_lock()) {
                mayWrite(first);
                writer.lock();
            }
            flush();
            writer.unlock();
            std::lock_guard lock(mutex);
            current->rows.rows += rows.rows;
            current->rows.content += rows.content;
            if (first) {
                current->defined = true;
                changed.notify_all();
            }
        }
        series.End();
    };

    std::vector<std::exception_ptr> failures(sessions.size());
    const auto guarded = [&](size_t i) {
        try {
            session(sessions[i], int(i));
        } catch (const EOtherFailed&) {
        } catch (...) {
            failures[i] = std::current_exception();
            std::lock_guard lock(mutex);
            failed = true;
            changed.notify_all();
        }
    };
    {
        std::vector<std::jthread> others;
        for (size_t i = 1; i < sessions.size(); ++i) others.emplace_back(guarded, i);
        guarded(0);
    }  // joins
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    TRowFingerprints out;
    for (const TTable& t : all) out[*t.name] = t.rows;
    return out;
}

}  // namespace backup
