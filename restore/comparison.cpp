/*
 * Reads a restored database back from the server and compares it with the fingerprints its backup
 * carried. The definitions are read first, over the caller's connection, and each is edited on the
 * way so that what the restore changed on purpose does not count as a difference. The rows follow,
 * over that connection and any further ones opened here, into the same set of fingerprints.
 * Differences found are put in the result, not thrown.
 */
#include "restore/comparison.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "restore/restore.h"

namespace restore {

const char kNoFingerprints[] =
    "arşivde parmak izi yok (parmak izleri alınmadan önce yapılmış): geri yüklenen "
    "veritabanı yedekle karşılaştırılamıyor";

namespace {

// `name` in double quotes, as SHOW CREATE writes it under ANSI_QUOTES.
std::string DoubleQuoted(std::string_view name) {
    // A quote inside the name is doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char ch : name) {
        if (ch == '"') quoted += '"';
        quoted += ch;
    }
    return quoted + "\"";
}

// The definer the server shows for objects `c`'s login made, as SHOW
// CREATE writes it: with backticks, and under ANSI_QUOTES.
std::pair<std::string, std::string> OwnDefiner(TMySqlConnection& c) {
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL = "SELECT CURRENT_USER()";
    q.Open();
    const std::string account = q.Field(0).AsString();
    // Split at the last @, since a user name may hold one itself: a@b@localhost gives user a@b and
    // host localhost. With no @ the whole text is the user and the host is empty.
    const size_t at = account.rfind('@');
    const std::string user = account.substr(0, at),
                      host = at == std::string::npos ? "" : account.substr(at + 1);
    return {"DEFINER=" + text::BacktickQuoted(user) + "@" + text::BacktickQuoted(host),
            "DEFINER=" + DoubleQuoted(user) + "@" + DoubleQuoted(host)};
}

bool ReplaceFirst(std::string& text, size_t from, const std::string& what,
                  const std::string& with) {
    const size_t at = text.find(what, from);
    if (at == std::string::npos) return false;
    text.replace(at, what.size(), with);
    return true;
}

}  // namespace

void CompareWithBackup(TMySqlConnection& c, const std::string& target,
                       const dumpfp::TFingerprints& expected, const TObjectChanges& changes,
                       const std::function<void(const std::string& table)>& table,
                       TRestoreResult& result, int sessions,
                       const std::vector<std::string>& large) {
    // A new session, so that variables set in the old one have no say in what is read.
    c.Close();
    c.Open();
    if (sessions > 1 && !large.empty()) {
        std::string tables;
        for (const std::string& name : large)
            tables += (tables.empty() ? "" : ", ") + text::BacktickQuoted(target) + "." +
                      text::BacktickQuoted(name);
        try {
            c.Execute("ANALYZE NO_WRITE_TO_BINLOG TABLE " + tables);
        } catch (const EMySqlError&) {
            // Then the tables are read as their statistics say.
        }
    }
    const auto definer = changes.empty() ? std::pair<std::string, std::string>() : OwnDefiner(c);
    dumpfp::TFingerprints actual;
    dumpfp::ReadDefinitions(
        c, target, actual,
        [&](const std::string& kind, const std::string& name, std::string& text) {
            const auto change = changes.find({kind, name});
            if (change == changes.end()) return;
            // The backticked form is tried first, the double-quoted one only if that is not found.
            // Just the first match is replaced, so the same words further on in a body stay.
            if (!change->second.definer.empty() &&
                !ReplaceFirst(text, 0, definer.first, change->second.definer))
                ReplaceFirst(text, 0, definer.second, change->second.definer);
            if (!change->second.status.empty()) {
                // The search for DISABLE starts after the event's name, so that nothing before it
                // is altered.
                const std::string head = " EVENT " + text::BacktickQuoted(name) + " ";
                const size_t at = text.find(head);
                if (at != std::string::npos)
                    ReplaceFirst(text, at + head.size(), " DISABLE ",
                                 " " + change->second.status + " ");
            }
        });
    std::vector<std::unique_ptr<TMySqlConnection>> others;
    std::vector<TMySqlConnection*> readers{&c};
    // Counts from 1 because `c` is the first reader: 4 sessions open three more.
    for (int i = 1; i < sessions; ++i) {
        auto other = std::make_unique<TMySqlConnection>();
        other->SetLogin(c);
        other->Options.Charset = c.Options.Charset;
        try {
            other->Open();
        } catch (const EMySqlError&) {
            if (i > 1) break;  // the server's connection limit: those it took read
            throw;
        }
        // `readers` only borrows: `others` owns these connections and must outlive ReadRows.
        readers.push_back(other.get());
        others.push_back(std::move(other));
    }
    dumpfp::ReadRows(readers, target, actual, table);
    dumpfp::TComparison comparison = dumpfp::Compare(expected, actual);
    result.compared = true;
    result.differences = comparison.differences;
    result.comparison = std::move(comparison.lines);
}

}  // namespace restore
