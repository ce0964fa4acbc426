// The window offscreen: its controls and settings, Enter and Esc, start-up
// failures and the placement file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "apps/dbvault/yedekalma.h"
#include "mysql/mysql.h"
#include "tests/support/backup_fixture.h"
#include "tests/support/test_mysql.h"

namespace {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setApplicationName("dbvault");
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "form_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Answers every message box that opens (OK, or its default button) and
// records its text.
class DialogAnswerer {
  public:
    DialogAnswerer() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts.push_back(box->text().toStdString());
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    std::vector<std::string> texts;

  private:
    QTimer timer_;
};

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dbvtest::ServerAvailable()) GTEST_SKIP() << "no MariaDB configured";
        db = std::make_unique<dbvtest::ScratchDatabase>("fm");
        db->Exec(
            "SET NAMES utf8mb4; ALTER DATABASE CHARACTER SET latin5; CREATE TABLE t (id INT "
            "PRIMARY KEY, ad VARCHAR(20));"
            "INSERT INTO t VALUES (1, 'Işık');"
            "CREATE TABLE ayarlar (bulutyedekleme SMALLINT, levhano VARCHAR(100));"
            "INSERT INTO ayarlar VALUES (0, '34');");
    }
    std::unique_ptr<Tyedekalmaf> MakeForm() {
        cwd = std::make_unique<backuptest::TCurrentDir>(dir.path());
        auto form = std::make_unique<Tyedekalmaf>(dir / "config/dbvault.INI");
        form->Run().OutputDir = dir.path().string() + "/";
        return form;
    }
    std::unique_ptr<dbvtest::ScratchDatabase> db;
    dbvtest::TempDir dir;
    std::unique_ptr<backuptest::TCurrentDir> cwd;
};

TEST_F(FormTest, ControlsCarryTheirCaptionsPositionsAndFonts) {
    backuptest::WriteConfig(dir.path(), db->name());
    auto form = MakeForm();
    DialogAnswerer answers;
    ASSERT_TRUE(form->FormCreate());
    EXPECT_TRUE(answers.texts.empty());

    EXPECT_EQ(form->objectName(), "yedekalmaf");
    EXPECT_EQ(form->windowTitle(), "Yedekleme");
    EXPECT_EQ(form->minimumSize(), QSize(260, 176));
    EXPECT_EQ(form->maximumSize(), QSize(260, 176));
    const auto flags = form->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(form->font().pixelSize(), 11);

    EXPECT_EQ(form->Label1->text(), "Yedeklenecek Veritabanı");
    EXPECT_EQ(form->Label1->pos(), QPoint(16, 16));
    EXPECT_EQ(form->Label1->height(), 21);
    EXPECT_GE(form->Label1->width(), 171);
    EXPECT_GE(form->Label1->width(), form->Label1->sizeHint().width()) << "heading not cut off";
    for (QLabel* label : {form->Label1, form->dblbl}) {
        EXPECT_EQ(label->font().family(), "Palatino Linotype");
        EXPECT_EQ(label->font().pixelSize(), 16);
        EXPECT_TRUE(label->font().bold());
        EXPECT_TRUE(label->font().italic());
        EXPECT_FALSE(label->autoFillBackground());
    }
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(form->dblbl->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form->dblbl->text().toStdString(), db->name());
    EXPECT_EQ(form->dblbl->pos(), QPoint(16, 40));
    EXPECT_EQ(form->dblbl->height(), 21);

    EXPECT_EQ(form->kaydetbtn->text(), "YEDEK AL");
    EXPECT_EQ(form->kaydetbtn->geometry(), QRect(16, 128, 137, 33));
    EXPECT_TRUE(form->kaydetbtn->isDefault());
    EXPECT_FALSE(form->kaydetbtn->icon().isNull());
    EXPECT_EQ(form->iptalbtn->text(), "KAPAT");
    EXPECT_EQ(form->iptalbtn->geometry(), QRect(160, 128, 81, 33));
    EXPECT_FALSE(form->iptalbtn->icon().isNull());
    EXPECT_EQ(form->kaydetbtn->nextInFocusChain(), form->iptalbtn);
    EXPECT_EQ(form->webb->geometry(), QRect(56, 128, 65, 30));
    EXPECT_EQ(form->uploadbtn->text(), "uploadbtn");
    form->show();
    EXPECT_TRUE(form->webb->isVisible());
    EXPECT_FALSE(form->uploadbtn->isVisible());
    EXPECT_EQ(form->childAt(60, 140), form->kaydetbtn) << "the button is not covered";
}

TEST_F(FormTest, EnterRunsTheBackupAndEscClosesAndSavesThePlacement) {
    backuptest::WriteConfig(dir.path(), db->name());
    auto form = MakeForm();
    DialogAnswerer answers;
    ASSERT_TRUE(form->FormCreate());
    form->show();
    QApplication::setActiveWindow(form.get());
    form->kaydetbtn->setFocus();
    QTest::keyClick(form.get(), Qt::Key_Return);
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(backuptest::WithoutRunFigures(answers.texts[0], form->Run().LastArchivePath(), '\n'),
              "Dosyaya başarıyla kaydedildi...\n" + form->Run().LastArchivePath() + "\n");
    EXPECT_TRUE(std::filesystem::exists(form->Run().LastArchivePath()));

    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    const std::string ini = dbvtest::ReadFile(dir / "config/dbvault.INI");
    EXPECT_NE(ini.find("[Tyedekalmaf]"), std::string::npos);
    EXPECT_NE(ini.find("NormPos="), std::string::npos);
    EXPECT_NE(ini.find("Visible=1"), std::string::npos);
}

TEST_F(FormTest, ErrorOfARunIsShownAndTheWindowStays) {
    db->Exec("DROP TABLE ayarlar");
    backuptest::WriteConfig(dir.path(), db->name());
    auto form = MakeForm();
    DialogAnswerer answers;
    ASSERT_TRUE(form->FormCreate());
    form->show();
    form->kaydetbtn->click();
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_NE(answers.texts[0].find("ayarlar"), std::string::npos) << answers.texts[0];
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Run().Running());
}

TEST_F(FormTest, SaklamaIniAppliesToThePressAsToDbvaultRun) {
    backuptest::WriteConfig(dir.path(), db->name());
    std::filesystem::create_directory(dir / "arsiv");
    const std::string old = db->name() + "-yedek-2020-01-01-05.zip";
    dbvtest::WriteFile(dir / ("arsiv/" + old), "old");
    auto form = MakeForm();
    DialogAnswerer answers;
    ASSERT_TRUE(form->FormCreate());
    form->show();

    // Unusable: the press ends with the file's message, nothing is run.
    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=1\noutput_dir=yok\n");
    form->kaydetbtn->click();
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_NE(answers.texts[0].find("arşiv klasörü \"yok\" kullanılamıyor"), std::string::npos)
        << answers.texts[0];
    EXPECT_EQ(form->Run().LastArchivePath(), "");

    dbvtest::WriteFile(dir / "saklama.ini", "[saklama]\nsaatlik=1\noutput_dir=arsiv\n");
    form->kaydetbtn->click();
    ASSERT_EQ(answers.texts.size(), 2u);
    const std::string made = form->Run().LastArchivePath();
    EXPECT_EQ(made.substr(0, made.rfind('/')), (dir / "arsiv"));
    EXPECT_NE(answers.texts[1].find("Silinen eski yedek: " + old), std::string::npos)
        << answers.texts[1];
    EXPECT_EQ(backuptest::FilesIn(dir / "arsiv"),
              std::vector<std::string>{made.substr(made.rfind('/') + 1)});
}

TEST_F(FormTest, MissingLoginFileEndsBeforeAnyWindowOrPlacement) {
    auto form = MakeForm();
    DialogAnswerer answers;
    EXPECT_FALSE(form->FormCreate());
    EXPECT_EQ(answers.texts, std::vector<std::string>{"MySQL Login dosyası yok!"});
    form.reset();
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

TEST_F(FormTest, MissingDatabaseFileShowsTheErrorAndTheForm) {
    backuptest::WriteLoginFile(dir.path(), dbvtest::Server().password);
    auto form = MakeForm();
    DialogAnswerer answers;
    ASSERT_TRUE(form->FormCreate());
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0],
              "Cannot open file \"" + (dir / "yedekleme.ini") + "\". No such file or directory");
    EXPECT_EQ(form->dblbl->text(), "---");
}

TEST_F(FormTest, SavedPlacementIsRestoredWhenShown) {
    backuptest::WriteConfig(dir.path(), db->name());
    auto form = MakeForm();
    DialogAnswerer answers;
    ASSERT_TRUE(form->FormCreate());
    QScreen* screen = QGuiApplication::primaryScreen();
    const std::string size = "(" + std::to_string(screen->geometry().width()) + "x" +
                             std::to_string(screen->geometry().height()) + ")";
    std::filesystem::create_directories(dir / "config");
    dbvtest::WriteFile(
        dir / "config/dbvault.INI",
        "[Tyedekalmaf]\nPixelsPerInch=" + std::to_string(qRound(screen->logicalDotsPerInch())) +
            "\nNormPos" + size + "=100,120,360,296\n");
    form->show();
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(100, 120));
}

TEST_F(FormTest, StopAndCloseDuringARunAskFirstThenEndTheRunAndTheWindow) {
    backuptest::WriteConfig(dir.path(), db->name());
    auto form = MakeForm();
    ASSERT_TRUE(form->FormCreate());
    form->show();
    // The run waits in the server for this table until it is stopped.
    TMySqlConnection locker;
    dbvtest::UseTestServer(locker, db->name());
    locker.Open();
    locker.Execute("LOCK TABLES t WRITE");
    const auto before = backuptest::FilesIn(dir.path());

    // What the user does, step by step, while the run goes; each step waits
    // for what the window shows.
    std::vector<std::string> seen;
    int step = 0;
    bool rowWhileRunning = false;
    auto press = [&](auto f) { QMetaObject::invokeMethod(form.get(), f, Qt::QueuedConnection); };
    auto clickButton = [&](QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) b->click();
    };
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (step == 0 && !box && form->RunGoing() &&
            dbvtest::Sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE "
                         "'%metadata lock%' AND DB = '" +
                         db->name() + "'") == "1\n") {
            rowWhileRunning = form->ilerlemepnl->isVisible() && form->height() == 266 &&
                              form->durdurbtn->isEnabled();
            step = 1;
            press([&] { QTest::keyClick(form.get(), Qt::Key_Escape); });  // Esc is DURDUR
        } else if (step == 1 && box) {
            seen.push_back("asked: " + box->text().toStdString());
            step = 2;
            clickButton(box, "&Hayır");
        } else if (step == 2 && !box) {
            seen.push_back(form->RunGoing() && !form->Run().Stop.Requested() ? "still running"
                                                                             : "stopped early");
            step = 3;
            press([&] { form->iptalbtn->click(); });  // KAPAT asks the same
        } else if (step == 3 && box) {
            seen.push_back("asked: " + box->text().toStdString());
            step = 4;
            clickButton(box, "&Evet");
        } else if (step == 4 && box) {
            seen.push_back("told: " + box->text().toStdString());
            step = 5;
            box->done(QMessageBox::Ok);
        }
    });
    user.start();
    form->kaydetbtn->click();
    user.stop();
    locker.Close();

    const std::string question =
        "asked: Yedekleme durdurulsun mu?\nBu yedeklemenin dosyaları silinir, önceki yedekler "
        "olduğu gibi kalır.";
    EXPECT_EQ(seen, (std::vector<std::string>{question, "still running", question,
                                              "told: Yedekleme durduruldu."}));
    EXPECT_TRUE(rowWhileRunning) << "no progress row with DURDUR during the run";
    EXPECT_FALSE(form->ilerlemepnl->isVisible());
    EXPECT_EQ(form->height(), 176);
    EXPECT_EQ(backuptest::FilesIn(dir.path()), before);
    // "KAPAT" was agreed to: the window closes once the run has ended.
    const auto closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form->isVisible() && std::chrono::steady_clock::now() < closeBy) QTest::qWait(20);
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
