#pragma once

#include <QString>
#include <QStringList>

// The User-Agent text of every HTTP request: program, version and a short system description.
namespace lumora::useragent {

struct SystemInfo {
    QString name;    // "Linux", "Windows" or "macOS"
    QString detail;  // such as "Debian GNU/Linux 12 (bookworm)"
    QString machine; // such as "x86_64"
};

// The raw system description of the running system.
SystemInfo system_info();

// Pieces of system_info, kept apart so every platform's rule can be checked anywhere.
// PRETTY_NAME of the first readable os-release file, or "Linux".
QString linux_detail(const QStringList& os_release_files);
// "Windows 11" from build 22000 on, else "Windows " and the release name.
QString windows_detail(const QString& kernel_version, const QString& release);
QString macos_detail(const QString& product_version);

// Runs of ";", "(", ")", CR and LF become a blank, white space is collapsed, at most 80 characters remain.
QString clean(const QString& part);

QString user_agent(const SystemInfo& info);
// Computed on first use, unchanged for the life of the process.
const QString& USER_AGENT();

} // namespace lumora::useragent
