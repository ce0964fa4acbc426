// Streams the script of a backup run to its SQL file, line by line, so that
// the script is never held whole in memory.
//
// The bytes written are those of the collected script:
//   EF BB BF, then for every part (a table, or the other objects) each of
//   its script lines followed by CR LF, and one more CR LF after the part;
//   every lone CR and lone LF becomes CR LF;
//   every other byte as the server sent it: the run reads through a utf8mb4
//   session, so the text is UTF-8 already and is not converted.
//
// The lines go to a temporary file beside the final one; Commit() renames it
// into place, so a run that fails half-way leaves no partial SQL file (and an
// older file of the same name untouched).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace backup {

class TSqlFileWriter {
  public:
    // Creates the temporary file in `dir` (which ends in '/').  When it
    // cannot be created, throws std::runtime_error
    // "Cannot create file \"<pathForErrors>\". <system text>".
    TSqlFileWriter(const std::string& dir, const std::string& pathForErrors);
    // Removes the temporary file unless Commit() succeeded.
    ~TSqlFileWriter();
    TSqlFileWriter(const TSqlFileWriter&) = delete;
    TSqlFileWriter& operator=(const TSqlFileWriter&) = delete;

    // One item of the dump writer's script (no terminator; may hold CR LF).
    void AddLine(std::string_view line);
    // Ends one part (a table's, or that of the other objects) with its empty
    // line.
    void EndTablePart();
    // Writes what is buffered, closes the file and gives it its final name
    // `path` (replacing a file of that name).  Throws std::runtime_error
    // "Cannot create file \"<path>\". <system text>" on failure.
    // REQUIRES: not yet committed.
    void Commit(const std::string& path);

    // Bytes written to the file so far, the byte-order mark included, and
    // their CRC-32 (as a ZIP member records it); final after Commit().
    uint64_t Size() const { return size_; }
    uint32_t Crc32() const { return ~crc_; }

  private:
    void Put(std::string_view text);  // normalise the line breaks, buffer
    void Flush();
    [[noreturn]] void WriteFailed(int err);

    UniqueFd fd_;
    std::string temp_path_;
    std::string path_for_errors_;
    std::string buffer_;
    uint64_t size_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
    bool committed_ = false;
};

}  // namespace backup
