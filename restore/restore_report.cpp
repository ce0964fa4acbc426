/*
 * Turns a restore's progress and result into the text an operator reads. While the restore runs,
 * Show redraws one terminal line, keeping between calls the phase shown, when it began and when a
 * line was last drawn. ReportText keeps nothing and builds the closing report from the finished
 * result.
 */
#include "restore/restore_report.h"

#include <cstdio>

namespace restore {

std::string ReportText(const TRestoreResult& r, bool drill) {
    std::string text;
    for (const std::string& line : r.comparison) text += "  " + line + "\n";
    for (const std::string& note : r.notes) text += note + "\n";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f sn", r.seconds);
    text += drill ? "deneme: geçici `" + r.database +
                        "` veritabanına geri yüklendi, karşılaştırıldı ve silindi, süre: " + seconds
                  : "`" + r.database + "` veritabanına geri yüklendi, süre: " + seconds;
    text += " (" + std::to_string(r.statements) + " ifade, " + std::to_string(r.rows) + " satır): ";
    // Tested before the differences: their count is 0 as well when nothing was compared, and would
    // read as equal.
    if (!r.compared)
        text += "karşılaştırılmadı, arşivde parmak izi yok\n";
    else if (r.differences)
        text += std::to_string(r.differences) + " tablo ya da nesne yedekten FARKLI\n";
    else
        text += "her tablo ve nesne yedekle aynı\n";
    return text;
}

void TProgressLine::Show(const TRestoreProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    // A new phase is drawn at once, past the 200 ms limit, and restarts the clock because
    // packed_done counts within one phase.
    if (p.phase != phase_) {
        phase_ = p.phase;
        phase_start_ = now;
    } else if (now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    // Indexed by Phase, so the order must follow that enum.
    static const char* const kPhases[] = {"denetleniyor", "geri yükleniyor", "karşılaştırılıyor",
                                          "siliniyor"};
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
    if (p.phase == TRestoreProgress::kRestoring) text += ", " + std::to_string(p.rows) + " satır";
    text += ", geçen " + text::ClockText(elapsed);
    // Assumes an even pace: 30 s at a share of 0.25 gives 30 / 0.25 - 30 = 90 s left. The first 2%
    // give no estimate, which also keeps the division from zero.
    if (p.phase <= TRestoreProgress::kRestoring && share > 0.02)
        text += ", kalan " + text::ClockText(elapsed / share - elapsed);
    line_.Draw(text);
}

void TProgressLine::Clear() { line_.Clear(); }

}  // namespace restore
