#include "backup/yedekalma.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "backup/cloud_hooks.h"
#include "platform/scope_guard.h"

using namespace backup;

namespace {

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
    setFixedSize(260, 176);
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

    setTabOrder(kaydetbtn, iptalbtn);
    kaydetbtn->setFocus();

    connect(kaydetbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { kaydetbtnClick(); }); });
    connect(iptalbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { iptalbtnClick(); }); });
    connect(uploadbtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { uploadbtnClick(); }); });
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
    if (run_->Running()) return;  // a press while the run processes messages
    // "KAPAT" pressed during the run closes the window once the run is over.
    ScopeGuard closeWhenDone([this] {
        if (close_requested_) {
            close_requested_ = false;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    });
    run_->Backup();
}

void Tyedekalmaf::iptalbtnClick() {
    if (run_->Running()) {
        // Closing in the middle of a run would pull the window from under
        // it: the close happens when the run has returned.
        close_requested_ = true;
        return;
    }
    close();
}

void Tyedekalmaf::uploadbtnClick() { run_->Upload(); }

void Tyedekalmaf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        iptalbtn->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Tyedekalmaf::reject() {
    // Esc and the window manager's close request end up here: both close
    // the program the way "KAPAT" does.
    if (run_->Running()) {
        close_requested_ = true;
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
    if (run_->Running()) {
        close_requested_ = true;
        event->ignore();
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
