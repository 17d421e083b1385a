/*
 * Builds the User-Agent text sent with HTTP requests from the program version and a three-part
 * system description. system_info chooses the platform and fills name, detail (from the matching
 * *_detail helper) and machine; user_agent passes each part through clean and formats them;
 * USER_AGENT does both once and keeps the text.
 */
#include "service/useragent.h"
#include "core/os.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include "core/constants.h"
#include "platform/platform.h"

namespace lumora::useragent {

// Example: "Foo (bar); x86" becomes "Foo bar x86", so no part can close the parenthesised group
// early or split the header line.
QString clean(const QString& part)
{
    static const QRegularExpression separators(QStringLiteral("[;()\\r\\n]+"));
    QString text = part;
    text.replace(separators, QStringLiteral(" "));
    text = text.simplified();
    return text.left(80);
}

// Only the first file that opens is read; if it lacks a PRETTY_NAME line the result is "Linux" and
// later files are not tried.
QString linux_detail(const QStringList& os_release_files)
{
    for (const QString& path : os_release_files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
                continue;
            // One pair of matching double or single quotes is stripped: PRETTY_NAME="Example OS 1"
            // gives Example OS 1.
            QString value = line.mid(12).trimmed();
            if (value.size() >= 2 &&
                (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
                value.endsWith(value.front()))
                value = value.mid(1, value.size() - 2);
            return value.isEmpty() ? QStringLiteral("Linux") : value;
        }
        return QStringLiteral("Linux"); // a readable file without the value
    }
    return QStringLiteral("Linux");
}

// Example: "10.0.22631" has build 22631 and gives "Windows 11"; "10.0.19045", or a third field
// that is not plain digits, gives "Windows " plus release.
QString windows_detail(const QString& kernel_version, const QString& release)
{
    QStringList fields = kernel_version.split(QLatin1Char('.'));
    if (fields.size() >= 3) {
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        bool ok = false;
        int build = fields[2].toInt(&ok);
        if (digits.match(fields[2]).hasMatch() && ok && build >= 22000)
            return QStringLiteral("Windows 11");
    }
    return QStringLiteral("Windows ") + release;
}

QString macos_detail(const QString& product_version)
{
    return QString(QStringLiteral("macOS ") + product_version).trimmed();
}

SystemInfo system_info()
{
    SystemInfo info;
    QString machine = QString::fromStdString(os::machine_name());
    info.machine = machine.isEmpty() ? QStringLiteral("unknown") : machine;
    if (os::IS_WINDOWS) {
        info.name = QStringLiteral("Windows");
        info.detail = windows_detail(QSysInfo::kernelVersion(), QSysInfo::productVersion());
    } else if (QSysInfo::kernelType() == QLatin1String("darwin")) {
        info.name = QStringLiteral("macOS");
        info.detail = macos_detail(QSysInfo::productVersion());
    } else {
        info.name = QStringLiteral("Linux");
        info.detail =
            linux_detail({QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")});
    }
    return info;
}

QString user_agent(const SystemInfo& info)
{
    return QStringLiteral("Lumora-Desktop/%1 (%2; %3; %4)")
        .arg(QString::fromUtf8(APP_VERSION), clean(info.name), clean(info.detail), clean(info.machine));
}

const QString& USER_AGENT()
{
    static const QString text = user_agent(system_info());
    return text;
}

} // namespace lumora::useragent
