#include "backup/sql_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/contract.h"
#include "zip/crc32.h"

namespace backup {
namespace {

constexpr size_t kFlushAt = 1 << 20;

std::string CreateError(const std::string& path, int err) {
    return "Cannot create file \"" + path + "\". " + std::strerror(err);
}

}  // namespace

TSqlFileWriter::TSqlFileWriter(const std::string& dir, const std::string& pathForErrors)
    : path_for_errors_(pathForErrors) {
    std::string pattern = dir + ".dbvault-XXXXXX.sql.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemps(name.data(), 9, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(CreateError(path_for_errors_, errno));
    fd_ = UniqueFd(fd);
    temp_path_ = name.data();
    // mkstemp makes the file private; the SQL file gets the permissions any
    // newly created file of the user gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_.get(), 0666 & ~mask);
    buffer_.reserve(kFlushAt + 65536);
    buffer_.append("\xEF\xBB\xBF");
}

TSqlFileWriter::~TSqlFileWriter() {
    if (!committed_ && !temp_path_.empty()) {
        fd_.reset();
        ::unlink(temp_path_.c_str());
    }
}

void TSqlFileWriter::AddLine(std::string_view line) {
    Put(line);
    Put("\r\n");
}

void TSqlFileWriter::EndTablePart() { Put("\r\n"); }

void TSqlFileWriter::Put(std::string_view text) {
    // Every item is followed by CR LF, so a CR at the end of an item is always
    // resolved within the same line: normalising item by item gives the same
    // bytes as normalising the whole text.
    if (text.find_first_of("\r\n") == std::string_view::npos) {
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

void TSqlFileWriter::Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            WriteFailed(errno);
        }
        done += static_cast<size_t>(n);
    }
    size_ += buffer_.size();
    crc_ = za::Crc32Update(crc_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TSqlFileWriter::WriteFailed(int err) {
    throw std::runtime_error("Cannot write file \"" + path_for_errors_ + "\". " +
                             std::strerror(err));
}

void TSqlFileWriter::Commit(const std::string& path) {
    DBV_CHECK(!committed_);
    path_for_errors_ = path;
    Flush();
    if (fd_.reset() != 0) WriteFailed(errno);
    if (::rename(temp_path_.c_str(), path.c_str()) != 0)
        throw std::runtime_error(CreateError(path, errno));
    committed_ = true;
}

}  // namespace backup
