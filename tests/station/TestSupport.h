#pragma once
// Helpers for the station tests: scratch directories and running the `station` tool. On Windows
// (make test-windows) the tool runs through QProcess, and a scratch folder is named at random.
#ifdef _WIN32
#include <QProcess>
#include <QStringList>
#include <random>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace bl::station::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
  public:
    TempDir() {
#ifdef _WIN32
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("bl_station_" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                path_ = candidate.generic_string();
        }
        if (path_.empty())
            throw std::runtime_error("no scratch folder");
#else
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bl_station_XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const {
        return path_;
    }
    std::string operator/(const std::string& name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

// A UTF-8 name as a path: from a std::string Windows would read it in its ANSI code page, where
// a Cyrillic name names some other file.
inline std::filesystem::path utf8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built `station` tool with `args` in a child process and collects its output.
#ifdef _WIN32
inline ToolResult runTool(const std::vector<std::string>& args) {
    QStringList arguments;
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    QProcess process;
    process.start(QString::fromUtf8(BL_STATION_TOOL), arguments);
    process.waitForFinished(-1);
    ToolResult r;
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The tool writes its lines in text mode: CR LF on Windows.
    r.out = process.readAllStandardOutput().replace("\r\n", "\n").toStdString();
    r.err = process.readAllStandardError().replace("\r\n", "\n").toStdString();
    return r;
}
#else
inline ToolResult runTool(const std::vector<std::string>& args) {
    TempDir scratch;
    const std::string outPath = scratch / "out";
    const std::string errPath = scratch / "err";
    std::vector<char*> argv;
    std::string tool = BL_STATION_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}
#endif

}  // namespace bl::station::test
