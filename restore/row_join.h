// Row statements of one table joined into larger ones: a backup's script
// inserts rows in statements of some 16 KB, and a server loads a table
// faster from fewer, larger statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "restore/sql_lexer.h"

namespace restore {

// Where the tuples of a plain INSERT or REPLACE of VALUES begin: the
// statement reads `INSERT [IGNORE] [INTO] name [(columns)] VALUES (...)`
// (or REPLACE, VALUE), with nothing after its head but parenthesised
// tuples separated by commas, and no comment anywhere (nor an executable
// one, nor ON DUPLICATE KEY UPDATE, RETURNING, ...).  Two such statements
// with the same head (the bytes before that offset) fill the same table
// as one statement of the head and the tuples of both, joined by a comma,
// does.  0 for any other statement, and for one that cannot be read.
// `statement` is read as `mode` says.  `tuples` (optional) is told how many
// tuples it holds.
size_t RowTuplesAt(std::string_view statement, const TSqlLexMode& mode, uint64_t* tuples = nullptr);

}  // namespace restore
