// Tyedekalmaf, the one window of dbvault: the database to back up, "YEDEK AL"
// and "KAPAT".  A thin shell over TBackupRun; every handler is entered through
// Guarded(), so an error is shown in a message box and the program goes on.
#pragma once

#include <QDialog>
#include <exception>
#include <memory>

#include "backup/backup_run.h"
#include "backup/form_placement.h"
#include "backup/qt_messages.h"

class QLabel;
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
};
