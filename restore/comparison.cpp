#include "restore/comparison.h"

#include "restore/restore.h"

namespace restore {

const char kNoFingerprints[] =
    "the archive holds no fingerprints (it was made before they were taken): the restored "
    "database cannot be compared with the backup";

void CompareWithBackup(TMySqlConnection& c, const std::string& target,
                       const dumpfp::TFingerprints& expected,
                       const std::function<void(const std::string& table)>& table,
                       TRestoreResult& result) {
    c.Close();
    c.Open();
    dumpfp::TFingerprints actual;
    dumpfp::ReadDefinitions(c, target, actual);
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
