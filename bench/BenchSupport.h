#pragma once
// What the benchmarks share: the median of their runs, and a child process timed from outside
// with its own peak memory.
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The median of the figures (the upper one of an even count); 0 when there are none.
double median(std::vector<double> v);

// A field of /proc/PID/status in kB (VmRSS:, VmHWM:); -1 when it cannot be read.
long procStatusKb(pid_t pid, const char* field);

struct ProcessRun {
    double seconds = 0;
    long peakKb = 0;  // the child's own high-water mark of resident memory
    int status = -1;  // as waitpid gives it; -1 when it could not be started
};

// Runs `args` as a child process, its standard output thrown away, with the environment `env`
// (the bench's own when empty): its wall time and peak resident memory. The memory is sampled
// while the child runs: the rusage of a spawned child counts the memory of the process that
// spawned it as well.
ProcessRun measureProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace bench
