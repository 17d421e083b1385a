// A fake external program (xdg-open, gio, kbuildsycoca6, xclip, grim …): copied or linked under the name of
// the program it stands for onto a test PATH. It writes what it was started with to
// $FAKE_RECORD_DIR/{name}-{pid}.txt, one item per line:
//   name=…, arg=… (each argument), pid=, sid= (session id), ppid=, fd=N:target (every open descriptor),
//   stdin=… (bytes read from standard input, when FAKE_READ_STDIN is set), env=NAME=VALUE (each variable).
// Then it writes $FAKE_STDERR to standard error and exits with $FAKE_EXIT_CODE (default 0).
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);
    std::string text = "name=" + name + "\n";
    for (int i = 1; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    text += "pid=" + std::to_string(getpid()) + "\nsid=" + std::to_string(getsid(0)) +
            "\nppid=" + std::to_string(getppid()) + "\n";
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            char target[4096];
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            text +=
                std::string("fd=") + entry->d_name + ":" + std::string(target, n > 0 ? size_t(n) : 0) + "\n";
        }
        closedir(dir);
    }
    if (std::getenv("FAKE_READ_STDIN")) {
        std::string input;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
            input.append(buf, n);
        text += "stdin=" + input + "\n";
    }
    for (char** e = environ; *e; ++e)
        text += std::string("env=") + *e + "\n";

    if (const char* dir = std::getenv("FAKE_RECORD_DIR")) {
        std::string path = std::string(dir) + "/" + name + "-" + std::to_string(getpid()) + ".txt";
        std::string partial = path + ".part";
        if (FILE* f = std::fopen(partial.c_str(), "w")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            std::rename(partial.c_str(), path.c_str());
        }
    }
    if (const char* err = std::getenv("FAKE_STDERR"))
        std::fputs(err, stderr);
    const char* code = std::getenv("FAKE_EXIT_CODE");
    return code ? std::atoi(code) : 0;
}
