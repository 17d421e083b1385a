// The tray application's cold start and idle cost, beside Flameshot's tray daemon:
//   bench_gui_start [RUNS] [IDLE_SECONDS]        (defaults 7 and 60; run inside scripts/headless-session)
// Starts its own Xvfb without a window manager (so the window is a direct child of the root) with trayer as
// the tray. First paint: from fork to the moment the X server holds the window's painted pixels (the prism
// edge's first colour at the window's top left), polled with 1x1 XGetImage after its MapNotify. Idle: both
// programs started together, left alone for IDLE_SECONDS after SETTLE_S of settling (the start's update
// check included); CPU ticks (utime + stime), wake-ups (voluntary and involuntary context switches of all
// threads, a thread started or ended counting once) and resident memory (anonymous and file-backed) at the
// end; once with the tray host, where the window is closed into the tray as a user does, and once more
// after the tray host has gone, where closing would end the program and the window stays open.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& entry : env)
            putenv(strdup(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string fresh_home()
{
    char pattern[] = "/tmp/lumora-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    std::string home = dir ? dir : "/tmp";
    std::system(("mkdir -p " + home + "/.config " + home + "/.local/share " + home + "/run && chmod 700 " +
                 home + "/run")
                    .c_str());
    return home;
}

std::vector<std::string> home_env(const std::string& home, const std::string& display)
{
    return {"HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_RUNTIME_DIR=" + home + "/run",
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb"};
}

// Milliseconds from fork to the first painted pixel of the window named title; negative on time-out.
double first_paint_ms(Display* x, const std::string& display, const std::string& home, pid_t& pid)
{
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, True);
    const auto start = Clock::now();
    pid = spawn({LUMORA_BINARY}, home_env(home, display));
    Window window = 0;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type != MapNotify)
                continue;
            char* name = nullptr;
            if (XFetchName(x, event.xmap.window, &name) && name && std::strcmp(name, "Lumora Desktop") == 0)
                window = event.xmap.window;
            if (name)
                XFree(name);
        }
        if (window) {
            XImage* image = XGetImage(x, window, 4, 0, 1, 1, AllPlanes, ZPixmap);
            if (image) {
                const unsigned long pixel = XGetPixel(image, 0, 0);
                XDestroyImage(image);
                if (((pixel >> 16) & 0xff) > 0xc0) // the prism's red end has been drawn
                    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return -1;
}

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool close_window(Display* x, const char* title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return false;
    bool sent = false;
    for (unsigned int i = 0; i < count && !sent; ++i) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name && std::strcmp(name, title) == 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            sent = XSendEvent(x, children[i], False, NoEventMask, &event) != 0;
        }
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    XSync(x, False);
    return sent;
}

struct Usage {
    long ticks = 0;
    std::map<std::string, long> switches; // per thread
    long rss_kb = 0;
    long anon_kb = 0;
    long file_kb = 0;
};

// Wake-ups between two samples: the switches of the threads alive at the end since the first sample (or
// since their start), and one for each thread that ended meanwhile.
long wake_ups(const Usage& before, const Usage& after)
{
    long total = 0;
    for (const auto& [tid, count] : after.switches) {
        const auto it = before.switches.find(tid);
        total += it == before.switches.end() ? std::max(1L, count) : count - it->second;
    }
    for (const auto& [tid, count] : before.switches)
        if (after.switches.find(tid) == after.switches.end())
            ++total;
    return total;
}

long field_after(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

Usage usage(pid_t pid)
{
    Usage result;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string value;
    for (int i = 3; i <= 15 && fields >> value; ++i)
        if (i == 14 || i == 15)
            result.ticks += std::atol(value.c_str());
    result.rss_kb = field_after(proc + "/status", "VmRSS:");
    result.anon_kb = field_after(proc + "/status", "RssAnon:");
    result.file_kb = field_after(proc + "/status", "RssFile:") + field_after(proc + "/status", "RssShmem:");
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') {
                const std::string status = proc + "/task/" + entry->d_name + "/status";
                result.switches[entry->d_name] = field_after(status, "voluntary_ctxt_switches:") +
                                                 field_after(status, "nonvoluntary_ctxt_switches:");
            }
        closedir(tasks);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const int idle_s = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string display = ":" + std::to_string(90 + getpid() % 100);
    const pid_t xvfb = spawn({"Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    Display* x = nullptr;
    for (int i = 0; i < 200 && !x; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        x = XOpenDisplay(display.c_str());
    }
    if (!x) {
        std::fprintf(stderr, "bench_gui_start: Xvfb did not start\n");
        stop(xvfb);
        return 1;
    }
    const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request"},
                             {"DISPLAY=" + display});

    std::vector<double> paints;
    for (int i = 0; i <= runs; ++i) {
        const std::string home = fresh_home();
        pid_t pid = 0;
        const double ms = first_paint_ms(x, display, home, pid);
        stop(pid);
        std::system(("rm -rf " + home).c_str());
        if (i > 0 && ms >= 0) // the first run warms the page cache
            paints.push_back(ms);
    }
    std::sort(paints.begin(), paints.end());
    if (!paints.empty())
        std::printf("first paint: median %.1f ms, min %.1f ms, max %.1f ms over %zu runs (goal: <= 300 ms)\n",
                    paints[paints.size() / 2], paints.front(), paints.back(), paints.size());
    else
        std::printf("first paint: not seen\n");

    // Idle: both programs side by side, first with the tray host, then on a desktop without one.
    // Past the update check 5 s after the start and the trim that follows its end.
    constexpr int SETTLE_S = 12;
    auto idle = [&](const char* where, bool into_tray) {
        const std::string home = fresh_home();
        pid_t lumora = 0;
        first_paint_ms(x, display, home, lumora);
        const std::string peer_home = fresh_home();
        const pid_t flameshot = spawn({"flameshot"}, home_env(peer_home, display));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (into_tray && !close_window(x, "Lumora Desktop"))
            std::printf("  (the window was not found to close)\n");
        std::this_thread::sleep_for(std::chrono::seconds(SETTLE_S - 1));
        const Usage lumora_before = usage(lumora), peer_before = usage(flameshot);
        std::this_thread::sleep_for(std::chrono::seconds(idle_s));
        const Usage lumora_after = usage(lumora), peer_after = usage(flameshot);
        std::printf("%s:\n", where);
        auto report = [idle_s](const char* name, const Usage& before, const Usage& after) {
            std::printf("  %-22s idle %d s: %ld CPU ticks, %ld wake-ups, %.1f MB resident (%.1f anonymous, "
                        "%.1f files)\n",
                        name, idle_s, after.ticks - before.ticks, wake_ups(before, after),
                        after.rss_kb / 1024.0, after.anon_kb / 1024.0, after.file_kb / 1024.0);
        };
        report("lumora-desktop", lumora_before, lumora_after);
        if (peer_after.rss_kb > 0) {
            report("flameshot (daemon)", peer_before, peer_after);
            std::printf("  resident memory ratio lumora/flameshot: %.2f (goal: <= 1); wake-ups: goal 0\n",
                        double(lumora_after.rss_kb) / double(peer_after.rss_kb));
        } else {
            std::printf("  flameshot: not running (not installed?)\n");
        }
        stop(lumora);
        stop(flameshot);
        std::system(("rm -rf " + home + " " + peer_home).c_str());
    };
    idle("with a tray host (trayer), the window closed into the tray", true);
    stop(tray);
    idle("without a tray host, the window open", false);
    XCloseDisplay(x);
    stop(xvfb);
    return paints.empty() ? 1 : 0;
}
