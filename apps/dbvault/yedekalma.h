// Tyedekalmaf, the one window of dbvault: the database to back up, "YEDEK AL"
// and "KAPAT".  A thin shell over TBackupRun; every handler is entered through
// Guarded(), so an error is shown in a message box and the program goes on.
//
// A run goes on a thread of its own while the window thread keeps the window
// alive: it grows by a progress row (what is being read, a bar, rows and
// size written, elapsed and remaining time) with "DURDUR".  "DURDUR", Esc,
// "KAPAT" and the window manager's close all ask whether to stop the run;
// after "KAPAT" the window closes once the run has ended.
#pragma once

#include <QDialog>
#include <QTimer>
#include <exception>
#include <memory>

#include "apps/dbvault/form_placement.h"
#include "apps/dbvault/qt_messages.h"
#include "backup/backup_run.h"

class QLabel;
class QProgressBar;
class QPushButton;

class Tyedekalmaf : public QDialog {
    Q_OBJECT
  public:
    // `placementIni`: the placement file (default: dbvault.INI in the
    // configuration folder).
    explicit Tyedekalmaf(std::string placementIni = backup::TFormPlacement::DefaultIniPath(),
                         QWidget* parent = nullptr);
    ~Tyedekalmaf() override;

    // The start-up steps.  False when the program must end at once (no
    // ip.txt); a later step's error has been shown and the form is usable.
    bool FormCreate();

    backup::TBackupRun& Run() { return *run_; }

    // Visible controls.
    QLabel* Label1 = nullptr;
    QLabel* dblbl = nullptr;
    QPushButton* kaydetbtn = nullptr;
    QPushButton* iptalbtn = nullptr;
    QWidget* webb = nullptr;
    // Hidden: pressed in code only.
    QPushButton* uploadbtn = nullptr;
    // The progress row, shown while a run is going.
    QWidget* ilerlemepnl = nullptr;
    QLabel* ilerlemelbl = nullptr;  // what the run is doing
    QProgressBar* ilerlemebar = nullptr;
    QLabel* ayrintilbl = nullptr;  // rows, size, elapsed and remaining time
    QPushButton* durdurbtn = nullptr;

    // True from the press of "YEDEK AL" until the run's thread has ended.
    bool RunGoing() const { return run_going_; }
    // The question before a run is stopped.
    static const char* const kConfirmStop;

    // Runs `f`; an exception is shown as a message box instead of reaching Qt.
    template <class F>
    void Guarded(F&& f) noexcept {
        try {
            f();
        } catch (const std::exception& e) {
            ShowError(e.what());
        } catch (...) {
            ShowError("Beklenmeyen bir hata oluştu.");
        }
    }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

  private:
    void kaydetbtnClick();
    void iptalbtnClick();
    void durdurbtnClick();
    // Asks whether to stop the run and, when so, requests the stop.  True
    // when the stop was requested.
    bool AskStop();
    void ShowProgressRow(bool shown);
    void UpdateProgress();
    void uploadbtnClick();
    void SetDatabaseCaption();
    void RestorePlacement();
    void SavePlacement();
    void ShowError(const char* text) noexcept;

    backup::TQtMessages messages_;
    std::unique_ptr<backup::TBackupRun> run_;
    backup::TFormPlacement FormPlacement1;
    bool placement_restored_ = false;
    bool close_requested_ = false;
    bool run_going_ = false;
    bool asking_stop_ = false;
    QTimer progress_timer_;
};
