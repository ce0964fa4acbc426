#include "backup/script_writer.h"

#include <cstring>

#include "platform/contract.h"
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

void TScriptWriter::EndTablePart() { Put("\r\n"); }

void TScriptWriter::Put(std::string_view text) {
    DBV_CHECK(!finished_);
    // Every item is followed by CR LF, so a CR at the end of an item is always
    // resolved within the same line: normalising item by item gives the same
    // bytes as normalising the whole text.
    // Two memchr scans: find_first_of would search the set once per byte.
    if (!std::memchr(text.data(), '\n', text.size()) &&
        !std::memchr(text.data(), '\r', text.size())) {
        buffer_.append(text);
    } else {
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\r') {
                buffer_ += "\r\n";
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else if (c == '\n') {
                buffer_ += "\r\n";
            } else {
                buffer_ += c;
            }
        }
    }
    if (buffer_.size() >= kFlushAt) Flush();
}

void TScriptWriter::Flush() {
    if (buffer_.empty()) return;
    output_(buffer_.data(), buffer_.size());
    size_ += buffer_.size();
    crc_ = za::Crc32Update(crc_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TScriptWriter::Finish() {
    DBV_CHECK(!finished_);
    Flush();
    finished_ = true;
}

}  // namespace backup
