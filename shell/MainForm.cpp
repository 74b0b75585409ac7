#include "shell/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include "shell/AppTitle.h"
#include "shell/CenteredItemDelegate.h"
#include "shell/EventLogPresenter.h"
#include "shell/TimeZone.h"
#include "shell/Wiring.h"
#include "tags/TagWatch.h"

namespace bl::shell {

namespace {

// The window keeps the newest lines of the event log; the file, when configured, keeps them all.
constexpr int kLogLinesKept = 10000;
constexpr int kTagTimerMs = 2000;
constexpr int kFirstDefaultRowsHeight = 24;

QLineEdit* makeEdit(QWidget* parent, const QString& name, const QRect& place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    edit->setReadOnly(true);
    // Until start-up fills them the edits show their own names, like an unconfigured form.
    edit->setText(name);
    return edit;
}

QLabel* makeBoldLabel(QWidget* parent, const QString& name, const QRect& place, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setGeometry(place);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

}  // namespace

void MessageBoxPresenter::showError(QWidget* parent, const QString& title, const QString& text,
                                    std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    // show(), not exec(): no nested loop, so the caller returns and its timer keeps firing.
    box->show();
}

void MessageBoxPresenter::showAndWait(const QString& title, const QString& text) {
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
}

int TMainForm::Environment::systemStandardBiasNow() {
    return systemStandardBias(QDateTime::currentDateTime());
}

TMainForm::TMainForm(EventLog& log, Environment env, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      log_(log),
      env_(std::move(env)),
      archive_(env_.providers != nullptr ? *env_.providers : noProviders_) {
    state_.TagLibraryLoaded = env_.library != nullptr;
    buildControls();
    log_.setSink([this](const QString& line) { appendLogLine(line); });
}

TMainForm::~TMainForm() {
    FormDestroy();
    log_.setSink({});
}

void TMainForm::buildControls() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Простой почтовый клиент"));
    // The station's dialog font; where a system lacks it, the sans-serif the Linux window draws
    // with. The fallback is named rather than left to the font database, which on a system
    // without either may pick any family: under wine without its own fonts Qt's Windows font
    // database picked a math font, whose tall text boxes put the line edits' text above their
    // boxes, where it was cut off.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(590, 420);

    auto* caption1 = makeEdit(this, QStringLiteral("Edit1"), {0, 3, 41, 21});
    caption1->setText(QStringLiteral("POP3"));
    auto* caption2 = makeEdit(this, QStringLiteral("Edit2"), {184, 3, 41, 21});
    caption2->setText(QStringLiteral("SMTP"));
    editPop3_ = makeEdit(this, QStringLiteral("Edit_POP3"), {0, 27, 153, 21});
    editPop3Port_ = makeEdit(this, QStringLiteral("Edit_POP3_Port"), {0, 51, 153, 21});
    editSmtp_ = makeEdit(this, QStringLiteral("Edit_SMTP"), {184, 27, 153, 21});
    editSmtpPort_ = makeEdit(this, QStringLiteral("Edit_SMTP_Port"), {184, 51, 153, 21});
    editUserLogin_ = makeEdit(this, QStringLiteral("Edit_UserLogin"), {0, 81, 153, 21});
    editUserServer_ = makeEdit(this, QStringLiteral("Edit_UserServer"), {152, 81, 185, 21});
    editPassword_ = makeEdit(this, QStringLiteral("Edit_Password"), {0, 105, 337, 21});
    editPassword_->setEchoMode(QLineEdit::Password);
    editPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
    editFromName_ = makeEdit(this, QStringLiteral("Edit_From_Name"), {0, 135, 337, 21});
    editSubject_ = makeEdit(this, QStringLiteral("Edit_Subject"), {0, 159, 337, 21});

    requestBox_ = new QPlainTextEdit(this);
    requestBox_->setObjectName(QStringLiteral("Memo"));
    requestBox_->setGeometry(0, 184, 337, 73);
    requestBox_->setReadOnly(true);
    requestBox_->setLayoutDirection(Qt::RightToLeft);
    requestBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    requestBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    eventLogBox_ = new QPlainTextEdit(this);
    eventLogBox_->setObjectName(QStringLiteral("DeBUG_Memo"));
    eventLogBox_->setGeometry(0, height() - 135, width(), 135);
    eventLogBox_->setReadOnly(true);
    eventLogBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    eventLogBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    eventLogBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    eventLogBox_->setMaximumBlockCount(kLogLinesKept);

    auto* tableHeading = makeBoldLabel(this, QStringLiteral("Label1"), {346, 5, 136, 13},
                                       QStringLiteral("Контролируемые теги:"));
    // Sized to its caption, as the label does on the station: fonts here run wider.
    tableHeading->resize(std::max(136, tableHeading->sizeHint().width()), 13);
    labelTz_ = makeBoldLabel(this, QStringLiteral("Label_TZ"), {274, 5, 55, 13}, QStringLiteral("Label_TZ"));
    labelTz_->setVisible(false);

    tagTable_ = new QTableWidget(this);
    tagTable_->setObjectName(QStringLiteral("StringGrid"));
    tagTable_->setGeometry(344, 24, 233, 233);
    tagTable_->setColumnCount(tags::MonitoredTags::kColumns);
    // The value column is narrow on purpose; the style's own minimum would widen it.
    tagTable_->horizontalHeader()->setMinimumSectionSize(8);
    tagTable_->setColumnWidth(0, 91);
    tagTable_->setColumnWidth(1, 22);
    tagTable_->setColumnWidth(2, 94);
    tagTable_->verticalHeader()->setVisible(false);
    tagTable_->verticalHeader()->setDefaultSectionSize(kFirstDefaultRowsHeight);
    tagTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tagTable_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    tagTable_->horizontalHeader()->setFixedHeight(kFirstDefaultRowsHeight);
    QFont headingFont = tagTable_->horizontalHeader()->font();
    headingFont.setBold(true);
    tagTable_->horizontalHeader()->setFont(headingFont);
    tagTable_->setShowGrid(true);
    tagTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tagTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tagTable_->setItemDelegate(new CenteredItemDelegate(tagTable_));
    showTagTable();

    timerPop3_ = new PeriodicTimer(QStringLiteral("Timer_POP3"), 60000, this);
    timerSmtp_ = new PeriodicTimer(QStringLiteral("Timer_SMTP"), 60000, this);
    timerReport_ = new PeriodicTimer(QStringLiteral("Timer_Report"), 60000, this);
    timerTag_ = new PeriodicTimer(QStringLiteral("Timer_Tag"), kTagTimerMs, this);
    connect(timerPop3_, &PeriodicTimer::timeout, this, [this] { guarded([this] { Timer_POP3Timer(); }); });
    connect(timerSmtp_, &PeriodicTimer::timeout, this, [this] { guarded([this] { Timer_SMTPTimer(); }); });
    connect(timerReport_, &PeriodicTimer::timeout, this,
            [this] { guarded([this] { Timer_ReportTimer(); }); });
    connect(timerTag_, &PeriodicTimer::timeout, this, [this] { guarded([this] { Timer_TagTimer(); }); });
}

void TMainForm::start() {
    guarded([this] { FormCreate(); });
    // The tag table and settings show whatever start-up got to, also after an error.
    showTagTable();
    if (state_.settingsShown) {
        showSettings();
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
    guarded([this] { FormShow(); });
}

int TMainForm::run() {
    start();
    if (endRequested_) {
        const bool connectFailed = state_.TagLibraryLoaded && !state_.WinCCConnected;
        return connectFailed ? env_.failedStartExitCode : 0;
    }
    if (env_.service != nullptr)
        env_.service->ready();
    const int exitCode = QApplication::exec();
    if (env_.service != nullptr)
        env_.service->stopping();
    return exitCode;
}

void TMainForm::FormCreate() {
    shell::FormCreate(state_, env_.library, env_.programDir, log_, *this);
}

void TMainForm::FormShow() {
    timeZoneBias_ = env_.standardBias();
    labelTz_->setText(timeZoneCaption(timeZoneBias_));

    const Settings& s = state_.settings;
    const auto log = [this](const QString& text) { log_.append(text); };

    // One set of access tokens for both directions, when either signs in with one.
    const auto tokens = accessTokens(s, env_.clock, log);
    mail::DispatchEnvironment dispatch = dispatchEnvironment(s, env_.clock, tokens);
    dispatch.log = log;
    dispatch_ = std::make_unique<mail::ReportDispatch>(std::move(dispatch));

    mail::IntakeEnvironment intake = intakeEnvironment(s, env_.clock, tokens);
    intake.log = log;
    intake.processEvents = [] { QCoreApplication::processEvents(); };
    intake_ = std::make_unique<mail::MailIntake>(std::move(intake));
    intake_->InitialFetch();

    // The period is the 32-bit product of the minutes; one that does not fit never fires.
    const qint64 period = static_cast<qint64>(s.CheckTimeMinutes) * env_.minuteMs;
    for (PeriodicTimer* timer : {timerPop3_, timerSmtp_, timerReport_}) {
        timer->setInterval(period);
        timer->setEnabled(true);
    }
    timerTag_->setEnabled(true);
}

void TMainForm::endNow() {
    for (PeriodicTimer* timer : {timerPop3_, timerSmtp_, timerReport_, timerTag_}) timer->setEnabled(false);
    FormDestroy();
}

void TMainForm::FormDestroy() {
    // Every end of the program passes here: a closed window, a stop signal, the project's shutdown
    // and a failed start. The tag watch files the changes it still holds back; the window is
    // going, so an error becomes an event-log line instead of a box.
    tags::fileHeldChanges(tagWatch(), [this](const std::exception_ptr& error) {
        log_.append(EventLogPresenter::eventText(escapedErrorText(error)));
    });
    if (state_.WinCCConnected && env_.library != nullptr) {
        env_.library->disconnect();
        state_.WinCCConnected = false;
    }
}

void TMainForm::Timer_POP3Timer() {
    if (intake_) {
        intake_->Timer_POP3Timer();
    }
}

void TMainForm::Timer_SMTPTimer() {
    if (dispatch_) {
        dispatch_->Timer_SMTPTimer();
    }
}

void TMainForm::Timer_ReportTimer() {
    report::CycleEnvironment cycle;
    cycle.spoolDir = state_.settings.SpoolDir();
    cycle.archiveCatalog = state_.ArchiveCatalog;
    cycle.bias = timeZoneBias_;
    cycle.timeZoneCaption = labelTz_->text();
    cycle.locale = QLocale::system();
    cycle.channel = &archive_;
    cycle.log = [this](const QString& text) { log_.append(text); };
    cycle.clearRequestBox = [this] { requestBox_->clear(); };
    cycle.showRequest = [this](const QString& text) { requestBox_->setPlainText(text); };
    cycle.processEvents = [] { QCoreApplication::processEvents(); };
    cycle.chart = state_.settings.ReportChart;
    reportCycle_.Timer_ReportTimer(cycle);
}

void TMainForm::Timer_TagTimer() {
    tags::Timer_TagTimer(tagWatch());
}

tags::TagWatchEnvironment TMainForm::tagWatch() {
    tags::TagWatchEnvironment watch;
    watch.library = env_.library;
    watch.table = &state_.MonitoredTags;
    watch.spoolDir = state_.settings.SpoolDir();
    watch.clock = env_.clock;
    watch.log = [this](const QString& text) { log_.append(text); };
    watch.rowChanged = [this](int row) { showTagRow(row); };
    watch.stopWatch = [this] { timerTag_->setEnabled(false); };
    watch.requestQuit = [this] { requestQuit(); };
    watch.holdMinutes = state_.settings.HoldMinutes;
    watch.holds = &tagHolds_;
    return watch;
}

void TMainForm::guarded(const std::function<void()>& handler) {
    std::exception_ptr error;
    try {
        handler();
        return;
    } catch (...) {
        error = std::current_exception();
    }
    reportError(escapedErrorText(error));
}

void TMainForm::reportError(const QString& text) {
    if (env_.errors == nullptr) {
        return;
    }
    // Timers fire while a box is open. A second failure meanwhile goes to the event log instead
    // of a second box on top of the first, so an unattended station never piles up boxes.
    if (errorBoxOpen_) {
        log_.append(QStringLiteral(": ") + text);
        return;
    }
    errorBoxOpen_ = true;
    // The box is the window's child, so it goes with the window and never calls back into a
    // window that is gone.
    env_.errors->showError(this, QApplication::applicationName(), text, [this] { errorBoxOpen_ = false; });
}

void TMainForm::showTagTable() {
    const tags::MonitoredTags& table = state_.MonitoredTags;
    QStringList headings;
    for (const QString& heading : table.headings()) {
        headings << heading;
    }
    tagTable_->setHorizontalHeaderLabels(headings);
    tagTable_->setRowCount(table.rowCount());
    for (int row = 1; row <= table.rowCount(); ++row) {
        showTagRow(row);
    }
}

void TMainForm::showTagRow(int row) {
    for (int column = 0; column < tags::MonitoredTags::kColumns; ++column) {
        const QString& text =
            state_.MonitoredTags.cell(row, static_cast<tags::MonitoredTags::Column>(column));
        if (QTableWidgetItem* item = tagTable_->item(row - 1, column)) {
            item->setText(text);
        } else {
            tagTable_->setItem(row - 1, column, new QTableWidgetItem(text));
        }
    }
}

void TMainForm::showSettings() {
    const Settings& s = state_.settings;
    editPop3_->setText(s.Pop3Host);
    editPop3Port_->setText(QString::number(s.Pop3Port));
    editSmtp_->setText(s.SmtpHost);
    editSmtpPort_->setText(QString::number(s.SmtpPort));
    editUserLogin_->setText(s.UserLogin);
    editUserServer_->setText(s.UserServer);
    editPassword_->setText(s.UserPassword);
    editFromName_->setText(s.PeerAddress);
    editSubject_->setText(s.RequestSubject);
}

void TMainForm::appendLogLine(const QString& line) {
    eventLogBox_->appendPlainText(line);
    // Without this the view stays scrolled to the right after a long line.
    eventLogBox_->horizontalScrollBar()->setValue(0);
}

void TMainForm::showError(const QString& text) {
    reportError(text);
}

void TMainForm::requestQuit() {
    // Remembered, because Qt drops a quit asked for while its loop is not running (start-up, the
    // first mailbox fetch); run() carries it out. Inside the loop it takes effect once the
    // running handler has returned.
    endRequested_ = true;
    QCoreApplication::exit(0);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    event->accept();
    // Queued like every end request: a close during the first mailbox fetch, before the loop
    // runs, must not be lost (the window would be gone and the program left running).
    requestQuit();
}

}  // namespace bl::shell
