#include "restore/comparison.h"

#include "base/text.h"
#include "restore/restore.h"

namespace restore {

const char kNoFingerprints[] =
    "the archive holds no fingerprints (it was made before they were taken): the restored "
    "database cannot be compared with the backup";

namespace {

// The definer the server shows for objects `c`'s login made, as SHOW
// CREATE writes it.
std::string OwnDefiner(TMySqlConnection& c) {
    TMySqlQuery q(c);
    q.Streaming = false;
    q.SQL = "SELECT CURRENT_USER()";
    q.Open();
    const std::string account = q.Field(0).AsString();
    const size_t at = account.rfind('@');
    return "DEFINER=" + text::BacktickQuoted(account.substr(0, at)) + "@" +
           text::BacktickQuoted(at == std::string::npos ? "" : account.substr(at + 1));
}

void ReplaceFirst(std::string& text, size_t from, const std::string& what,
                  const std::string& with) {
    const size_t at = text.find(what, from);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

void CompareWithBackup(TMySqlConnection& c, const std::string& target,
                       const dumpfp::TFingerprints& expected, const TObjectChanges& changes,
                       const std::function<void(const std::string& table)>& table,
                       TRestoreResult& result) {
    c.Close();
    c.Open();
    const std::string definer = changes.empty() ? "" : OwnDefiner(c);
    dumpfp::TFingerprints actual;
    dumpfp::ReadDefinitions(
        c, target, actual,
        [&](const std::string& kind, const std::string& name, std::string& text) {
            const auto change = changes.find({kind, name});
            if (change == changes.end()) return;
            if (!change->second.definer.empty())
                ReplaceFirst(text, 0, definer, change->second.definer);
            if (!change->second.status.empty()) {
                const std::string head = " EVENT " + text::BacktickQuoted(name) + " ";
                const size_t at = text.find(head);
                if (at != std::string::npos)
                    ReplaceFirst(text, at + head.size(), " DISABLE ",
                                 " " + change->second.status + " ");
            }
        });
    TMySqlConnection second;
    second.SetLogin(c);
    second.Options.Charset = c.Options.Charset;
    second.Open();
    dumpfp::ReadRows({&c, &second}, target, actual, table);
    dumpfp::TComparison comparison = dumpfp::Compare(expected, actual);
    result.compared = true;
    result.differences = comparison.differences;
    result.comparison = std::move(comparison.lines);
}

}  // namespace restore
