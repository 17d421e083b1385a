#include "support/desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

namespace lumora::test {
namespace {

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString first_line(QProcess& process, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < timeout_ms) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
            break;
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

PrivateBus::PrivateBus()
{
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    write_file(config, QStringLiteral(
                           R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                           .arg(dir_.path())
                           .toUtf8());
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    address_ = first_line(daemon_, 10000);
    if (!address_.isEmpty())
        env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus()
{
    stop(daemon_);
}

PrivateDisplay::PrivateDisplay()
{
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("320x240x24")});
    QString number = first_line(server_, 10000);
    if (!number.isEmpty()) {
        display_ = QStringLiteral(":") + number;
        env_.set("DISPLAY", display_);
    }
}

PrivateDisplay::~PrivateDisplay()
{
    stop(server_);
}

BusDouble::BusDouble(const QStringList& names, int fail_first)
{
    QStringList args;
    for (const QString& name : names)
        args << QStringLiteral("--name") << name;
    args << QStringLiteral("--record") << dir_.filePath(QStringLiteral("calls.txt"));
    args << QStringLiteral("--fail-first") << QString::number(fail_first);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(LUMORA_DBUS_DOUBLE), args);
    ready_ = first_line(process_, 10000) == QLatin1String("ready");
}

BusDouble::~BusDouble()
{
    stop(process_);
}

QStringList BusDouble::calls() const
{
    return QString::fromUtf8(read_file(dir_.filePath(QStringLiteral("calls.txt"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TestPath::TestPath() : original_path_(qEnvironmentVariable("PATH"))
{
    QDir(dir_.path()).mkpath(QStringLiteral("bin"));
    QDir(dir_.path()).mkpath(QStringLiteral("records"));
}

void TestPath::add_fake(const QString& name)
{
    QFile::link(QStringLiteral(LUMORA_FAKE_PROGRAM), QDir(bin()).filePath(name));
}

bool TestPath::add_real(const QString& name)
{
    QString real = QStandardPaths::findExecutable(name, original_path_.split(QLatin1Char(':')));
    return !real.isEmpty() && QFile::link(real, QDir(bin()).filePath(name));
}

std::vector<QStringList> TestPath::records(const QString& name) const
{
    QDir dir(record_dir());
    QFileInfoList files =
        dir.entryInfoList({name + QStringLiteral("-*.txt")}, QDir::Files, QDir::Time | QDir::Reversed);
    std::vector<QStringList> out;
    for (const QFileInfo& file : files)
        out.push_back(
            QString::fromUtf8(read_file(file.filePath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return out;
}

std::vector<QStringList> TestPath::wait_for_records(const QString& name, size_t count, int timeout_ms) const
{
    wait_until([&] { return records(name).size() >= count; }, timeout_ms);
    return records(name);
}

QStringList record_values(const QStringList& record, const QString& key)
{
    QStringList out;
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : record) {
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    }
    return out;
}

QString record_env(const QStringList& record, const QString& name)
{
    for (const QString& entry : record_values(record, QStringLiteral("env"))) {
        if (entry.startsWith(name + QLatin1Char('=')))
            return entry.mid(name.size() + 1);
    }
    return {};
}

LogCapture::LogCapture() : start_(QFileInfo(process_log_path()).size()) {}

QString LogCapture::text() const
{
    return QString::fromUtf8(read_file(process_log_path()).mid(static_cast<int>(start_)));
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

} // namespace lumora::test
