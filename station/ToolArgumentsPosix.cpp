/*
 * Copies the words of `argv` into strings, their bytes unchanged.
 */
#include "station/ToolArguments.h"

namespace bl::station {

std::vector<std::string> toolArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace bl::station
