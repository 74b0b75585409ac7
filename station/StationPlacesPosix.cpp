/*
 * Asks Linux itself for the program's folder and the environment, and copies each answer into
 * strings the caller owns.
 */
#include <unistd.h>

#include <cstdlib>

#include "station/StationPlaces.h"

namespace bl::station {

std::string programFolder() {
    char exe[4096];
    // readlink writes no terminator, so the length of the path comes from the count it returns.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    std::string path(exe, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<std::string> toolArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace bl::station
