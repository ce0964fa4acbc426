// How far a backup run has come, for the window's progress row and the
// one-line display of dbvault-run.
//
// The run feeds the model from its own thread: Begin() at the start, the
// estimate from the server's table statistics, BeginTable() before each
// table, every script line the dump writer produces (OnLine), and the phase.
// Any other thread takes a consistent copy with Snapshot() at any time.
//
// The estimate comes from information_schema (TABLE_ROWS, DATA_LENGTH): the
// server's statistics, never a count of the rows.  For InnoDB they are
// approximate, so the fraction is an estimate too: it moves within a table
// with the rows written against the table's estimated rows, never passes the
// table's share, and reaches 1 only when the run is done.
//
// The model looks only at the script lines, not at where they go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TMySqlConnection;

namespace backup {

// One table (or view) as the server's statistics describe it.
struct TTableEstimate {
    std::string name;   // as the session receives it (UTF-8)
    int64_t rows = 0;   // TABLE_ROWS; 0 when unknown (views)
    int64_t bytes = 0;  // DATA_LENGTH; 0 when unknown
};

// The statistics of every table of `database`.  One query on
// information_schema.TABLES; no table is read.
std::vector<TTableEstimate> ReadTableEstimates(TMySqlConnection& connection,
                                               const std::string& database);

// rpArchive: the archive, written while the tables were read, is finished
// and read back.
enum TRunPhase { rpIdle, rpDump, rpArchive, rpSettings, rpUpload, rpDone };

struct TProgressSnapshot {
    TRunPhase phase = rpIdle;
    std::string table;           // the table being read, UTF-8 ("" before the first)
    int tableNumber = 0;         // 1-based position of that table in the run
    int tableCount = 0;          // tables in the run
    int64_t rows = 0;            // rows written so far
    int64_t bytes = 0;           // script bytes produced so far
    int64_t estimatedRows = 0;   // rows of all tables by the statistics
    int64_t estimatedBytes = 0;  // data length of all tables by the statistics
    // 0..1: in the dump phase the estimated share of the dump done (the
    // script is packed as it is dumped), afterwards 1.
    double fraction = 0;
    double elapsedSeconds = 0;
};

class TRunProgress {
  public:
    using TClock = std::chrono::steady_clock;

    // A new run starts now: everything back to zero, phase rpDump.
    void Begin();
    // The statistics of the run's tables (one entry per table of the run).
    void SetEstimate(std::vector<TTableEstimate> tables);
    // The next table (its name as listed) starts; `number` is 1-based.
    void BeginTable(const std::string& name, int number);
    // One script line as the dump writer produced it (no terminator), or,
    // with `lineEnds` false, a leading part of a line that goes on in the
    // next call.  Cheap: called for every line of the script.
    void OnLine(std::string_view text, bool lineEnds = true);
    // `rows` rows in `bytes` bytes of script written, counted by the run
    // instead of OnLine (the tables read side by side).  Calls of it, of
    // BeginTable and of OnLine must not overlap.
    void AddWritten(int64_t rows, int64_t bytes);
    // rpDone stops the run's clock: from then on every snapshot gives the
    // same elapsed time, the one the run's report states.
    void SetPhase(TRunPhase phase);

    TProgressSnapshot Snapshot() const;

  private:
    double TableShareLocked(size_t index) const;

    mutable std::mutex mutex_;
    TClock::time_point start_{};
    TClock::time_point end_{};  // when phase_ became rpDone
    TRunPhase phase_ = rpIdle;
    std::vector<TTableEstimate> estimates_;
    std::vector<double> weights_;  // by table position in estimates_
    double total_weight_ = 0;
    double done_weight_ = 0;  // weight of the tables finished
    std::string table_;
    int table_number_ = 0;
    int table_count_ = 0;
    double current_weight_ = 0;
    int64_t current_estimated_rows_ = 0;
    int64_t table_rows_start_ = 0;                   // rows_ when the current table began
    std::unordered_map<std::string, size_t> index_;  // name -> position in estimates_
    // Written by the run's thread only; read by Snapshot().
    std::atomic<int64_t> rows_{0};
    std::atomic<int64_t> bytes_{0};
    // Run thread only.
    bool in_values_ = false;  // inside an extended INSERT
    bool mid_line_ = false;   // the last call gave a leading part of a line
    bool row_line_ = false;   // the current line is a row of an extended INSERT
    char last_char_ = 0;      // the last byte of the current line so far
};

// "12 bayt", "3,4 KB", "12,3 MB", "1,25 GB" (binary units, decimal comma).
std::string FormatSize(uint64_t bytes);
// "1.234.567".
std::string FormatCount(int64_t n);

// The one line of dbvault-run's display: table, percent, MB, elapsed, rate.
std::string ProgressLine(const TProgressSnapshot& s);
// The window's two lines under the bar: rows and size written with the
// estimate, then elapsed and the time left by the estimate.
std::string ProgressDetails(const TProgressSnapshot& s);
// The window's line over the bar: what the run is doing.
std::string ProgressCaption(const TProgressSnapshot& s);

}  // namespace backup
