// The site's settings, kept in the table `ayarlar` of the backed-up
// database: whether each archive goes to the cloud, and the plate number
// the cloud folder is named by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mysql/mysql.h"

namespace backup {

// The site's settings from the table `ayarlar` (first row).
struct TSiteSettings {
    std::optional<int64_t> bulutyedekleme;  // empty for NULL or an empty table
    std::string levhano;                    // UTF-8
};

// Opens `ayarlar` (a query of the whole table) and reads its first row.
// Throws std::runtime_error when the table cannot be read ("ayarlar: Field
// '...' not found", "ayarlar: Type mismatch for field '...', expecting:
// ...", a `bulutyedekleme` too large for an integer, or the server's
// error); the query is closed then, so that the next reading opens it
// again.  After a reading the query stays open.
TSiteSettings ReadSiteSettings(TMySqlQuery& ayarlar);

}  // namespace backup
