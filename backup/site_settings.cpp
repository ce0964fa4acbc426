/*
 * Opens the settings query, checks the two columns it needs, then converts the first row. The
 * columns are checked before any row is looked at, so a table of the wrong shape is reported even
 * when it is empty.
 */
#include "backup/site_settings.h"

#include <stdexcept>

#include "base/scope_guard.h"

namespace backup {
namespace {

bool IsIntegerType(int type) {
    return type == mtTiny || type == mtShort || type == mtInt24 || type == mtLong ||
           type == mtLongLong;
}

// Character set 63 is MySQL's `binary`: BINARY and VARBINARY columns share their type codes with
// CHAR and VARCHAR, and only this number tells them apart.
bool IsStringType(const TMySqlField& f) {
    return (f.DataType == mtVarString || f.DataType == mtString || f.DataType == mtVarChar) &&
           f.CharsetNr != 63;
}

}  // namespace

TSiteSettings ReadSiteSettings(TMySqlQuery& ayarlar) {
    ayarlar.Open();
    // Fields that do not fit leave the query closed, so the next run reads
    // the table again.
    ScopeGuard closeUnlessRead([&ayarlar] { ayarlar.Close(); });
    const TMySqlField* bulut = ayarlar.FindField("bulutyedekleme");
    const TMySqlField* levha = ayarlar.FindField("levhano");
    if (!bulut) throw std::runtime_error("ayarlar: Field 'bulutyedekleme' not found");
    if (!levha) throw std::runtime_error("ayarlar: Field 'levhano' not found");
    if (!IsIntegerType(bulut->DataType))
        throw std::runtime_error(
            "ayarlar: Type mismatch for field 'bulutyedekleme', expecting: SmallInt");
    if (!IsStringType(*levha))
        throw std::runtime_error("ayarlar: Type mismatch for field 'levhano', expecting: String");
    TSiteSettings s;
    if (!ayarlar.Eof()) {
        if (!bulut->IsNull()) {
            const std::string value = bulut->AsString();
            try {
                // A BIGINT UNSIGNED column passes the type check yet can hold 9223372036854775808,
                // one more than int64_t takes; std::stoll then throws out_of_range.
                s.bulutyedekleme = std::stoll(value);
            } catch (const std::out_of_range&) {
                throw std::runtime_error("ayarlar tablosundaki bulutyedekleme değeri " + value +
                                         " çok büyük: buluta yüklemek için 1, yüklememek "
                                         "için 0 olmalı.");
            }
        }
        s.levhano = levha->AsString();
    }
    // Must follow the last conversion: dismissed earlier, the guard would leave the query open
    // after a failure.
    closeUnlessRead.Dismiss();
    return s;
}

}  // namespace backup
