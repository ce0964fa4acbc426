#include "dump/fingerprint.h"

#include <gtest/gtest.h>

namespace {

// A row given in parts adds what the hash of its whole text adds, wherever
// it is cut (empty parts and an empty last part included), between rows
// given whole.
TEST(RowHasher, RowsInPartsCountAsWholeRows) {
    std::string big;
    for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 + i / 251);
    const std::vector<std::string> rows = {"1,'a'", big, "", "2,NULL", big.substr(1000)};
    dumpfp::TTableFingerprint expected;
    for (const auto& r : rows) {
        ++expected.rows;
        expected.content += dumpfp::Hash(r);
    }
    for (size_t cut : {0, 1, 7, 4096, 100000, 299999, 300000}) {
        dumpfp::TRowHasher hasher;
        dumpfp::TTableFingerprint got;
        for (const auto& r : rows) {
            std::string_view rest = r;
            if (cut == 0 || &r == &rows.front()) {
                hasher.Add(got, rest, true);
                continue;
            }
            hasher.Add(got, "", false);
            while (rest.size() >= cut) {
                hasher.Add(got, rest.substr(0, cut), false);
                rest.remove_prefix(cut);
            }
            hasher.Add(got, rest, true);
        }
        EXPECT_EQ(got, expected) << "parts of " << cut << " bytes";
    }
}

}  // namespace
