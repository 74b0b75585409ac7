/*
 * Measures child processes from outside and summarises timings. measureProcess spawns the child,
 * lets a second thread poll its memory through procStatusKb, and waits for the exit on the calling
 * thread. Times come from a steady clock, so a change of the system time does not disturb them.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace bench {

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long procStatusKb(pid_t pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

ProcessRun measureProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which outlive the spawn call; posix_spawnp
    // wants a null pointer at the end of the list.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ProcessRun run;
    // What the child prints is of no interest here (an export goes to its file through the shell).
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const double start = nowSeconds();
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return run;
    std::atomic<bool> done{false};
    long peakKb = 0;
    std::thread sampler([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Once the child has exited the field can no longer be read and gives -1, which max
            // ignores, so the last good sample stays.
            peakKb = std::max(peakKb, procStatusKb(pid, "VmHWM:"));
        }
    });
    int status = 0;
    waitpid(pid, &status, 0);
    // The time is taken before the join, which may wait out a sleep of 20 ms that is not the
    // child's.
    run.seconds = nowSeconds() - start;
    done = true;
    sampler.join();
    // peakKb is a plain variable written by the sampler, so it is read only after the join.
    run.peakKb = peakKb;
    run.status = status;
    return run;
}

}  // namespace bench
