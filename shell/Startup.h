#pragma once
// Start-up of the main window: connects to the station, asks for the archive catalog, reads the
// configuration, fills the tag table and prepares the spool directory. It works on the program's
// state below and talks to the window only through StartupHost, so it runs without a window.
#include <QString>
#include <stdexcept>

#include "shell/EventLog.h"
#include "shell/Settings.h"
#include "tags/MonitoredTags.h"
#include "tags/TagAccess.h"

namespace bl::shell {

// The program-wide state start-up fills and the rest of the run reads.
struct ProgramState {
    Settings settings;
    QString ArchiveCatalog;
    bool TagLibraryLoaded = false;
    bool WinCCConnected = false;
    tags::MonitoredTags MonitoredTags;
    bool settingsShown = false;  // the settings edits were filled (start-up got to its end)
};

// What start-up needs of the window.
class StartupHost {
  public:
    virtual ~StartupHost() = default;
    // A modal error box with a single OK button.
    virtual void showError(const QString& text) = 0;
    // Asks the message loop to end once it runs.
    virtual void requestQuit() = 0;
};

// Raised when the spool directory cannot be created; the text is shown as it stands.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The message for a WinCC_Connect result other than 0.
QString connectFailureMessage(qint32 result);

// The start-up handler. `library` is null when the tag library is not bound; then only the
// first line is logged. Throws StartupError when the spool directory cannot be created; what
// was read until then stays in `state`.
void FormCreate(ProgramState& state, tags::TagAccess* library, const QString& programDir, EventLog& log,
                StartupHost& host);

}  // namespace bl::shell
