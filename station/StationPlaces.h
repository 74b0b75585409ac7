#pragma once
// Where the stand-in station's files are looked for, as the process that loaded the tag library
// tells it: one file per platform (StationPlacesPosix.cpp, StationPlacesWin.cpp). No Qt: it goes
// into Vantorel.Dll.
#include <string>

namespace bl::station {

// The folder of the running program's file, as UTF-8; empty when the system cannot say.
std::string programFolder();

// The environment variable `name` as UTF-8; empty when it is not set.
std::string environmentText(const char* name);

}  // namespace bl::station
