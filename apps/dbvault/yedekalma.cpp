#include "apps/dbvault/yedekalma.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <thread>

#include "backup/cloud_hooks.h"
#include "backup/run_settings.h"
#include "base/scope_guard.h"

using namespace backup;

const char* const Tyedekalmaf::kConfirmStop =
    "Yedekleme durdurulsun mu?\rBu yedeklemenin dosyaları silinir, önceki yedekler olduğu gibi "
    "kalır.";

namespace {

// The form's client area, and the row a run adds under it.
constexpr int kFormWidth = 260;
constexpr int kFormHeight = 176;
constexpr int kProgressRowHeight = 90;

// The small pictures of the two buttons, drawn here so the program carries
// no image files.
QIcon SaveIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 100, 0), 1));
    p.setBrush(QColor(40, 160, 60));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    p.setBrush(QColor(235, 245, 235));
    p.drawRect(QRectF(4.5, 2.5, 7, 5));
    p.setBrush(QColor(20, 60, 20));
    p.drawRect(QRectF(5.5, 9.5, 5, 4));
    return QIcon(pm);
}

QIcon StopIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 10, 10), 1));
    p.setBrush(QColor(200, 30, 30));
    p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
    return QIcon(pm);
}

QIcon CloseIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(190, 20, 20), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
    return QIcon(pm);
}

QFont HeadingFont() {
    // Where Palatino Linotype is not installed, its metric clones keep the
    // heading close to the width the form was laid out for.
    QFont::insertSubstitutions("Palatino Linotype",
                               {"Palatino", "P052", "TeX Gyre Pagella", "URW Palladio L"});
    QFont f("Palatino Linotype");
    f.setPixelSize(16);
    f.setBold(true);
    f.setItalic(true);
    return f;
}

void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

TScreenInfo ScreenOf(const QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    TScreenInfo info;
    if (s) {
        info.Width = s->geometry().width();
        info.Height = s->geometry().height();
        info.PixelsPerInch = qRound(s->logicalDotsPerInch());
    }
    return info;
}

}  // namespace

Tyedekalmaf::Tyedekalmaf(std::string placementIni, QWidget* parent)
    : QDialog(parent),
      messages_(this),
      run_(std::make_unique<TBackupRun>(messages_)),
      FormPlacement1(std::move(placementIni), "Tyedekalmaf") {
    InstallCloud(*run_);
    setObjectName("yedekalmaf");
    setWindowTitle("Yedekleme");
    // Fixed dialog border, a title but no buttons in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kFormWidth, kFormHeight);
    QFont formFont("MS Sans Serif");
    formFont.setPixelSize(11);
    setFont(formFont);
    move(418, 158);

    // Under the button in the stacking order: the registration request is
    // made without a visible page.
    webb = new QWidget(this);
    webb->setObjectName("webb");
    webb->setGeometry(56, 128, 65, 30);

    Label1 = new QLabel("Yedeklenecek Veritabanı", this);
    Label1->setObjectName("Label1");
    Label1->setFont(HeadingFont());
    // A wider stand-in font must not cut the heading off.
    Label1->setGeometry(16, 16, std::max(171, Label1->sizeHint().width()), 21);
    SetTextColour(Label1, Qt::blue);

    dblbl = new QLabel("---", this);
    dblbl->setObjectName("dblbl");
    dblbl->setFont(HeadingFont());
    SetTextColour(dblbl, Qt::red);
    SetDatabaseCaption();

    kaydetbtn = new QPushButton(SaveIcon(), "YEDEK AL", this);
    kaydetbtn->setObjectName("kaydetbtn");
    kaydetbtn->setGeometry(16, 128, 137, 33);
    kaydetbtn->setDefault(true);

    iptalbtn = new QPushButton(CloseIcon(), "KAPAT", this);
    iptalbtn->setObjectName("iptalbtn");
    iptalbtn->setGeometry(160, 128, 81, 33);

    uploadbtn = new QPushButton("uploadbtn", this);
    uploadbtn->setObjectName("uploadbtn");
    uploadbtn->setVisible(false);

    // The progress row: under the buttons, the bar under "YEDEK AL" and
    // "DURDUR" under "KAPAT".
    ilerlemepnl = new QWidget(this);
    ilerlemepnl->setObjectName("ilerlemepnl");
    ilerlemepnl->setGeometry(0, kFormHeight - 8, kFormWidth, kProgressRowHeight + 8);
    auto* line = new QFrame(ilerlemepnl);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(16, 0, 225, 2);
    ilerlemelbl = new QLabel(ilerlemepnl);
    ilerlemelbl->setObjectName("ilerlemelbl");
    ilerlemelbl->setGeometry(16, 8, 225, 16);
    ilerlemebar = new QProgressBar(ilerlemepnl);
    ilerlemebar->setObjectName("ilerlemebar");
    ilerlemebar->setGeometry(16, 30, 137, 22);
    ilerlemebar->setRange(0, 100);
    ilerlemebar->setTextVisible(true);
    ilerlemebar->setFormat("%p%");
    durdurbtn = new QPushButton(StopIcon(), "DURDUR", ilerlemepnl);
    durdurbtn->setObjectName("durdurbtn");
    durdurbtn->setGeometry(160, 26, 81, 30);
    durdurbtn->setAutoDefault(false);
    ayrintilbl = new QLabel(ilerlemepnl);
    ayrintilbl->setObjectName("ayrintilbl");
    ayrintilbl->setGeometry(16, 58, 225, 30);
    ayrintilbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ilerlemepnl->setVisible(false);
    progress_timer_.setInterval(200);
    connect(&progress_timer_, &QTimer::timeout, this, [this] { UpdateProgress(); });

    setTabOrder(kaydetbtn, iptalbtn);
    setTabOrder(iptalbtn, durdurbtn);
    kaydetbtn->setFocus();

    connect(kaydetbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { kaydetbtnClick(); }); });
    connect(iptalbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { iptalbtnClick(); }); });
    connect(uploadbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { uploadbtnClick(); }); });
    connect(durdurbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { durdurbtnClick(); }); });
}

Tyedekalmaf::~Tyedekalmaf() = default;

void Tyedekalmaf::ShowError(const char* text) noexcept {
    try {
        messages_.ShowError(text);
    } catch (...) {
        // Nothing sensible is left to do when even the message box fails.
    }
}

bool Tyedekalmaf::FormCreate() {
    bool goOn = true;
    Guarded([&] {
        // The caption follows the name even when a later step fails.
        ScopeGuard caption([this] { SetDatabaseCaption(); });
        goOn = run_->Start() == TBackupRun::srStarted;
    });
    return goOn;
}

void Tyedekalmaf::SetDatabaseCaption() {
    dblbl->setText(QString::fromStdString(run_->DatabaseLabel()));
    dblbl->adjustSize();
    dblbl->setGeometry(16, 40, dblbl->width(), 21);
}

void Tyedekalmaf::kaydetbtnClick() {
    if (run_going_ || run_->Running()) return;  // a press while a run goes
    // saklama.ini as it is now: which old archives go, where archives go.  A
    // file that cannot be used stops the press with its message.
    ApplyRunSettings(LoadRunSettings(), *run_);
    // "KAPAT" pressed during the run closes the window once the run is over.
    ScopeGuard closeWhenDone([this] {
        if (close_requested_) {
            close_requested_ = false;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    });

    run_going_ = true;
    run_->Stop.Reset();
    run_->Progress.Begin();
    kaydetbtn->setEnabled(false);
    ShowProgressRow(true);
    ScopeGuard endOfRun([this] {
        progress_timer_.stop();
        ShowProgressRow(false);
        kaydetbtn->setEnabled(true);
        kaydetbtn->setFocus();
        run_going_ = false;
    });

    // The run goes on its own thread; this one keeps the window alive
    // (repaints, the progress row, "DURDUR") until the run has ended.  The
    // run's messages come back here through TQtMessages.
    std::exception_ptr error;
    QEventLoop loop;
    std::thread worker([&]() noexcept {
        try {
            run_->Backup();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const EBackupStopped& stopped) {
        messages_.ShowMessage(stopped.what());
    }
}

void Tyedekalmaf::iptalbtnClick() {
    if (run_going_) {
        // Closing in the middle of a run would pull the window from under
        // it: once the user agrees to stop, the close happens when the run
        // has returned.  With the archive in place there is nothing left to
        // stop: the window closes after the report.
        if (run_->Progress.Snapshot().phase >= rpSettings || AskStop()) close_requested_ = true;
        return;
    }
    close();
}

void Tyedekalmaf::durdurbtnClick() { AskStop(); }

bool Tyedekalmaf::AskStop() {
    if (!run_going_ || asking_stop_) return false;
    if (run_->Stop.Requested()) return true;
    asking_stop_ = true;
    ScopeGuard asked([this] { asking_stop_ = false; });
    QMessageBox box(QMessageBox::Question, MessageTitle(),
                    QString::fromStdString(DisplayText(kConfirmStop)), QMessageBox::NoButton, this);
    box.setObjectName("confirmStop");
    QPushButton* yes = box.addButton("&Evet", QMessageBox::YesRole);
    QPushButton* no = box.addButton("&Hayır", QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() != yes || !run_going_) return false;
    run_->Stop.Request();
    UpdateProgress();
    return true;
}

void Tyedekalmaf::ShowProgressRow(bool shown) {
    if (shown) {
        UpdateProgress();
        setFixedSize(kFormWidth, kFormHeight + kProgressRowHeight);
        ilerlemepnl->setVisible(true);
        progress_timer_.start();
    } else {
        ilerlemepnl->setVisible(false);
        setFixedSize(kFormWidth, kFormHeight);
    }
}

void Tyedekalmaf::UpdateProgress() {
    const TProgressSnapshot s = run_->Progress.Snapshot();
    const bool stopping = run_->Stop.Requested();
    ilerlemelbl->setText(QString::fromStdString(stopping ? "Durduruluyor..." : ProgressCaption(s)));
    // Whole percents, cut rather than rounded: 100 % only when it is done.
    ilerlemebar->setValue(static_cast<int>(s.fraction * 100));
    ayrintilbl->setText(QString::fromStdString(ProgressDetails(s)));
    // Once the archive is in place a stop no longer undoes the run.
    durdurbtn->setEnabled(!stopping &&
                          (s.phase == rpIdle || s.phase == rpDump || s.phase == rpArchive));
}

void Tyedekalmaf::uploadbtnClick() { run_->Upload(); }

void Tyedekalmaf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // During a run Esc is "DURDUR", otherwise "KAPAT".
        (run_going_ ? durdurbtn : iptalbtn)->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Tyedekalmaf::reject() {
    // Esc and the window manager's close request end up here: both close
    // the program the way "KAPAT" does, and ask first during a run.
    if (run_going_) {
        Guarded([this] { iptalbtnClick(); });
        return;
    }
    QDialog::reject();
}

void Tyedekalmaf::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!placement_restored_) {
        placement_restored_ = true;
        Guarded([this] { RestorePlacement(); });
    }
}

void Tyedekalmaf::closeEvent(QCloseEvent* event) {
    if (run_going_) {
        event->ignore();
        Guarded([this] { iptalbtnClick(); });
        return;
    }
    Guarded([this] { SavePlacement(); });
    QDialog::closeEvent(event);
}

void Tyedekalmaf::RestorePlacement() {
    if (auto pos = FormPlacement1.Restore(ScreenOf(this))) move(pos->X, pos->Y);
}

void Tyedekalmaf::SavePlacement() {
    QRect frame = frameGeometry();
    TWindowPlacement p;
    p.Left = frame.x();
    p.Top = frame.y();
    p.Right = frame.x() + frame.width();
    p.Bottom = frame.y() + frame.height();
    p.ShowCmd = isMinimized() ? scMinimized : isMaximized() ? scMaximized : scNormal;
    // The form is saved as the program ends, which destroys it.
    FormPlacement1.Save(p, ScreenOf(this), true);
}
