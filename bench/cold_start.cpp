// Cold start of the command-line paths, beside /bin/true in the same run.
//   bench_cold_start [RUNS]
// Each run forks and execs the program with output to /dev/null and a private HOME; rounds interleave the
// commands so they share the machine's noise. Printed: the median and the 90th percentile of the wall times,
// the median peak memory, and the ratio to /bin/true taken round by round (median [min-max]).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
    double wall_ms;
    double peak_mb;
};

Sample run_once(const std::vector<std::string>& argv)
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
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            usage.ru_maxrss / 1024.0};
}

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

} // namespace

int main(int argc, char** argv)
{
    int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 60);
    char home[] = "/tmp/lumora-bench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    const std::string config = std::string(home) + "/.config";
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("LUMORA_TOKEN_STORE", "file", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    const std::string lumora = LUMORA_BINARY;
    // A second HOME that is signed in: the account file as the program writes it.
    char signed_in[] = "/tmp/lumora-bench-XXXXXX";
    if (!mkdtemp(signed_in))
        return 1;
    const std::string signed_in_config = std::string(signed_in) + "/.config";
    std::system(("mkdir -p " + signed_in_config + "/lumora").c_str());
    std::ofstream(signed_in_config + "/lumora/account.json")
        << "{\n  \"server\": \"https://vistrel.example\",\n  \"account\": \"bench\",\n  \"device\": "
           "\"bench\",\n"
           "  \"upload_url\": \"https://vistrel.example/api/upload\",\n"
           "  \"token_ref\": \"0123456789abcdef0123456789abcdef\"\n}\n";
    std::ofstream(signed_in_config + "/lumora/tokens.json")
        << "{\"0123456789abcdef0123456789abcdef\": \"not-a-real-token\"}\n";

    struct Case {
        const char* label;
        std::vector<std::string> argv;
        bool signed_in;
        std::vector<double> wall, peak, ratio;
    };
    std::vector<Case> cases = {
        {"/bin/true", {"/bin/true"}, false, {}, {}, {}},
        {"lumora-desktop --help", {lumora, "--help"}, false, {}, {}, {}},
        {"lumora-desktop upload (usage, exit 1)", {lumora, "upload"}, false, {}, {}, {}},
        {"lumora-desktop bild.png (usage error, exit 2)", {lumora, "bild.png"}, false, {}, {}, {}},
        {"lumora-desktop status (signed out)", {lumora, "status"}, false, {}, {}, {}},
        {"lumora-desktop status (signed in, file store)", {lumora, "status"}, true, {}, {}, {}},
    };
    for (int round = -3; round < runs; ++round) { // three rounds warm the page cache
        double baseline = 0;
        for (Case& c : cases) {
            setenv("HOME", c.signed_in ? signed_in : home, 1);
            setenv("XDG_CONFIG_HOME", c.signed_in ? signed_in_config.c_str() : config.c_str(), 1);
            const Sample s = run_once(c.argv);
            if (baseline == 0)
                baseline = s.wall_ms;
            if (round < 0)
                continue;
            c.wall.push_back(s.wall_ms);
            c.peak.push_back(s.peak_mb);
            c.ratio.push_back(s.wall_ms / baseline);
        }
    }
    std::printf("cold start, %d interleaved rounds (goal: lumora-desktop paths under 15 ms median)\n", runs);
    std::printf("%-48s %10s %10s %9s %22s\n", "command", "median ms", "p90 ms", "peak MB",
                "x true [min-max]");
    for (const Case& c : cases) {
        const auto [low, high] = std::minmax_element(c.ratio.begin(), c.ratio.end());
        std::printf("%-48s %10.2f %10.2f %9.1f %8.1f [%.1f-%.1f]\n", c.label, percentile(c.wall, 50),
                    percentile(c.wall, 90), percentile(c.peak, 50), percentile(c.ratio, 50), *low, *high);
    }
    const std::string cleanup = std::string("rm -rf ") + home + " " + signed_in;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
