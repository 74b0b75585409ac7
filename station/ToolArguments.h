#pragma once
// The words of the station tool's command line as UTF-8, one file per platform
// (ToolArgumentsPosix.cpp, ToolArgumentsWin.cpp). Tag names, values and folders may be Cyrillic.
#include <string>
#include <vector>

namespace bl::station {

// Every word of the command line, the program's name first. On Linux `argv` as it is (UTF-8 in a
// UTF-8 locale); on Windows the system's wide command line converted to UTF-8, because the narrow
// `argv` holds only what the ANSI code page can, and turns every other character into '?'.
std::vector<std::string> toolArguments(int argc, char** argv);

}  // namespace bl::station
