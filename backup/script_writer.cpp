#include "backup/script_writer.h"

#include "base/contract.h"
#include "zip/crc32.h"

namespace backup {
namespace {

constexpr size_t kFlushAt = 256 << 10;

}  // namespace

TScriptWriter::TScriptWriter(TOutput output) : output_(std::move(output)) {
    buffer_.reserve(kFlushAt + 65536);
    buffer_.append("\xEF\xBB\xBF");
}

void TScriptWriter::AddLine(std::string_view line) {
    Put(line);
    Put("\r\n");
}

void TScriptWriter::AddPart(std::string_view part) { Put(part); }

void TScriptWriter::EndTablePart() { Put("\r\n"); }

void TScriptWriter::Put(std::string_view text) {
    DBV_CHECK(!finished_);
    // Line breaks are only those between the dump writer's lines: a CR or LF
    // inside a line stands in a name, and the loading client keeps it only
    // as it is (a CR before the line's own CR LF is the one it drops).
    if (text.size() >= kFlushAt) {
        Flush();
        Emit(text.data(), text.size());
        return;
    }
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) Flush();
}

void TScriptWriter::Flush() {
    if (buffer_.empty()) return;
    Emit(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TScriptWriter::Emit(const char* data, size_t length) {
    output_(data, length);
    size_ += length;
    crc_ = za::Crc32Update(crc_, data, length);
}

void TScriptWriter::Finish() {
    DBV_CHECK(!finished_);
    Flush();
    finished_ = true;
}

}  // namespace backup
