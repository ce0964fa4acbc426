/*
 * Turns pieces of a script into whole statements, handed to a sink one at a time. Feed normalises
 * line ends into one buffer, scans it and then drops what is through; Finish scans the rest as the
 * end of the script. The scan is a state machine whose state, position and statement start outlive
 * a piece, so a quote or comment may run across several. Where the bytes at hand do not decide a
 * reading, it returns with the position still on them and reads them again when more have come.
 */
#include "restore/script_splitter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "restore/statement_guard.h"

namespace restore {
namespace {

// Bounds what is held while the line break of a DELIMITER line has not come.
constexpr size_t kLongestDelimiterLine = 4096;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The mariadb client's DELIMITER command, any case.
bool IsDelimiterWord(std::string_view s) {
    static constexpr char kWord[] = "delimiter";
    if (s.size() < 9) return false;
    // Setting bit 0x20 lowercases an ASCII letter, and no byte but the two cases of a letter gives
    // that letter.
    for (size_t i = 0; i < 9; ++i)
        if ((s[i] | 0x20) != kWord[i]) return false;
    return s.size() == 9 || Blank(s[9]);
}

}  // namespace

void TScriptSplitter::Append(std::string_view bytes) {
    // A long statement's buffer grows up to the longest allowed (and the
    // piece that passes it), never to twice that: the string doubles any
    // smaller request, so the last step asks for all of it at once.
    if (const size_t need = buf_.size() + bytes.size() + 1; need > buf_.capacity()) {
        // With the longest statement at 32 MiB, most is 33 MiB: once the capacity reaches 8.25
        // MiB, its double passes 16.5 MiB and the whole 33 MiB is reserved.
        const size_t most = longest_ + (size_t{1} << 20);
        const size_t doubled = 2 * buf_.capacity();
        buf_.reserve(std::max(need, doubled >= most / 2 ? most : doubled));
    }
    // As the client reads lines: the CR of a CR LF goes, a lone CR stays.
    if (cr_pending_) {
        cr_pending_ = false;
        if (bytes.empty() || bytes.front() != '\n') buf_ += '\r';
    }
    while (!bytes.empty()) {
        const size_t cr = bytes.find('\r');
        if (cr == std::string_view::npos) {
            buf_.append(bytes);
            return;
        }
        buf_.append(bytes.substr(0, cr));
        if (cr + 1 == bytes.size()) {
            cr_pending_ = true;  // the next piece says whether an LF follows
            return;
        }
        // The LF itself stays in the piece and is copied on the next round, so "a", CR, LF, "b"
        // becomes "a", LF, "b".
        if (bytes[cr + 1] != '\n') buf_ += '\r';
        bytes.remove_prefix(cr + 1);
    }
}

void TScriptSplitter::Feed(std::string_view bytes) {
    Append(bytes);
    if (!bom_checked_) {
        // As long as the first bytes could still be the start of a byte-order mark, nothing is
        // scanned; a script that begins with "SE" goes on at once.
        if (buf_.size() < 3 && std::string_view("\xEF\xBB\xBF").substr(0, buf_.size()) == buf_)
            return;
        if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) buf_.erase(0, 3);
        bom_checked_ = true;
    }
    Scan(false);
    CheckLength();
    // Only the statement begun (or the bytes not scanned) are kept.
    const size_t keep = std::min(start_, pos_);
    // With no statement begun, start_ is npos, the largest value, so all that was scanned goes.
    // With start_ at 40 and pos_ at 100, 40 bytes go and the two become 0 and 60.
    if (keep > 0) {
        buf_.erase(0, keep);
        pos_ -= keep;
        if (start_ != std::string::npos) start_ -= keep;
    }
    // The room a long statement took goes once it is through.
    if (buf_.capacity() > (size_t{4} << 20) && buf_.size() < (size_t{1} << 20))
        buf_.shrink_to_fit();
}

// Measures the statement still open, from its first byte to the end of the buffer, bytes not yet
// scanned included.
void TScriptSplitter::CheckLength() const {
    if (start_ != std::string::npos && buf_.size() - start_ > longest_)
        throw EStatementRefused("satır " + std::to_string(start_line_) +
                                ": bir geri yüklemenin çalıştırdığı en uzun ifadeden (" +
                                (longest_ >= (1 << 20) ? std::to_string(longest_ >> 20) + " MiB"
                                                       : std::to_string(longest_) + " bayt") +
                                ") uzun bir ifade");
}

void TScriptSplitter::Finish() {
    // No LF can follow any more, so the held CR is a lone one and is kept.
    if (cr_pending_) {
        cr_pending_ = false;
        buf_ += '\r';
    }
    // A script of one or two bytes may still be waiting for the rest of a mark; it is now read as
    // text.
    bom_checked_ = true;
    Scan(true);
    CheckLength();
    if (state_ == State::kQuote || state_ == State::kBlockComment)
        throw std::runtime_error(
            "betik tırnaklı bir metnin ya da bir yorumun içinde bitiyor (satır " +
            std::to_string(start_line_) + "'den beri)");
    Emit(buf_.size());
    buf_.clear();
    pos_ = 0;
}

// Hands over the bytes from start_ up to `end`, without the blanks at their end. Where no
// statement was begun, as between two delimiters in a row, the sink is not called. The text points
// into buf_, which stays unchanged during a scan. As the sink runs in the middle of the scan, a
// mode it changes holds from the next byte on.
void TScriptSplitter::Emit(size_t end) {
    if (start_ == std::string::npos) return;
    std::string_view text(buf_.data() + start_, end - start_);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    start_ = std::string::npos;
    if (!text.empty()) sink_(TStatement{text, start_line_});
}

// Returns false when more bytes are needed. On true, `handled` tells whether the line was a
// command, now consumed, or is to be read as ordinary text. Scan has already dropped the blanks
// before `at`.
bool TScriptSplitter::TryDelimiterLine(size_t at, bool atEnd, bool& handled) {
    handled = false;
    // Its first ten bytes tell whether a line is a DELIMITER command; only
    // such a line is held whole.
    std::string_view head(buf_.data() + at, std::min<size_t>(10, buf_.size() - at));
    const size_t headEol = head.find('\n');
    if (headEol != std::string_view::npos) head = head.substr(0, headEol);
    // Ten bytes are the nine letters and the blank after them; fewer decide only where the line or
    // the script ends.
    if (head.size() < 10 && headEol == std::string_view::npos && !atEnd) return false;
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t')) head.remove_prefix(1);
    if (!IsDelimiterWord(head)) return true;
    const size_t eol = buf_.find('\n', at);
    if (eol == std::string::npos && !atEnd) {
        if (buf_.size() - at > kLongestDelimiterLine)
            throw EStatementRefused("satır " + std::to_string(line_) +
                                    ": herhangi bir ayırıcıdan uzun bir DELIMITER satırı");
        return false;
    }
    const size_t end = eol == std::string::npos ? buf_.size() : eol;
    std::string_view line(buf_.data() + at, end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!IsDelimiterWord(line)) return true;
    line.remove_prefix(9);
    while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
    size_t word = 0;
    while (word < line.size() && !Blank(line[word])) ++word;
    // A new delimiter has at least one byte, which Scan relies on when it reads delimiter_[0].
    if (word == 0)
        throw std::runtime_error("satır " + std::to_string(line_) +
                                 ": DELIMITER'dan sonra yeni ayırıcı gelmeli");
    // Only the first word counts: "DELIMITER // x" sets "//" and drops the rest of the line.
    delimiter_.assign(line.substr(0, word));
    handled = true;
    // The line break is consumed here and at_line_start_ is still true, so the next line may be a
    // DELIMITER command too.
    pos_ = eol == std::string::npos ? buf_.size() : eol + 1;
    if (eol != std::string::npos) ++line_;
    return true;
}

void TScriptSplitter::Scan(bool atEnd) {
    const size_t size = buf_.size();
    // Inside a statement, outside quotes and comments, only these bytes
    // change anything: rows are skipped over a run at a time.
    std::array<bool, 256> matters{};
    const auto setMatters = [&] {
        matters.fill(false);
        // The line break is among them because lines are counted and a new line start is noted
        // there.
        for (unsigned char c : std::string_view("\n'\"`#-/")) matters[c] = true;
        matters[static_cast<unsigned char>(delimiter_[0])] = true;
    };
    setMatters();
    auto begin = [this] {
        if (start_ == std::string::npos) {
            start_ = pos_;
            start_line_ = line_;
        }
    };
    while (pos_ < size) {
        switch (state_) {
            case State::kNormal: {
                // DELIMITER is a command only between statements; inside one, a line that begins
                // with that word is text.
                if (at_line_start_ && start_ == std::string::npos) {
                    if (buf_[pos_] == ' ' || buf_[pos_] == '\t') {
                        ++pos_;  // blanks before a line's first word are dropped
                        continue;
                    }
                    bool handled = false;
                    if (!TryDelimiterLine(pos_, atEnd, handled)) return;
                    if (handled) {
                        // The new delimiter may begin with another byte, which the table must stop
                        // at.
                        setMatters();
                        continue;
                    }
                }
                at_line_start_ = false;
                if (start_ != std::string::npos) {
                    const char* p = buf_.data() + pos_;
                    const char* end = buf_.data() + size;
                    while (p < end && !matters[static_cast<unsigned char>(*p)]) ++p;
                    pos_ = static_cast<size_t>(p - buf_.data());
                    if (p == end) continue;
                }
                const char c = buf_[pos_];
                if (c == '\n') {
                    ++line_;
                    ++pos_;
                    at_line_start_ = true;
                    continue;
                }
                if (c == delimiter_[0]) {
                    if (pos_ + delimiter_.size() > size && !atEnd) return;
                    if (buf_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
                        Emit(pos_);
                        pos_ += delimiter_.size();
                        continue;
                    }
                }
                if (start_ == std::string::npos && Blank(c)) {
                    ++pos_;
                    continue;
                }
                if (c == '\'' || c == '"' || c == '`') {
                    begin();
                    state_ = State::kQuote;
                    quote_ = c;
                    ++pos_;
                    continue;
                }
                if (c == '#' || c == '-' || c == '/') {
                    // Up to ten bytes decide what a comment start is.
                    const std::string_view rest(buf_.data() + pos_, size - pos_);
                    if (c != '/') {
                        if (rest.size() < 3 && !atEnd) return;
                        if (StartsLineComment(rest.substr(0, 3))) {
                            state_ = State::kLineComment;
                            // The byte after "--" is left unread: it may be the line break that
                            // ends the comment.
                            pos_ += c == '#' ? 1 : 2;
                            continue;
                        }
                    } else if (rest.size() < 2 && !atEnd) {
                        return;
                    } else if (rest.size() >= 2 && rest[1] == '*') {
                        size_t head = 0;
                        const TExecComment kind = ReadExecComment(rest, *mode_, atEnd, head);
                        if (kind == TExecComment::kMore) return;
                        // A /*! ... */ the server reads as code is text for
                        // the server; a skipped one may hold a comment.
                        if (kind != TExecComment::kCode) {
                            state_ = State::kBlockComment;
                            comment_nesting_ = kind == TExecComment::kComment ? 1 : 0;
                            comment_depth_ = 0;
                            pos_ += 2;
                            continue;
                        }
                    }
                }
                // Any other byte is text, also a "-" or "/" that opens no comment, and begins a
                // statement if none is open.
                begin();
                ++pos_;
                continue;
            }
            case State::kQuote: {
                // The closing quote, or a backslash escape inside '...' and "...".
                const char* p = buf_.data() + pos_;
                const char* end = buf_.data() + size;
                const char* stop = p;
                const bool escapes = BackslashEscapes(quote_, *mode_);
                while (stop < end && *stop != quote_ && !(escapes && *stop == '\\')) ++stop;
                line_ += static_cast<uint64_t>(std::count(p, stop, '\n'));
                pos_ = static_cast<size_t>(stop - buf_.data());
                if (stop == end) return;
                if (*stop == '\\') {
                    // A backslash and the byte it escapes are taken together; split between
                    // pieces, an escaped quote would otherwise close the string. At the script's
                    // end the state stays kQuote, which Finish reports.
                    if (pos_ + 1 >= size) {
                        if (!atEnd) return;
                        pos_ = size;
                        continue;
                    }
                    if (buf_[pos_ + 1] == '\n') ++line_;
                    pos_ += 2;
                    continue;
                }
                // A doubled quote needs no case of its own: the first closes the string and the
                // second opens it again at once.
                ++pos_;
                state_ = State::kNormal;
                continue;
            }
            case State::kLineComment: {
                const size_t eol = buf_.find('\n', pos_);
                if (eol == std::string::npos) {
                    pos_ = size;
                    return;
                }
                pos_ = eol;  // the line break itself is read as usual
                state_ = State::kNormal;
                continue;
            }
            case State::kBlockComment: {
                // Its end, or a comment inside it where it may hold one.
                size_t i = pos_;
                for (; i + 1 < size; ++i) {
                    if (buf_[i] == '\n') {
                        ++line_;
                    } else if (buf_[i] == '*' && buf_[i + 1] == '/') {
                        break;
                    } else if (buf_[i] == '/' && buf_[i + 1] == '*' &&
                               comment_depth_ < comment_nesting_) {
                        ++comment_depth_;
                        ++i;
                    }
                }
                if (i + 1 >= size) {
                    // A last '*' may start the end: it is read again.
                    if (atEnd) {
                        // A line break in the last byte was not counted by the loop, which looks
                        // at pairs; in the other branch it is counted when read again.
                        if (i < size && buf_[i] == '\n') ++line_;
                        pos_ = size;
                    } else {
                        pos_ = i;
                    }
                    return;
                }
                pos_ = i + 2;
                if (comment_depth_ > 0) {
                    --comment_depth_;
                    continue;
                }
                // at_line_start_ stays false here, so a DELIMITER right behind a comment's end is
                // not a command.
                state_ = State::kNormal;
                continue;
            }
        }
    }
}

}  // namespace restore
