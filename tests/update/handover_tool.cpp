// Both sides of an AppImage hand-over, as separate processes:
//   handover_tool install PATH          the running program: install(PATH), print "started", then live on
//                                       until its standard input ends
//   handover_tool record DIR [ARG ...]  the new program (started by the replaced AppImage): writes how it was
//                                       started to DIR/started and whether its predecessor still runs to
//                                       DIR/waiting, waits for it like the program's start does, then writes
//                                       DIR/waited.
#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <iostream>
#include <limits>
#include <string>
#include <unistd.h>

#include "core/logger.h"
#include "update/update.h"

extern char** environ;

namespace {

std::string link_target(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Descriptors open in this process, each "fd -> target", without the one that lists them.
std::string open_descriptors()
{
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return "?";
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(own))
            continue;
        out += "fd " + name + " -> " + link_target("/proc/self/fd/" + name) + "\n";
    }
    closedir(dir);
    return out;
}

bool write_text(const QString& path, const std::string& text)
{
    QFile file(path + ".tmp");
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0)
        return false;
    file.close();
    QFile::remove(path);
    return file.rename(path);
}

int record(int argc, char** argv)
{
    const QString dir = QString::fromLocal8Bit(argv[2]);
    // Taken before anything of Qt or the program opens descriptors of its own.
    std::string started = open_descriptors();
    started += "pid " + std::to_string(getpid()) + "\n";
    started += "sid " + std::to_string(getsid(0)) + "\n";
    started += "argc " + std::to_string(argc - 3) + "\n";
    for (int i = 3; i < argc; ++i)
        started += std::string("arg ") + argv[i] + "\n";
    for (char** entry = environ; *entry; ++entry)
        started += std::string("env ") + *entry + "\n";
    if (!write_text(dir + "/started", started))
        return 1;

    const long long previous = qEnvironmentVariable("LUMORA_WAIT_PID").toLongLong();
    const auto previous_state = [previous] {
        const bool alive = previous > 0 && kill(static_cast<pid_t>(previous), 0) == 0;
        return std::string("previous ") + (alive ? "alive" : "gone") + "\n";
    };
    if (!write_text(dir + "/waiting", previous_state()))
        return 1;
    lumora::update::wait_for_previous();
    std::string waited = previous_state();
    waited +=
        std::string("variable ") + (qEnvironmentVariableIsSet("LUMORA_WAIT_PID") ? "set" : "removed") + "\n";
    return write_text(dir + "/waited", waited) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc >= 3)
        return record(argc, argv);
    if (mode != "install" || argc != 3) {
        std::cerr << "usage: handover_tool install PATH | record DIR [ARG ...]\n";
        return 2;
    }
    lumora::setup_logging();
    QCoreApplication app(argc, argv);
    try {
        lumora::update::install(QString::fromLocal8Bit(argv[2]));
    } catch (const lumora::update::InstallError& error) {
        std::cerr << "install: " << error.what() << std::endl;
        return 1;
    }
    std::cout << "started" << std::endl;
    // The window quits shortly after the hand-over, here when the test says so; the new copy waits for
    // exactly this.
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    return 0;
}
