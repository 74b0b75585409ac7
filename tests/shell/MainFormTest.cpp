// The window under Qt's offscreen platform: controls, start-up into the window, timers, the
// error box and the clean-up at the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "shell/MainForm.h"
#include "tests/tags/FakeTagAccess.h"

using namespace shell;

namespace {

// The error boxes the window has open now: the real ones, never pressed by the tests unless a
// test says so.
QList<QMessageBox*> openBoxes(const QWidget& form) {
    QList<QMessageBox*> open;
    for (QMessageBox* box : form.findChildren<QMessageBox*>()) {
        if (box->isVisible())
            open << box;
    }
    return open;
}

QStringList openBoxTexts(const QWidget& form) {
    QStringList texts;
    for (const QMessageBox* box : openBoxes(form)) texts << box->text();
    return texts;
}

// Ends a message loop that would otherwise run for ever, with the code 99; gone with its scope,
// so that it cannot end a later test's loop.
class Watchdog {
  public:
    explicit Watchdog(int ms) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        timer_.start(ms);
    }

  private:
    QTimer timer_;
};

void runEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class MainFormTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The mail server of every test is one that refuses at once: nothing listens on 127.0.0.2:110.
    void writeIni(const QString& text) {
        QFile f(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QStringEncoder encode("windows-1251");
        f.write(encode(text + QStringLiteral("\n[pop3]\nAddress=127.0.0.2\n")));
    }

    std::unique_ptr<TMainForm> makeForm(tags::TagAccess* library, int bias = -180) {
        if (!QFileInfo::exists(dir.filePath("Brisklane.ini"))) {
            writeIni(QString());
        }
        TMainForm::Environment env;
        env.library = library;
        env.programDir = dir.path();
        env.errors = &presenter;
        env.clock = &clock;
        env.standardBias = [bias] { return bias; };
        return std::make_unique<TMainForm>(log, env);
    }

    template <class T>
    static T* child(const QWidget& form, const char* name) {
        T* widget = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir dir;
    spool::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    EventLog log{clock};
    MessageBoxPresenter presenter;
    FakeTagAccess station;
};

TEST_F(MainFormTest, ControlsHaveTheirNamesPlacesAndInitialTexts) {
    auto form = makeForm(nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("MainForm"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Простой почтовый клиент"));
    EXPECT_EQ(form->size(), QSize(590, 420));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);

    const struct {
        const char* name;
        QRect place;
        const char* text;
    } edits[] = {
        {"Edit1", {0, 3, 41, 21}, "POP3"},
        {"Edit2", {184, 3, 41, 21}, "SMTP"},
        {"Edit_POP3", {0, 27, 153, 21}, "Edit_POP3"},
        {"Edit_POP3_Port", {0, 51, 153, 21}, "Edit_POP3_Port"},
        {"Edit_SMTP", {184, 27, 153, 21}, "Edit_SMTP"},
        {"Edit_SMTP_Port", {184, 51, 153, 21}, "Edit_SMTP_Port"},
        {"Edit_UserLogin", {0, 81, 153, 21}, "Edit_UserLogin"},
        {"Edit_UserServer", {152, 81, 185, 21}, "Edit_UserServer"},
        {"Edit_Password", {0, 105, 337, 21}, "Edit_Password"},
        {"Edit_From_Name", {0, 135, 337, 21}, "Edit_From_Name"},
        {"Edit_Subject", {0, 159, 337, 21}, "Edit_Subject"},
    };
    for (const auto& row : edits) {
        auto* edit = child<QLineEdit>(*form, row.name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->geometry(), row.place) << row.name;
        EXPECT_EQ(edit->text(), QString::fromLatin1(row.text)) << row.name;
        EXPECT_TRUE(edit->isReadOnly()) << row.name;
    }
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_Password")->echoMode(), QLineEdit::Password);

    auto* memo = child<QPlainTextEdit>(*form, "Memo");
    EXPECT_EQ(memo->geometry(), QRect(0, 184, 337, 73));
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->layoutDirection(), Qt::RightToLeft);
    auto* log = child<QPlainTextEdit>(*form, "DeBUG_Memo");
    EXPECT_EQ(log->geometry(), QRect(0, 285, 590, 135));
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->maximumBlockCount(), 10000);

    auto* label = child<QLabel>(*form, "Label1");
    EXPECT_EQ(label->pos(), QPoint(346, 5));
    EXPECT_GE(label->width(), 136) << "wide enough for its caption";
    EXPECT_EQ(label->text(), QStringLiteral("Контролируемые теги:"));
    EXPECT_TRUE(label->font().bold());
    auto* tz = child<QLabel>(*form, "Label_TZ");
    EXPECT_EQ(tz->geometry(), QRect(274, 5, 55, 13));
    EXPECT_TRUE(tz->font().bold());

    auto* grid = child<QTableWidget>(*form, "StringGrid");
    EXPECT_EQ(grid->geometry(), QRect(344, 24, 233, 233));
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->columnWidth(0), 91);
    EXPECT_EQ(grid->columnWidth(1), 22);
    EXPECT_EQ(grid->columnWidth(2), 94);
    EXPECT_EQ(grid->rowCount(), 4) << "a heading row without texts and four empty rows";
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QString());
    EXPECT_TRUE(grid->horizontalHeader()->font().bold());
    EXPECT_EQ(grid->horizontalHeader()->defaultAlignment(), Qt::AlignCenter);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}

TEST_F(MainFormTest, StartFillsSettingsTagsTimeZoneAndArmsTimersInOrder) {
    writeIni(
        QStringLiteral("[pop3]\nAddress=127.0.0.3\n[Password]\nValue=hunter22\n[CheckTime]\nValue=1\n"
                       "[TAGS]\nCount=2\nTag_1=Pump1_Fault\nMessage_1=17\nTag_2=Очень_длинное_имя_тега\n"));
    station.values[QStringLiteral("Pump1_Fault")] = 5;
    auto form = makeForm(&station, -180);
    form->start();

    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_POP3")->text(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_POP3_Port")->text(), QStringLiteral("110"));
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_SMTP_Port")->text(), QStringLiteral("25"));
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_Password")->text(), QStringLiteral("hunter22"));
    EXPECT_NE(child<QLineEdit>(*form, "Edit_Password")->displayText(), QStringLiteral("hunter22"));
    auto* grid = child<QTableWidget>(*form, "StringGrid");
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), QStringLiteral("№ сообщения"));
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Pump1_Fault"));
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("5"));
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("17"));
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("1"));
    EXPECT_EQ(child<QLabel>(*form, "Label_TZ")->text(), QStringLiteral(" GMT(+03:00) "));
    EXPECT_FALSE(child<QLabel>(*form, "Label_TZ")->isVisible());
    EXPECT_EQ(form->TimeZoneBias(), -180);

    EXPECT_EQ(form->IdPOP3().host, QStringLiteral("127.0.0.3"));
    EXPECT_EQ(form->IdPOP3().port, 110);
    EXPECT_EQ(form->IdSMTP().port, 25);
    EXPECT_EQ(form->IdSMTP().user, QStringLiteral("User"));
    EXPECT_EQ(form->IdSMTP().password, QStringLiteral("hunter22"));

    EXPECT_EQ(form->timerArmingOrder(),
              (QStringList{QStringLiteral("Timer_POP3"), QStringLiteral("Timer_SMTP"),
                           QStringLiteral("Timer_Report"), QStringLiteral("Timer_Tag")}));
    for (PeriodicTimer* t : {form->Timer_POP3(), form->Timer_SMTP(), form->Timer_Report()}) {
        EXPECT_EQ(t->interval(), 60000) << t->objectName().toStdString();
        EXPECT_TRUE(t->isFiring()) << t->objectName().toStdString();
    }
    EXPECT_EQ(form->Timer_Tag()->interval(), 2000);
    EXPECT_TRUE(form->Timer_Tag()->isFiring());

    const QString logText = child<QPlainTextEdit>(*form, "DeBUG_Memo")->toPlainText();
    // The first mailbox fetch runs before the timers are armed; nothing listens there.
    EXPECT_EQ(logText, QStringLiteral("27.03.2011 14:05:09: Запуск приложения\n"
                                      "27.03.2011 14:05:09: WinCC Проект - CC_Test_11_03_27\n"
                                      "27.03.2011 14:05:09: Подключение к почтовому серверу...\n"
                                      "27.03.2011 14:05:09: Нет связи c почтовым сервером\n"
                                      "27.03.2011 14:05:09: Причина: сервер 127.0.0.3:110 не принимает "
                                      "соединения (Connection refused)"));
    EXPECT_TRUE(openBoxes(*form).isEmpty());

    // A look at the real window, for the people who check it by eye; not compared by the test.
    const QByteArray shots = qgetenv("BL_BUILD_DIR");
    if (!shots.isEmpty()) {
        form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/tests/mainform.png"));
    }
}

TEST_F(MainFormTest, CheckTimeThatGivesNoUsablePeriodNeverFires) {
    // 0 (also the library-missing state), negative, and a product beyond 32 bits.
    for (const char* minutes : {"0", "-1", "40000"}) {
        SCOPED_TRACE(minutes);
        writeIni(QStringLiteral("[CheckTime]\nValue=%1\n").arg(QLatin1String(minutes)));
        auto form = makeForm(&station);
        form->start();
        int fired = 0;
        for (PeriodicTimer* t : {form->Timer_POP3(), form->Timer_SMTP(), form->Timer_Report()}) {
            QObject::connect(t, &PeriodicTimer::timeout, [&fired] { ++fired; });
            EXPECT_TRUE(t->isEnabled());
            EXPECT_FALSE(t->isFiring());
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(fired, 0);
        EXPECT_TRUE(form->Timer_Tag()->isFiring()) << "the tag watch runs whatever the check time";
    }
}

TEST_F(MainFormTest, LibraryMissingWindowKeepsItsInitialTexts) {
    auto form = makeForm(nullptr);
    form->start();
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_SMTP")->text(), QStringLiteral("Edit_SMTP"));
    EXPECT_EQ(child<QTableWidget>(*form, "StringGrid")->rowCount(), 4);
    EXPECT_FALSE(form->Timer_POP3()->isFiring());
    EXPECT_TRUE(form->Timer_Tag()->isFiring());
    EXPECT_EQ(form->IdPOP3().port, 0);
}

TEST_F(MainFormTest, AnEscapedErrorOpensTheBoxAndItsHandlerReturnsAtOnce) {
    auto form = makeForm(&station);
    form->show();
    bool returned = false;
    form->guarded([] { throw std::runtime_error("Проект WinCC не найден"); });
    returned = true;  // with a box that waits for OK, offscreen, this line is never reached
    EXPECT_TRUE(returned);
    const QList<QMessageBox*> boxes = openBoxes(*form);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Brisklane"));
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("Проект WinCC не найден."));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(boxes[0]->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(boxes[0]->isModal()) << "the window takes no input while the box is open";
    EXPECT_TRUE(form->errorBoxOpen());
}

TEST_F(MainFormTest, ATimerWhoseHandlerFailedFiresOnWhileItsBoxStaysOpen) {
    auto form = makeForm(&station);
    form->show();
    PeriodicTimer timer(QStringLiteral("Timer_Test"), 20, nullptr);
    int calls = 0;
    QObject::connect(&timer, &PeriodicTimer::timeout, form.get(), [&] {
        form->guarded([&] {
            ++calls;
            throw std::runtime_error("boom");
        });
    });
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    while (calls < 5 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(calls, 5) << "the box of the first failure must not hold the timer";
    EXPECT_TRUE(timer.isFiring());
    EXPECT_EQ(openBoxTexts(*form), QStringList{QStringLiteral("boom.")}) << "one box at a time";
    EXPECT_GE(child<QPlainTextEdit>(*form, "DeBUG_Memo")->toPlainText().count(QStringLiteral(": boom.")), 4)
        << "the failures meanwhile are logged";
}

TEST_F(MainFormTest, AnErrorWhileABoxIsOpenIsLoggedAndOnceItIsClosedTheNextGetsItsOwn) {
    auto form = makeForm(&station);
    form->show();
    form->guarded([] { throw std::runtime_error("first failure"); });
    form->guarded([] { throw 42; });
    EXPECT_EQ(openBoxTexts(*form), QStringList{QStringLiteral("first failure.")});
    const QString logText = child<QPlainTextEdit>(*form, "DeBUG_Memo")->toPlainText();
    EXPECT_TRUE(logText.endsWith(QStringLiteral(": Неизвестная ошибка."))) << qPrintable(logText);

    openBoxes(*form).at(0)->button(QMessageBox::Ok)->click();  // the operator presses OK
    runEventsFor(50);
    EXPECT_FALSE(form->errorBoxOpen());
    form->guarded([] { throw std::runtime_error("third failure"); });
    EXPECT_EQ(openBoxTexts(*form), QStringList{QStringLiteral("third failure.")});
}

TEST_F(MainFormTest, SpoolCreationErrorIsShownAndTheWindowStillOpens) {
    writeIni(QStringLiteral("[SaveDirectory]\nDir=%1/nowhere/deeper\n").arg(dir.path()));
    auto form = makeForm(&station);
    form->start();
    EXPECT_EQ(openBoxTexts(*form),
              QStringList{QStringLiteral("Невозможно создать каталог \"%1/nowhere/deeper/requests\"").arg(dir.path())});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_POP3_Port")->text(), QStringLiteral("Edit_POP3_Port"));
    EXPECT_EQ(child<QTableWidget>(*form, "StringGrid")->item(0, 0)->text(), QStringLiteral("NewTag"));
    EXPECT_TRUE(form->Timer_Report()->isFiring()) << "the values read stay in force";
}

TEST_F(MainFormTest, DestroyDisconnectsOnlyWhenConnected) {
    for (qint32 connectResult : {0, 3}) {
        SCOPED_TRACE(connectResult);
        station.calls.clear();
        station.connectResult = connectResult;
        auto form = makeForm(&station);
        form->start();
        form.reset();
        EXPECT_EQ(station.calls.contains(QStringLiteral("disconnect")), connectResult == 0);
        QCoreApplication::removePostedEvents(nullptr);
    }
}

TEST_F(MainFormTest, TagWatchTickShowsTheValueFilesTheRequestAndEndsAtShutdown) {
    writeIni(QStringLiteral("[TAGS]\nCount=1\nTag_1=Pump1_Fault\nMessage_1=101\n[SaveDirectory]\nExternal=0\n"));
    station.values[QStringLiteral("Pump1_Fault")] = 5;
    auto form = makeForm(&station);
    form->start();
    station.values[QStringLiteral("Pump1_Fault")] = 7;
    form->Timer_TagTimer();
    EXPECT_EQ(child<QTableWidget>(*form, "StringGrid")->item(0, 1)->text(), QStringLiteral("7"));
    EXPECT_TRUE(QFileInfo(dir.filePath("requests/0__Pump1_Fault__2011_03_27__14_05_09/request.txt")).isFile());
    EXPECT_TRUE(child<QPlainTextEdit>(*form, "DeBUG_Memo")->toPlainText().endsWith(": Запрос сформирован"));

    station.status = 1;
    // The shutdown tick inside the running loop, as its timer runs it: the loop ends after it.
    QTimer::singleShot(0, form.get(), [&form] { form->Timer_TagTimer(); });
    Watchdog watchdog(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(form->Timer_Tag()->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("requests/0__Pump1_Fault__2011_03_27__14_05_09")))
        << "the fresh pending request is removed";
    form.reset();
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
}

// The end of the program asked for before the loop runs, with events let through afterwards
// (as the first mailbox fetch does): the loop must still end. 99 is the watchdog's code.
TEST_F(MainFormTest, AnEndAskedForBeforeTheLoopRunsIsNeverLost) {
    writeIni(QStringLiteral("[TAGS]\nCount=1\nTag_1=Pump1_Fault\n"));
    station.whileReading = [] { QCoreApplication::processEvents(); };
    {
        SCOPED_TRACE("the station connection failed");
        station.connectResult = 3;
        auto form = makeForm(&station);
        Watchdog watchdog(5000);
        EXPECT_EQ(form->run(), 0);
        EXPECT_EQ(openBoxTexts(*form), QStringList{QStringLiteral("Проект WinCC не найден!")})
            << "shown, and start-up went on without waiting for OK";
        QCoreApplication::removePostedEvents(nullptr);
    }
    {
        SCOPED_TRACE("the window closed during start-up");
        station.connectResult = 0;
        auto form = makeForm(&station);
        QTimer::singleShot(0, form.get(), [&form] { form->close(); });
        Watchdog watchdog(5000);
        EXPECT_EQ(form->run(), 0);
        form.reset();
        EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Brisklane"));
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
