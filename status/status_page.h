// The status as one static HTML page (dbvault-status --html).
#pragma once

#include <string>

namespace status {

// The page for `statusJson` (StatusJson's text): one self-contained HTML
// document, nothing fetched from elsewhere.
std::string StatusPage(const std::string& statusJson);

}  // namespace status
