#include "restore/restore_report.h"

#include <cstdio>

namespace restore {

std::string ReportText(const TRestoreResult& r, bool drill) {
    std::string text;
    for (const std::string& line : r.comparison) text += "  " + line + "\n";
    for (const std::string& note : r.notes) text += note + "\n";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
    text += drill ? "drill: restored into the scratch database `" + r.database +
                        "`, compared and dropped in " + seconds
                  : "restored into `" + r.database + "` in " + seconds;
    text +=
        " (" + std::to_string(r.statements) + " statements, " + std::to_string(r.rows) + " rows): ";
    if (!r.compared)
        text += "not compared, the archive holds no fingerprints\n";
    else if (r.differences)
        text += std::to_string(r.differences) + " tables or objects DIFFER from the backup\n";
    else
        text += "every table and object equals the backup\n";
    return text;
}

void TProgressLine::Show(const TRestoreProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (p.phase != phase_) {
        phase_ = p.phase;
        phase_start_ = now;
    } else if (now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    static const char* const kPhases[] = {"checking", "restoring", "comparing", "dropping"};
    const double share =
        p.packed_total ? static_cast<double>(p.packed_done) / static_cast<double>(p.packed_total)
                       : 0;
    const double elapsed = std::chrono::duration<double>(now - phase_start_).count();
    std::string text = kPhases[p.phase];
    if (p.phase <= TRestoreProgress::kRestoring) {
        char pct[16];
        std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(share * 100));
        text += pct;
    }
    if (!p.table.empty()) text += " `" + p.table.substr(0, 40) + "`";
    if (p.phase == TRestoreProgress::kRestoring) text += ", " + std::to_string(p.rows) + " rows";
    text += ", " + text::ClockText(elapsed) + " elapsed";
    if (p.phase <= TRestoreProgress::kRestoring && share > 0.02)
        text += ", " + text::ClockText(elapsed / share - elapsed) + " left";
    line_.Draw(text);
}

void TProgressLine::Clear() { line_.Clear(); }

}  // namespace restore
