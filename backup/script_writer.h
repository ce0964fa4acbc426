// Turns the script of a backup run, line by line as the dump writer gives
// it, into the bytes of the archive's member, so that the script is never
// held whole in memory nor written to disk on its own.
//
// The bytes are those of the collected script:
//   EF BB BF, then for every part (a table, or the other objects) each of
//   its script lines followed by CR LF, and one more CR LF after the part;
//   the bytes of a line as the dump writer gave them, a CR or LF inside it
//   (in a name) included: the run reads through a utf8mb4 session, so the
//   text is UTF-8 already and is not converted.
// A long piece is handed on as it is given, not copied into the buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace backup {

class TScriptWriter {
  public:
    // Receives the script's bytes in order, in pieces of up to a few hundred
    // kilobytes.  What it throws reaches the caller of AddLine, EndTablePart
    // or Finish.
    using TOutput = std::function<void(const char* data, size_t length)>;

    explicit TScriptWriter(TOutput output);
    TScriptWriter(const TScriptWriter&) = delete;
    TScriptWriter& operator=(const TScriptWriter&) = delete;

    // One item of the dump writer's script (no terminator; may hold CR LF);
    // after AddPart, the item's last part.
    void AddLine(std::string_view line);
    // A leading part of an item that goes on with the next AddPart or
    // AddLine.
    void AddPart(std::string_view part);
    // Ends one part (a table's, or that of the other objects) with its empty
    // line.
    void EndTablePart();
    // Hands over what is buffered.  REQUIRES: not yet finished.
    void Finish();

    // Bytes of the script so far, the byte-order mark included, and their
    // CRC-32 (as a ZIP member records it); final after Finish().
    uint64_t Size() const { return size_; }
    uint32_t Crc32() const { return ~crc_; }

  private:
    void Put(std::string_view text);  // buffer
    void Flush();
    void Emit(const char* data, size_t length);

    TOutput output_;
    std::string buffer_;
    uint64_t size_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
    bool finished_ = false;
};

}  // namespace backup
