// Cold start of the command-line paths, beside /bin/true in the same run.
//   bench_cold_start [RUNS]
// Each run forks and execs the program with output to /dev/null and a private HOME; the median and the 90th
// percentile of the wall times are printed, with the median's ratio to /bin/true.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double run_once(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
    double median, p90;
};

Stats measure(const std::vector<std::string>& argv, int runs)
{
    for (int i = 0; i < 3; ++i) // warm the page cache
        run_once(argv);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(run_once(argv));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)]};
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 60;
    char home[] = "/tmp/lumora-bench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    const std::string lumora = LUMORA_BINARY;
    struct Case {
        const char* label;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"/bin/true", {"/bin/true"}},
        {"lumora-desktop --help", {lumora, "--help"}},
        {"lumora-desktop upload (usage, exit 1)", {lumora, "upload"}},
        {"lumora-desktop bild.png (usage error, exit 2)", {lumora, "bild.png"}},
    };
    std::printf("cold start, %d runs each (goal: lumora-desktop paths under 15 ms median)\n", runs);
    std::printf("%-48s %10s %10s %8s\n", "command", "median ms", "p90 ms", "x true");
    double baseline = 0;
    for (const Case& c : cases) {
        Stats s = measure(c.argv, runs);
        if (baseline == 0)
            baseline = s.median;
        std::printf("%-48s %10.2f %10.2f %8.1f\n", c.label, s.median, s.p90, s.median / baseline);
    }
    std::string cleanup = std::string("rm -rf ") + home;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
