#pragma once
// Where the stand-in station's files are looked for, as the process that loaded the tag library
// tells it, and the station tool's command line: one file per platform (StationPlacesPosix.cpp,
// StationPlacesWin.cpp). No Qt: it goes into Vantorel.Dll.
#include <string>
#include <vector>

namespace bl::station {

// The folder of the running program's file, as UTF-8; empty when the system cannot say.
std::string programFolder();

// The environment variable `name` as UTF-8; empty when it is not set.
std::string environmentText(const char* name);

// Every word of the command line, the program's name first, as UTF-8 (tag names, values and
// folders may be Cyrillic). On Linux `argv` as it is (UTF-8 in a UTF-8 locale); on Windows the
// system's wide command line converted to UTF-8, because the narrow `argv` holds only what the
// ANSI code page can, and turns every other character into '?'.
std::vector<std::string> toolArguments(int argc, char** argv);

}  // namespace bl::station
