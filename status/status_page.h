// The status page: one static HTML page of every site, made from the JSON
// that `dbvault-status --json` prints.  The page runs no script and fetches
// nothing: its style is inline and its charts are inline SVG, so it can be
// opened from a file, mailed or served as it is.
#pragma once
#include <string>

namespace status {

// The page of `statusJson` (the status's JSON, format 1), UTF-8: a row per
// site in the document's order (the status puts the worst first), its state
// by colour and by word; the last success and its age, the last failure and
// its text, the last drill, the remote copy; two charts of the site's
// history, archive size and run duration, its failed runs marked.  Every
// text taken from the document is HTML-escaped: a failure's message is
// whatever a server or a file said.  Throws std::runtime_error when
// `statusJson` is not JSON or not of format 1.
std::string StatusPage(const std::string& statusJson);

}  // namespace status
