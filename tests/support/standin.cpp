/*
 * Starts the Standin program as a child, learns its URL from the first line it prints, and then
 * talks to it over HTTP on its /_standin control paths through control(), which throws on any
 * failure. With tls the child writes its certificate into a temporary folder, and the destructor
 * removes that folder after stopping the child.
 */
#include "support/standin.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <stdexcept>

#include "support/desktop.h"

namespace lumora::test {

QString standin_binary()
{
    return QStringLiteral(LUMORA_STANDIN);
}

Standin::Standin(const QStringList& options, bool tls) : process_(std::make_unique<QProcess>())
{
    // Port 0 lets the system choose a free port; the real port is read back from the child's
    // output.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--exit-with-parent")};
    if (tls) {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lumora-standin-XXXXXX"));
        // The local QTemporaryDir goes away at the end of this block, so auto-removal is off and
        // the destructor removes the folder instead.
        dir.setAutoRemove(false);
        dir_ = dir.path();
        cert_path_ = dir_ + QStringLiteral("/standin.pem");
        args << QStringLiteral("--tls") << QStringLiteral("--write-cert") << cert_path_;
    }
    args << options;
    process_->start(standin_binary(), args);
    if (!process_->waitForStarted(10000))
        throw std::runtime_error("lumora-standin does not start");
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Reads until a whole line has arrived, 10 s pass, or nothing is ready and the child is no
    // longer running.
    while (!out.contains('\n') && timer.elapsed() < 10000) {
        if (!process_->waitForReadyRead(200) && process_->state() != QProcess::Running)
            break;
        out += process_->readAllStandardOutput();
    }
    const int at = out.indexOf("listening on ");
    if (at < 0) {
        errors_ += process_->readAllStandardError();
        throw std::runtime_error("lumora-standin did not come up: " + errors_.toStdString());
    }
    url_ = QString::fromUtf8(out.mid(at + 13).trimmed());
}

Standin::~Standin()
{
    stop_process(*process_);
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
}

int Standin::port() const
{
    return QUrl(url_).port();
}

QString Standin::output()
{
    // readAllStandardError drains the buffer, so errors_ keeps everything read so far and each
    // call returns the whole text.
    errors_ += process_->readAllStandardError();
    return QString::fromUtf8(errors_);
}

nlohmann::json Standin::control(const char* method, const QString& path,
                                const QList<QPair<QString, QString>>& form)
{
    httplib::Client client(url_.toStdString());
    // With TLS the client checks the server against the certificate the child wrote.
    if (!cert_path_.isEmpty())
        client.set_ca_cert_path(cert_path_.toStdString());
    client.set_read_timeout(10);
    httplib::Params params;
    for (const auto& [name, value] : form)
        params.emplace(name.toStdString(), value.toStdString());
    // Only "GET" is sent as a GET; any other method string becomes a form POST.
    const httplib::Result result = QByteArray(method) == "GET" ? client.Get(path.toStdString())
                                                               : client.Post(path.toStdString(), params);
    // No answer, or any status other than 200, throws, so callers get either parsed JSON or an
    // exception.
    if (!result || result->status != 200)
        throw std::runtime_error("stand-in control " + path.toStdString() + " failed");
    return nlohmann::json::parse(result->body);
}

void Standin::set_option(const QString& name, const QString& value)
{
    control("POST", QStringLiteral("/_standin/option"),
            {{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
}

void Standin::unset_option(const QString& name)
{
    control("POST", QStringLiteral("/_standin/option"),
            {{QStringLiteral("name"), name}, {QStringLiteral("unset"), QStringLiteral("1")}});
}

nlohmann::json Standin::journal(const QString& path)
{
    QString target = QStringLiteral("/_standin/journal");
    if (!path.isEmpty())
        target += QStringLiteral("?path=") + QString::fromUtf8(QUrl::toPercentEncoding(path));
    return control("GET", target);
}

void Standin::clear_journal()
{
    control("POST", QStringLiteral("/_standin/journal/clear"));
}

nlohmann::json Standin::tokens()
{
    return control("GET", QStringLiteral("/_standin/tokens"));
}

QString Standin::issue_token(const QString& account, const QString& device)
{
    const auto answer = control("POST", QStringLiteral("/_standin/tokens"),
                                {{QStringLiteral("account"), account}, {QStringLiteral("device"), device}});
    // at() throws when the answer has no access_token.
    return QString::fromStdString(answer.at("access_token").get<std::string>());
}

} // namespace lumora::test
