// The window under Qt's offscreen platform: controls, start-up into the window, timers, the
// error box and the clean-up at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

#include "shell/MainForm.h"
#include "tests/support/SystemCp1251.h"
#include "tests/support/WindowTimers.h"
#include "tests/tags/FakeTagAccess.h"

using namespace bl::shell;
using test_support::fire;
using test_support::windowTimer;

namespace {

// The error boxes the window has open now: the real ones, never pressed by the tests unless a
// test says so.
QList<QMessageBox*> openBoxes(const QWidget& form) {
    // A closed box can remain a child of the window until it is deleted, so only the visible ones
    // count as open.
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
    // The time starts running at construction, so whatever happens between here and the loop uses
    // up part of it.
    explicit Watchdog(int ms) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        timer_.start(ms);
    }

  private:
    QTimer timer_;
};

// Gives each test its own directory, clock, log, error presenter and fake station. The form gets
// pointers and references to these members, so it has to be destroyed before the fixture; the
// tests ensure this by holding it in a local variable.
class MainFormTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The mail server of every test is one that refuses at once: nothing listens on 127.0.0.2:110.
    void writeIni(const QString& text) {
        // WriteOnly on its own empties an existing file, so a test may call this again to replace
        // its settings.
        QFile f(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test_support::systemCp1251(text + QStringLiteral("\n[pop3]\nAddress=127.0.0.2\n")));
    }

    // Builds the window without starting it. A null library plays the station without its library;
    // bias is in minutes with the sign reversed, so -180 shows as GMT(+03:00); minuteMs is the
    // length of a CheckTime minute, which lets a test shorten the timer periods.
    std::unique_ptr<TMainForm> makeForm(bl::tags::TagAccess* library, int bias = -180,
                                        qint64 minuteMs = 60000) {
        // Writes default settings only when the test has written none, so writeIni has to come
        // before makeForm.
        if (!QFileInfo::exists(dir.filePath("Brisklane.ini"))) {
            writeIni(QString());
        }
        TMainForm::Environment env;
        env.library = library;
        env.programDir = dir.path();
        env.errors = &presenter;
        env.clock = &clock;
        // Captured by value because the form keeps the function after this call has returned.
        env.standardBias = [bias] { return bias; };
        env.minuteMs = minuteMs;
        return std::make_unique<TMainForm>(log, env);
    }

    template <class T>
    static T* child(const QWidget& form, const char* name) {
        // Searches the whole tree below the window by object name. A missing control is reported
        // with EXPECT, since ASSERT cannot be used in a function that returns a value; the caller
        // then gets a null pointer.
        T* widget = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir dir;
    // Stands still unless a test moves it, which makes log lines and request names predictable. It
    // is declared before log, which is constructed from it.
    bl::FixedClock clock{QDateTime(QDate(2011, 3, 27), QTime(14, 5, 9))};
    EventLog log{clock};
    MessageBoxPresenter presenter;
    FakeTagAccess station;
};

// The window is built but not started, so these are the texts it has before any settings are read.
TEST_F(MainFormTest, ControlsHaveTheirNamesPlacesAndInitialTexts) {
    auto form = makeForm(nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("MainForm"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Простой почтовый клиент"));
    EXPECT_EQ(form->size(), QSize(590, 420));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);

    // Places are left, top, width and height. Apart from the two captions POP3 and SMTP, each box
    // shows its own name until start() fills it.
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
    // Hides the fixture's log within this test; from here on the name means the control.
    auto* log = child<QPlainTextEdit>(*form, "DeBUG_Memo");
    EXPECT_EQ(log->geometry(), QRect(0, 285, 590, 135));
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Once this many lines are reached, Qt drops the oldest ones, so the log control cannot grow
    // without end.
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

// Pixels of the box's inside (its frame left out) that stand out from the box's own background.
int inkedPixels(QLineEdit& edit) {
    // grab() paints the widget into a picture, so what is measured is what the user would see, not
    // what the control has stored.
    const QImage image = edit.grab().toImage();
    const int background = qGray(edit.palette().color(QPalette::Base).rgb());
    // Three pixels are cut from each side so that the frame is not counted as text: a box of 153
    // by 21 leaves 147 by 15 at a pixel ratio of 1.
    const QRect inside = image.rect().adjusted(3, 3, -3, -3);
    int inked = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Grey levels run from 0 to 255; a distance above 80 counts the strokes of letters and
            // leaves out faint smoothing at their edges.
            if (std::abs(qGray(image.pixel(x, y)) - background) > 80)
                ++inked;
        }
    }
    return inked;
}

// The settings are read from the window by eye: every box shows its text inside its own frame, in
// the font the window takes (also under the Windows platform plug-in, where the font comes from the
// system).
TEST_F(MainFormTest, SettingsBoxesShowTheirTextInsideTheirFrames) {
    writeIni(
        QStringLiteral("[smtp]\nAddress=smtp.example.com\n[UserName]\nLogin=u01\nServer=demo.local\n"
                       "[Password]\nValue=hunter22\n[From_Name]\nValue=operator@example.com\n"
                       "[Subject]\nValue=request\n"));
    auto form = makeForm(&station);
    form->start();
    const char* const boxes[] = {"Edit1",         "Edit2",          "Edit_POP3",      "Edit_POP3_Port",
                                 "Edit_SMTP",     "Edit_SMTP_Port", "Edit_UserLogin", "Edit_UserServer",
                                 "Edit_Password", "Edit_From_Name", "Edit_Subject"};
    // Measured once from Edit_POP3 and used for all the boxes, which holds as long as they share
    // one font.
    const QFontMetrics metrics(child<QLineEdit>(*form, "Edit_POP3")->font());
    for (const char* name : boxes) {
        auto* edit = child<QLineEdit>(*form, name);
        ASSERT_NE(edit, nullptr);
        SCOPED_TRACE(name);
        // displayText() is what is painted; for the password box that means the masking
        // characters. An empty text would let the ink check below pass with nothing shown.
        ASSERT_FALSE(edit->displayText().isEmpty());
        // At least a pixel a character; an empty-looking box has none.
        EXPECT_GE(inkedPixels(*edit), edit->displayText().size());
        // The text's box fits the edit's inside.
        EXPECT_LE(metrics.boundingRect(edit->displayText()).height(), edit->contentsRect().height());
    }
}

// Follows a whole start-up: settings into the boxes, tags into the grid, then the timers and the
// log. Tag_2 is given neither a message number nor a station value, to show what a sparsely
// configured tag gets.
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
    // The box holds the real password but must not show it readably.
    EXPECT_NE(child<QLineEdit>(*form, "Edit_Password")->displayText(), QStringLiteral("hunter22"));
    auto* grid = child<QTableWidget>(*form, "StringGrid");
    // The configured tags replace the four empty rows the window starts with.
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), QStringLiteral("№ сообщения"));
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Pump1_Fault"));
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("5"));
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("17"));
    // Tag_2 has no Message_2 in the settings, and its number comes out as 1.
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("1"));
    // A bias of -180 minutes means local time is 180 / 60 = 3 hours ahead of GMT.
    EXPECT_EQ(child<QLabel>(*form, "Label_TZ")->text(), QStringLiteral(" GMT(+03:00) "));
    EXPECT_FALSE(child<QLabel>(*form, "Label_TZ")->isVisible());

    for (const char* name : {"Timer_POP3", "Timer_SMTP", "Timer_Report"}) {
        ASSERT_NE(windowTimer(*form, name), nullptr) << name;
        // CheckTime 1 times the default minute of 60000 ms; the tag timer below has a period of
        // its own.
        EXPECT_EQ(windowTimer(*form, name)->interval(), 60000) << name;
        EXPECT_TRUE(windowTimer(*form, name)->isFiring()) << name;
    }
    EXPECT_EQ(windowTimer(*form, "Timer_Tag")->interval(), 2000);
    EXPECT_TRUE(windowTimer(*form, "Timer_Tag")->isFiring());

    // The clock never moves here, so all the lines carry the same time and the text can be
    // compared whole, including the order of the steps.
    const QString logText = child<QPlainTextEdit>(*form, "DeBUG_Memo")->toPlainText();
    // The first mailbox fetch runs before the timers are armed; nothing listens there.
    EXPECT_EQ(logText, QStringLiteral("27.03.2011 14:05:09: Запуск приложения\n"
                                      "27.03.2011 14:05:09: WinCC Проект - CC_Test_11_03_27\n"
                                      "27.03.2011 14:05:09: [pop3], [smtp] Security=none: пароль "
                                      "передаётся по сети открытым текстом\n"
                                      "27.03.2011 14:05:09: Подключение к почтовому серверу...\n"
                                      "27.03.2011 14:05:09: Нет связи c почтовым сервером\n"
                                      "27.03.2011 14:05:09: Причина: сервер 127.0.0.3:110 не принимает "
                                      "соединения (Connection refused)"));
    // A mail server that cannot be reached is only logged; an error box at start-up would be wrong
    // here.
    EXPECT_TRUE(openBoxes(*form).isEmpty());

    // A look at the real window, for the people who check it by eye; not compared by the test.
    const QByteArray shots = qgetenv("BL_BUILD_DIR");
    if (!shots.isEmpty()) {
        form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/tests/mainform.png"));
    }
}

// With a minute of 60000 ms, 40000 minutes make 2400000000 ms, more than the 2147483647 a signed
// 32-bit number holds.
TEST_F(MainFormTest, CheckTimeThatGivesNoUsablePeriodNeverFires) {
    // 0 (also the library-missing state), negative, and a product beyond 32 bits.
    for (const char* minutes : {"0", "-1", "40000"}) {
        SCOPED_TRACE(minutes);
        // Has to be rewritten in every round, because makeForm leaves an existing file as it is.
        writeIni(QStringLiteral("[CheckTime]\nValue=%1\n").arg(QLatin1String(minutes)));
        auto form = makeForm(&station);
        form->start();
        int fired = 0;
        for (const char* name : {"Timer_POP3", "Timer_SMTP", "Timer_Report"}) {
            PeriodicTimer* t = windowTimer(*form, name);
            QObject::connect(t, &PeriodicTimer::timeout, [&fired] { ++fired; });
            // Enabled and firing are separate states: the timer has been switched on, but its
            // period gives it nothing to fire at.
            EXPECT_TRUE(t->isEnabled());
            EXPECT_FALSE(t->isFiring());
        }
        QElapsedTimer clock;
        clock.start();
        // Events have to be processed for a timer to fire at all; 200 ms would be plenty for one
        // that wrongly took its period as zero or very short.
        while (clock.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(fired, 0);
        EXPECT_TRUE(windowTimer(*form, "Timer_Tag")->isFiring())
            << "the tag watch runs whatever the check time";
    }
}

// makeForm has written a settings file, yet without the library start() leaves the boxes and the
// grid as they were built. Only the tag timer runs.
TEST_F(MainFormTest, LibraryMissingWindowKeepsItsInitialTexts) {
    auto form = makeForm(nullptr);
    form->start();
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_SMTP")->text(), QStringLiteral("Edit_SMTP"));
    EXPECT_EQ(child<QTableWidget>(*form, "StringGrid")->rowCount(), 4);
    EXPECT_FALSE(windowTimer(*form, "Timer_POP3")->isFiring());
    EXPECT_TRUE(windowTimer(*form, "Timer_Tag")->isFiring());
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_POP3_Port")->text(), QStringLiteral("Edit_POP3_Port"));
}

// A report tick that fails in its preparation (no archive provider is installed here), driven by
// the real report timer: a minute of CheckTime lasts 20 ms.
class FailingReportTick : public MainFormTest {
  protected:
    // The request is laid down after start(), but no tick can meet it half-written: timers fire
    // only when events are processed, and that does not happen again until the test calls
    // runUntil.
    std::unique_ptr<TMainForm> startFailing() {
        writeIni(QStringLiteral("[CheckTime]\nValue=1\n[SaveDirectory]\nExternal=0\n"));
        // CheckTime 1 times a minute of 20 ms makes the report timer fire every 20 ms.
        auto form = makeForm(&station, -180, 20);
        form->start();
        QDir().mkpath(dir.filePath("requests/0__2011_03_27__14_05_09"));
        QFile request(dir.filePath("requests/0__2011_03_27__14_05_09/request.txt"));
        EXPECT_TRUE(request.open(QIODevice::WriteOnly));
        request.write("tlg\r\nT\r\n27.03.2011 14:00\r\n27.03.2011 14:05\r\n");
        request.close();
        return form;
    }
    // Counts the log lines that announce the handling of a request. The request stays pending
    // after a failure, so every further tick adds to the count.
    int ticks(const QWidget& form) const {
        return int(child<QPlainTextEdit>(form, "DeBUG_Memo")
                       ->toPlainText()
                       .count(QStringLiteral(": обработка запроса")));
    }
    // Asks done() once more at the end, so a condition fulfilled by the last batch of events still
    // counts even if the time has run out.
    static bool runUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
};

TEST_F(FailingReportTick, OpensTheBoxAndItsTimerFiresOnWhileTheBoxStaysOpen) {
    auto form = startFailing();
    // ASSERT, because everything below takes the first box out of the list.
    ASSERT_TRUE(runUntil([&] { return !openBoxes(*form).isEmpty(); }, 5000));
    const QList<QMessageBox*> boxes = openBoxes(*form);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Brisklane"));
    EXPECT_TRUE(boxes[0]->text().startsWith(QStringLiteral("Provider cannot be found")))
        << qPrintable(boxes[0]->text());
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(boxes[0]->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(boxes[0]->isModal()) << "the window takes no input while the box is open";

    // The count is taken with the box already open, so the five further ticks, at least 100 ms of
    // them, can only have come while it was waiting.
    const int before = ticks(*form);
    EXPECT_TRUE(runUntil([&] { return ticks(*form) >= before + 5; }, 5000))
        << "the box of the first failure must not hold the timer";
    // Compares pointers, not texts: it must be the very same box, neither joined nor replaced by
    // another.
    EXPECT_EQ(openBoxes(*form), boxes) << "one box at a time";
    EXPECT_TRUE(child<QPlainTextEdit>(*form, "DeBUG_Memo")
                    ->toPlainText()
                    .contains(QStringLiteral(": Provider cannot be found")))
        << "the failures meanwhile are logged";
    EXPECT_TRUE(QFileInfo(dir.filePath("requests/0__2011_03_27__14_05_09")).isDir()) << "still pending";
}

TEST_F(FailingReportTick, OnceTheBoxIsClosedTheNextFailureGetsABoxOfItsOwn) {
    auto form = startFailing();
    ASSERT_TRUE(runUntil([&] { return !openBoxes(*form).isEmpty(); }, 5000));
    // QPointer turns null when the box is deleted, which is how the test notices; a plain pointer
    // would be left dangling.
    QPointer<QMessageBox> first = openBoxes(*form).at(0);
    first->button(QMessageBox::Ok)->click();  // the operator presses OK
    // Both conditions are needed: one open box alone could still be the first one.
    EXPECT_TRUE(runUntil([&] { return first.isNull() && openBoxes(*form).size() == 1; }, 5000))
        << "the first box is gone and the next failure opened its own";
}

// The parent directory "nowhere" does not exist, so the requests directory below it cannot be
// made. Start-up reports this and goes on: the port box keeps its initial text, while the grid and
// the report timer are still set up.
TEST_F(MainFormTest, SpoolCreationErrorIsShownAndTheWindowStillOpens) {
    writeIni(QStringLiteral("[SaveDirectory]\nDir=%1/nowhere/deeper\n").arg(dir.path()));
    auto form = makeForm(&station);
    form->start();
    EXPECT_EQ(openBoxTexts(*form),
              QStringList{QStringLiteral("Невозможно создать каталог \"%1\"")
                              .arg(QDir::toNativeSeparators(dir.path() +
                                                            QStringLiteral("/nowhere/deeper/requests")))});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(child<QLineEdit>(*form, "Edit_POP3_Port")->text(), QStringLiteral("Edit_POP3_Port"));
    EXPECT_EQ(child<QTableWidget>(*form, "StringGrid")->item(0, 0)->text(), QStringLiteral("NewTag"));
    EXPECT_TRUE(windowTimer(*form, "Timer_Report")->isFiring()) << "the values read stay in force";
}

// A connect result of 0 means connected and 3 means failed; the destructor may disconnect only in
// the first case.
TEST_F(MainFormTest, DestroyDisconnectsOnlyWhenConnected) {
    for (qint32 connectResult : {0, 3}) {
        SCOPED_TRACE(connectResult);
        // The station is shared by both rounds, so the calls of the first would otherwise be found
        // in the second.
        station.calls.clear();
        station.connectResult = connectResult;
        auto form = makeForm(&station);
        form->start();
        form.reset();
        EXPECT_EQ(station.calls.contains(QStringLiteral("disconnect")), connectResult == 0);
        // A failed connection asks the program to end. With a null receiver this drops the posted
        // events of all objects, so that such a request cannot end the loop of a later test.
        QCoreApplication::removePostedEvents(nullptr);
    }
}

TEST_F(MainFormTest, TagWatchTickShowsTheValueFilesTheRequestAndEndsAtShutdown) {
    writeIni(
        QStringLiteral("[TAGS]\nCount=1\nTag_1=Pump1_Fault\nMessage_1=101\n[SaveDirectory]\nExternal=0\n"));
    station.values[QStringLiteral("Pump1_Fault")] = 5;
    auto form = makeForm(&station);
    form->start();
    // The watch reacts to a change, so the value has to differ from the 5 that start() read.
    station.values[QStringLiteral("Pump1_Fault")] = 7;
    // Runs the tick directly instead of waiting out the timer's 2000 ms.
    fire(*form, "Timer_Tag");
    EXPECT_EQ(child<QTableWidget>(*form, "StringGrid")->item(0, 1)->text(), QStringLiteral("7"));
    // The directory name is made of the tag and the time of the fixed clock, 14:05:09.
    EXPECT_TRUE(
        QFileInfo(dir.filePath("requests/0__Pump1_Fault__2011_03_27__14_05_09/request.txt")).isFile());
    EXPECT_TRUE(child<QPlainTextEdit>(*form, "DeBUG_Memo")->toPlainText().endsWith(": Запрос сформирован"));

    // From now on the station reports that the project is shutting down; the next tick notices.
    station.status = 1;
    // The shutdown tick inside the running loop, as its timer runs it: the loop ends after it.
    QTimer::singleShot(0, form.get(), [&form] { fire(*form, "Timer_Tag"); });
    Watchdog watchdog(5000);
    // 0 comes from the shutdown tick; 99 would mean that the loop had to be stopped by the
    // watchdog.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(windowTimer(*form, "Timer_Tag")->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("requests/0__Pump1_Fault__2011_03_27__14_05_09")))
        << "the fresh pending request is removed";
    // Disconnecting is left to the destructor, so the station's last call can be checked only
    // after this.
    form.reset();
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
}

// Changes held back by HoldMinutes at the end of the program: the window closed in the running loop
// files them before the program ends; at the project's shutdown they are forgotten, as the fresh
// requests are removed.
class HeldChangesAtTheEnd : public MainFormTest {
  protected:
    // A change filed at once (14:05:13), then two held back (14:05:17 and 14:05:21), through the
    // window's tag timer.
    std::unique_ptr<TMainForm> startWithHeldChanges() {
        writeIni(
            QStringLiteral("[TAGS]\nCount=1\nTag_1=Pump1_Fault\nMessage_1=101\nHoldMinutes=10\n"
                           "[SaveDirectory]\nExternal=0\n"));
        // The log control is destroyed with the window, so lines written by its destructor can be
        // read only through this echo.
        log.setEcho([this](const QString& line) { lines << line; });
        station.values[QStringLiteral("Pump1_Fault")] = 5;
        auto form = makeForm(&station);
        form->start();
        // The clock starts at 14:05:09 and moves 4 seconds before each tick, giving 14:05:13,
        // 14:05:17 and 14:05:21. Each value differs from the last, so every tick sees a change;
        // the first is filed and starts the 10 minutes that hold back the others.
        for (int value : {6, 7, 8}) {
            clock.advanceSeconds(4);
            station.values[QStringLiteral("Pump1_Fault")] = value;
            fire(*form, "Timer_Tag");
        }
        return form;
    }
    // Names come sorted, which puts requests for one tag in order of time. Hidden entries are
    // listed too, so leftovers would not go unnoticed.
    QStringList requests() const {
        return QDir(dir.filePath("requests"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Runs the loop until the window's end request ends it; its exit code.
    static int loopUntilTheEnd(const std::function<void()>& inTheLoop) {
        // Queued, so that the action runs inside the loop, as a user's click or a timer's tick
        // would.
        QTimer::singleShot(0, inTheLoop);
        Watchdog watchdog(5000);
        return QCoreApplication::exec();
    }

    QStringList lines;
};

TEST_F(HeldChangesAtTheEnd, ClosingTheWindowFilesThemBeforeTheProgramEnds) {
    auto form = startWithHeldChanges();
    ASSERT_EQ(requests(), QStringList{"0__Pump1_Fault__2011_03_27__14_05_13"});
    EXPECT_EQ(loopUntilTheEnd([&form] { form->close(); }), 0);
    // Moved on between the end of the loop and the destructor: the time 14:06:40 in the new
    // request's name proves that it is the destructor that files the held changes.
    clock.set(QDateTime(QDate(2011, 3, 27), QTime(14, 6, 40)));
    const qsizetype before = lines.size();
    form.reset();
    EXPECT_EQ(requests(),
              (QStringList{"0__Pump1_Fault__2011_03_27__14_05_13", "0__Pump1_Fault__2011_03_27__14_06_40"}));
    QFile request(dir.filePath("requests/0__Pump1_Fault__2011_03_27__14_06_40/request.txt"));
    ASSERT_TRUE(request.open(QIODevice::ReadOnly));
    // The period in the request covers both held changes, 14:05:17 and 14:05:21, as well as the
    // time of filing.
    EXPECT_EQ(request.readAll(),
              QByteArray("AlarmTag\r\nRus\r\n27.03.2011 14:04\r\n27.03.2011 14:07\r\n101\r\n"));
    // Two changes are counted, not three: the one at 14:05:13 already has a request of its own.
    EXPECT_EQ(
        lines.mid(before),
        (QStringList{"27.03.2011 14:06:40: Формирование запроса по тегу Pump1_Fault (изменений за время "
                     "задержки: 2)",
                     "27.03.2011 14:06:40: Запрос сформирован"}));
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect")) << "then the station is disconnected";
}

// Same start as above, but the end comes from the station and not from the user, so the destructor
// must neither file nor log anything.
TEST_F(HeldChangesAtTheEnd, TheProjectsShutdownForgetsThem) {
    auto form = startWithHeldChanges();
    station.status = 1;
    EXPECT_EQ(loopUntilTheEnd([&form] { fire(*form, "Timer_Tag"); }), 0);
    EXPECT_EQ(requests(), QStringList()) << "the fresh request is removed";
    // Marks the end of the log so far, so that only lines written by the destructor are compared.
    const qsizetype before = lines.size();
    form.reset();
    EXPECT_EQ(requests(), QStringList()) << "and the held changes are not filed after it";
    EXPECT_EQ(lines.mid(before), QStringList());
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
}

// The end of the program asked for before the loop runs, with events let through afterwards
// (as the first mailbox fetch does): the loop must still end. 99 is the watchdog's code.
TEST_F(MainFormTest, AnEndAskedForBeforeTheLoopRunsIsNeverLost) {
    writeIni(QStringLiteral("[TAGS]\nCount=1\nTag_1=Pump1_Fault\n"));
    // Lets events through in the middle of start-up. A request to end that was merely posted would
    // be used up here, before there is a loop to stop.
    station.whileReading = [] { QCoreApplication::processEvents(); };
    {
        SCOPED_TRACE("the station connection failed");
        station.connectResult = 3;
        auto form = makeForm(&station);
        // Started before run(), so its 5 seconds cover the start-up as well as the loop.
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
        // Fires while events are let through during the reading of the tags, so the window is
        // closed before run() reaches its loop. With the form as context, the call is dropped if
        // the form goes first.
        QTimer::singleShot(0, form.get(), [&form] { form->close(); });
        Watchdog watchdog(5000);
        EXPECT_EQ(form->run(), 0);
        form.reset();
        EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
    }
}

}  // namespace
