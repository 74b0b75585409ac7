#pragma once
// COM servers registered for the Windows tests as an installation registers them: regsvr32.
#include <QString>

namespace report_test {

// The folder of the running test program.
QString testProgramDir();

// Runs `regsvr32 /s` (with /u when unregistering) on `dll`; empty text when it succeeded,
// otherwise what went wrong.
QString runRegsvr32(const QString& dll, bool unregister = false);

// Registers the stand-in archive provider of the build folder (WinCCOLEDBProvider.1.dll, beside
// the test programs' folder) once per test program; throws std::runtime_error saying why it could
// not.
void registerStandInProvider();

}  // namespace report_test
