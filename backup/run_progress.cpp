/*
 * Follows a running dump and turns its state into the numbers and texts a display shows. The run's
 * thread reports tables, lines and phases; Snapshot copies the state under the mutex, and the
 * formatting functions work on that copy alone. Rows and bytes are atomics outside the mutex,
 * because they change with each line. Progress is measured in weights, a table's estimated bytes
 * plus a fixed minimum, with the current table counted by its share of estimated rows. Begin must
 * come before the other calls of a run, as it clears what the last one left.
 */
#include "backup/run_progress.h"

#include <algorithm>
#include <cstdio>

#include "base/terminal_line.h"
#include "base/text.h"
#include "mysql/mysql.h"

namespace backup {
namespace {

// Every table weighs at least this many bytes: reading a small table still
// costs a few statements, and a view has no data length at all.
constexpr double kTableWeight = 64 * 1024;
// A table is never shown further than this before its last line.
constexpr double kTableCap = 0.99;

// NULL, which the server gives for a view's rows and length, text that is no number and a value
// out of range all become 0, so odd statistics cannot end the run.
int64_t ToInt(const TMySqlField* f) {
    if (!f || f->IsNull()) return 0;
    try {
        return std::stoll(f->AsString());
    } catch (const std::exception&) {
        return 0;
    }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The size test must come first: with a text shorter than the suffix the unsigned subtraction
// would wrap and compare would throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<TTableEstimate> ReadTableEstimates(TMySqlConnection& connection,
                                               const std::string& database) {
    TMySqlQuery q(connection);
    q.Streaming = false;
    q.SQL =
        "SELECT TABLE_NAME, TABLE_ROWS, DATA_LENGTH FROM INFORMATION_SCHEMA.TABLES WHERE "
        "TABLE_SCHEMA = '" +
        connection.EscapeString(database) + "'";
    q.Open();
    std::vector<TTableEstimate> tables;
    for (; !q.Eof(); q.Next()) {
        TTableEstimate t;
        t.name = q.Field(0).AsString();
        t.rows = std::max<int64_t>(0, ToInt(&q.Field(1)));
        t.bytes = std::max<int64_t>(0, ToInt(&q.Field(2)));
        tables.push_back(std::move(t));
    }
    return tables;
}

void TRunProgress::Begin() {
    std::lock_guard lock(mutex_);
    start_ = TClock::now();
    phase_ = rpDump;
    estimates_.clear();
    weights_.clear();
    index_.clear();
    total_weight_ = done_weight_ = current_weight_ = 0;
    table_.clear();
    table_number_ = table_count_ = 0;
    current_estimated_rows_ = table_rows_start_ = 0;
    rows_.store(0, std::memory_order_relaxed);
    bytes_.store(0, std::memory_order_relaxed);
    in_values_ = mid_line_ = row_line_ = false;
}

void TRunProgress::SetEstimate(std::vector<TTableEstimate> tables) {
    std::lock_guard lock(mutex_);
    estimates_ = std::move(tables);
    weights_.clear();
    index_.clear();
    total_weight_ = 0;
    // A table of 1,000,000 bytes weighs 1,065,536 and an empty one 65,536, so the total is above 0
    // as soon as there is one table. index_ leads from a name to its place in both weights_ and
    // estimates_, which must stay in step.
    for (const auto& t : estimates_) {
        index_.emplace(t.name, weights_.size());
        weights_.push_back(static_cast<double>(t.bytes) + kTableWeight);
        total_weight_ += weights_.back();
    }
    table_count_ = static_cast<int>(estimates_.size());
}

void TRunProgress::BeginTable(const std::string& name, int number) {
    std::lock_guard lock(mutex_);
    // The table before is over: its whole weight counts as done, however far its row estimate had
    // got.
    if (table_number_ > 0) done_weight_ += current_weight_;
    table_ = name;
    table_number_ = number;
    if (number > table_count_) {
        // A table the statistics did not list yet: it weighs the minimum.
        table_count_ = number;
        total_weight_ += kTableWeight;
    }
    current_weight_ = kTableWeight;
    current_estimated_rows_ = 0;
    if (auto it = index_.find(name); it != index_.end()) {
        current_weight_ = weights_[it->second];
        current_estimated_rows_ = estimates_[it->second].rows;
    }
    // rows_ counts over the whole run; Snapshot subtracts this mark to get the rows of the current
    // table.
    table_rows_start_ = rows_.load(std::memory_order_relaxed);
    in_values_ = mid_line_ = row_line_ = false;
}

// Adds by a separate load and store, as OnLine does, so it must not run at the same time as
// another writer: one of the two additions would be lost.
void TRunProgress::AddWritten(int64_t rows, int64_t bytes) {
    rows_.store(rows_.load(std::memory_order_relaxed) + rows, std::memory_order_relaxed);
    bytes_.store(bytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void TRunProgress::OnLine(std::string_view text, bool lineEnds) {
    // The run's thread is the only writer: a plain load and store keeps the
    // counters readable from any thread without a locked add per line.
    const auto add = [](std::atomic<int64_t>& counter, int64_t n) {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    };
    // An ended line counts two bytes more than its text: "COMMIT;" adds 9.
    add(bytes_, static_cast<int64_t>(text.size()) + (lineEnds ? 2 : 0));
    const bool lineStarts = !mid_line_;
    mid_line_ = !lineEnds;
    // Kept across parts, so a row line closed by an empty part is still judged by its real last
    // byte.
    if (!text.empty()) last_char_ = text.back();
    // Rows are told apart by the shape the dump writer gives them: an
    // extended INSERT is a line "INSERT INTO `t` VALUES" followed by one
    // line " (...)," per row, the last ending in ';'; a single-row INSERT
    // is one line "INSERT INTO `t` VALUES (...);".  A line in parts is
    // told by its first part (which holds the INSERT's words and the row's
    // opening parenthesis) and its last byte.
    if (lineStarts) {
        // Traced: "INSERT INTO `t` VALUES" sets in_values_, " (1)," counts row 1, " (2);" counts
        // row 2 and its ';' clears in_values_ below. Later parts of a row line skip this block, so
        // a long row counts once.
        row_line_ = in_values_ && StartsWith(text, " (");
        if (row_line_) {
            add(rows_, 1);
        } else {
            in_values_ = false;
            if (StartsWith(text, "INSERT ") || StartsWith(text, "REPLACE ")) {
                if (lineEnds && EndsWith(text, " VALUES"))
                    in_values_ = true;
                else if (text.find(" VALUES (") != std::string_view::npos)
                    add(rows_, 1);
            }
        }
    }
    if (lineEnds && row_line_ && last_char_ == ';') in_values_ = false;
}

void TRunProgress::SetPhase(TRunPhase phase) {
    std::lock_guard lock(mutex_);
    // Closes the last table, as no further BeginTable will, and moves the number to the count: a
    // dump that ended at 8 of 10 then shows 10/10.
    if (phase_ == rpDump && phase != rpDump) {
        done_weight_ += current_weight_;
        current_weight_ = 0;
        table_number_ = table_count_;
    }
    // Taken on the first rpDone only, so the elapsed time stands still from then on and a repeated
    // call does not move it.
    if (phase == rpDone && phase_ != rpDone) end_ = TClock::now();
    phase_ = phase;
}

TProgressSnapshot TRunProgress::Snapshot() const {
    std::lock_guard lock(mutex_);
    TProgressSnapshot s;
    s.phase = phase_;
    s.table = table_;
    s.tableNumber = table_number_;
    s.tableCount = table_count_;
    // The mutex does not hold back OnLine, so the bytes read next may already include a line that
    // these rows do not.
    s.rows = rows_.load(std::memory_order_relaxed);
    s.bytes = bytes_.load(std::memory_order_relaxed);
    for (const auto& t : estimates_) {
        s.estimatedRows += t.rows;
        s.estimatedBytes += t.bytes;
    }
    // Before Begin there is no start time to measure from.
    if (phase_ == rpIdle) return s;
    const TClock::time_point now = phase_ == rpDone ? end_ : TClock::now();
    s.elapsedSeconds = std::chrono::duration<double>(now - start_).count();
    if (phase_ != rpDump) {
        // The weights cover the dump alone, so the later phases show it as complete.
        s.fraction = 1;
    } else if (total_weight_ > 0) {
        // With 100,000 of 300,000 done, a current weight of 200,000 and 50 of 100 estimated rows,
        // within is 0.5 and the fraction 2/3. Row counts in the statistics can be too low: 300
        // rows against 100 would give 3, which the cap holds at 0.99.
        double within = 0;
        const int64_t tableRows = s.rows - table_rows_start_;
        if (current_estimated_rows_ > 0)
            within = static_cast<double>(tableRows) / static_cast<double>(current_estimated_rows_);
        else if (tableRows > 0)
            within = 0.5;  // rows the statistics did not know of
        within = std::min(within, kTableCap);
        s.fraction = std::min(1.0, (done_weight_ + current_weight_ * within) / total_weight_);
    }
    return s;
}

std::string FormatCount(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in where the digits left are a multiple of three: 1234567 gets one before the
        // 2 and one before the 5, giving "1.234.567". The i > 0 test keeps "123" from starting
        // with a dot.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string FormatSize(uint64_t bytes) { return text::FormatSize(bytes); }

namespace {

std::string Percent(const TProgressSnapshot& s) {
    // The cast cuts off instead of rounding, so 0.999 shows 99% and 100% waits for the full
    // fraction.
    return std::to_string(static_cast<int>(s.fraction * 100)) + "%";
}

std::string TablePart(const TProgressSnapshot& s) {
    if (s.table.empty()) return "";
    return s.table + " (" + std::to_string(s.tableNumber) + "/" + std::to_string(s.tableCount) +
           ")";
}

}  // namespace

std::string ProgressCaption(const TProgressSnapshot& s) {
    switch (s.phase) {
        case rpDump:
            return s.table.empty() ? "Tablolar listeleniyor..." : "Tablo: " + TablePart(s);
        case rpArchive:
            return "Arşiv yazılıyor...";
        case rpSettings:
            return "Ayarlar okunuyor...";
        case rpUpload:
            return "Buluta yükleniyor...";
        case rpIdle:
        case rpDone:
            break;
    }
    return "";
}

std::string ProgressDetails(const TProgressSnapshot& s) {
    std::string rows = FormatCount(s.rows);
    if (s.estimatedRows > 0) rows += " / ~" + FormatCount(s.estimatedRows);
    std::string line1 = rows + " satır, " + FormatSize(static_cast<uint64_t>(s.bytes));
    std::string line2 = "Geçen " + text::ClockText(s.elapsedSeconds);
    // Assumes the rest goes at the pace so far: 30 s at a fraction of 0.25 leaves 30 * 0.75 / 0.25
    // = 90 s. The lower bound avoids a division by zero and the wild guesses of the first moments.
    if (s.phase == rpDump && s.fraction >= 0.02 && s.fraction < 1) {
        const double left = s.elapsedSeconds * (1 - s.fraction) / s.fraction;
        line2 += ", kalan ~" + text::ClockText(left);
    }
    return line1 + "\n" + line2;
}

std::string ProgressLine(const TProgressSnapshot& s) {
    // Padded to the width of "100%", so the text after it keeps its column as the number grows.
    std::string line = Percent(s);
    while (line.size() < 4) line.insert(line.begin(), ' ');
    // During the dump the table stands without the caption's "Tablo: "; before the first table,
    // and when idle or done, this part is left out.
    const std::string what = s.phase == rpDump ? TablePart(s) : ProgressCaption(s);
    if (!what.empty()) line += "  " + what;
    line += "  " + FormatSize(static_cast<uint64_t>(s.bytes));
    line += "  " + text::ClockText(s.elapsedSeconds);
    // The rate is the average since the start, 10,000,000 bytes in 4 s giving 2,500,000 a second;
    // under half a second it would mean little, and at zero it would divide by zero.
    if (s.elapsedSeconds >= 0.5) {
        const double rate = static_cast<double>(s.bytes) / s.elapsedSeconds;
        line += "  " + FormatSize(static_cast<uint64_t>(rate)) + "/s";
    }
    return line;
}

}  // namespace backup
