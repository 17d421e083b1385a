#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>

namespace lumora::test {

QString standin_binary();

// The service stand-in (tools/standin) as a child process on a port the system chose, stopped by pid when
// the object goes. Options are the stand-in's own ("--approve-after", "1", …).
class Standin {
public:
    explicit Standin(const QStringList& options = {}, bool tls = false);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    bool running() const { return !url_.isEmpty(); }
    // "http://127.0.0.1:{port}" (https with tls).
    QString url() const { return url_; }
    int port() const;
    // The PEM file of its self-signed certificate (tls only).
    QString cert_path() const { return cert_path_; }
    // What it wrote to standard error so far (one line per request, or its complaint).
    QString output();

    // Run-time control: the same options as on the command line ("fail" and "slow" add a rule).
    void set_option(const QString& name, const QString& value = QStringLiteral("yes"));
    void unset_option(const QString& name);
    // The requests it received (all, or those to one path), each with method, path, params, status, headers.
    nlohmann::json journal(const QString& path = {});
    int count(const QString& path) { return static_cast<int>(journal(path).size()); }
    void clear_journal();
    // The valid device tokens, and a new one for tests that need a signed-in device without a flow.
    nlohmann::json tokens();
    QString issue_token(const QString& account = {}, const QString& device = {});

private:
    nlohmann::json control(const char* method, const QString& path,
                           const QList<QPair<QString, QString>>& form = {});

    std::unique_ptr<QProcess> process_;
    QString url_;
    QString cert_path_;
    QString dir_;
    QByteArray errors_;
};

} // namespace lumora::test
