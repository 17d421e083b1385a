// The account record, the token store and signing out. The sign-in flows are in account_login.cpp.
#include "service/account.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <QUuid>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/constants.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "service/answers.h"

namespace lumora::account {

namespace {

const Logger& logger()
{
    static const Logger instance = get_logger("account");
    return instance;
}

// Serialises this process's read-modify-write of the token file.
std::mutex& token_file_mutex()
{
    static std::mutex mutex;
    return mutex;
}

bool use_keyring()
{
    return !qEnvironmentVariableIsSet("LUMORA_TOKEN_STORE") ||
           qEnvironmentVariable("LUMORA_TOKEN_STORE") == QLatin1String("keyring");
}

// The token file's object; an unreadable or broken file counts as empty (with a warning), never as a
// failure, so a damaged fallback never stops signing in or out.
nlohmann::ordered_json read_token_file(bool& exists)
{
    QFile file(token_path());
    exists = file.exists();
    if (!exists)
        return nlohmann::ordered_json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        logger().warning(QStringLiteral("Tokendatei nicht lesbar: %1").arg(file.errorString()));
        return nlohmann::ordered_json::object();
    }
    const QByteArray bytes = file.readAll();
    auto tokens =
        nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!tokens.is_object()) {
        logger().warning(QStringLiteral("Tokendatei nicht lesbar: kein gültiges JSON-Objekt"));
        return nlohmann::ordered_json::object();
    }
    return tokens;
}

// A file's new text, written into a temporary file in the data folder (created owner-only before a byte is
// written when `owner_only`) and put in place by commit, which renames it over the path. A link planted at
// the path is replaced, never written through. Until then it is removed when the object goes.
class StagedFile {
public:
    StagedFile(const QString& temp_pattern, const std::string& text, bool owner_only, const char* failure)
        : file_(QDir(paths::data_dir()).filePath(temp_pattern)), failure_(failure)
    {
        if (!file_.open())
            throw std::runtime_error(failure_ + file_.errorString().toStdString());
        if (owner_only)
            file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file_.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
            !file_.flush())
            throw std::runtime_error(failure_ + file_.errorString().toStdString());
        file_.close();
    }

    void commit(const QString& path)
    {
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(file_.fileName().toStdWString()),
                                std::filesystem::path(path.toStdWString()), error);
        if (error)
            throw std::runtime_error(failure_ + error.message());
        file_.setAutoRemove(false);
    }

private:
    QTemporaryFile file_;
    const char* failure_;
};

void replace_file(const QString& path, const QString& temp_pattern, const std::string& text, bool owner_only,
                  const char* failure)
{
    StagedFile(temp_pattern, text, owner_only, failure).commit(path);
}

void write_token_file(const nlohmann::ordered_json& tokens)
{
    replace_file(token_path(), QStringLiteral(".tokens-XXXXXX.json"), json_text::compact(tokens), true,
                 "Tokendatei kann nicht geschrieben werden: ");
}

QString text_member(const nlohmann::ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

nlohmann::ordered_json to_json(const Record& record)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["server"] = record.server.text().toStdString();
    object["account"] = record.account.toStdString();
    object["device"] = record.device.toStdString();
    object["upload_url"] = record.upload_url.toStdString();
    object["token_ref"] = record.token_ref.toStdString();
    return object;
}

// The account record's next text, staged beside "account.json". A staged record that outlives its sign-in
// (the process was killed) names a token that no record holds: revoke_stray_tokens finds it by it.
StagedFile stage_account_file(const Record& record)
{
    return StagedFile(QStringLiteral(".account-XXXXXX.json"), json_text::indented(to_json(record)), false,
                      "Kontodatei kann nicht geschrieben werden: ");
}

} // namespace

bool server_choice_allowed(const QString& version, bool packaged)
{
    return version.contains(QLatin1String("-ptb")) || !packaged;
}

bool server_choice_allowed()
{
    return server_choice_allowed(QString::fromLatin1(APP_VERSION), paths::is_packaged());
}

ServiceAddress default_server()
{
    return ServiceAddress(QString::fromUtf8(DEFAULT_SERVER));
}

ServiceAddress login_server(const QString& wanted, bool allowed)
{
    return allowed && !wanted.isEmpty() ? ServiceAddress(wanted) : default_server();
}

ServiceAddress login_server(const QString& wanted)
{
    return login_server(wanted, server_choice_allowed());
}

QString device_name(const QString& host_name)
{
    const QString name = host_name.isEmpty() ? QStringLiteral("Mein Rechner") : host_name;
    return name.left(60);
}

QString device_name()
{
    return device_name(QSysInfo::machineHostName());
}

QString token_path()
{
    return QDir(paths::data_dir()).filePath(QString::fromLatin1(TOKEN_FILE));
}

void save_token(const QString& ref, const QString& token)
{
    if (use_keyring()) {
        std::string error;
        if (platform::credential_store(KEYRING_SERVICE, ref.toStdString(), token.toStdString(), error))
            return;
        logger().warning(
            QStringLiteral("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: %1")
                .arg(QString::fromStdString(error)));
    }
    std::lock_guard<std::mutex> lock(token_file_mutex());
    bool exists = false;
    nlohmann::ordered_json tokens = read_token_file(exists);
    tokens[ref.toStdString()] = token.toStdString();
    write_token_file(tokens);
}

std::optional<QString> load_token(const QString& ref)
{
    if (use_keyring()) {
        std::string secret;
        std::string error;
        if (!platform::credential_lookup(KEYRING_SERVICE, ref.toStdString(), secret, error))
            logger().debug(
                QStringLiteral("Schlüsselbund nicht lesbar: %1").arg(QString::fromStdString(error)));
        else if (!secret.empty())
            return QString::fromStdString(secret);
    }
    // Also while the credential store is back: a token that once had to go to the file is still found.
    std::lock_guard<std::mutex> lock(token_file_mutex());
    bool exists = false;
    const nlohmann::ordered_json tokens = read_token_file(exists);
    const auto it = tokens.find(ref.toStdString());
    if (it == tokens.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

void delete_token(const QString& ref)
{
    if (use_keyring()) {
        std::string error;
        platform::credential_delete(KEYRING_SERVICE, ref.toStdString(), error);
    }
    std::lock_guard<std::mutex> lock(token_file_mutex());
    bool exists = false;
    nlohmann::ordered_json tokens = read_token_file(exists);
    if (!exists || !tokens.contains(ref.toStdString()))
        return;
    tokens.erase(ref.toStdString());
    try {
        write_token_file(tokens);
    } catch (const std::runtime_error& error) {
        // Signing out still completes; the entry stays behind in the owner-only file.
        logger().warning(QString::fromUtf8(error.what()));
    }
}

Record sign_in(const TokenResult& result)
{
    const QString& token = result.access_token;
    if (token.isEmpty())
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: access_token"));
    Record record;
    record.server = result.server;
    record.account = answers::clean_text(result.account);
    record.device = answers::clean_text(result.device);
    record.upload_url = result.upload_url;
    if (record.upload_url.isEmpty())
        record.upload_url = record.server.url(QStringLiteral("/api/upload"));
    // The token is sent to this address with every upload.
    if (!answers::upload_url_allowed(record.upload_url, record.server.text())) {
        revoke(record.server, token);
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: Der Server nennt eine unsichere "
                                        "Upload-Adresse."));
    }
    if (current())
        sign_out();
    record.token_ref = QUuid::createUuid().toString(QUuid::Id128);
    try {
        // The record is staged before the token is stored and put in place after it: a crash in between
        // leaves the staged record, by which the next start revokes the token.
        StagedFile staged = stage_account_file(record);
        save_token(record.token_ref, token);
        staged.commit(account_path());
    } catch (const std::exception&) {
        // A token that cannot be kept must not stay valid at the service.
        revoke(record.server, token);
        delete_token(record.token_ref);
        throw;
    }
    return record;
}

void revoke_stray_tokens(std::chrono::seconds age)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    const std::optional<Record> signed_in = current();
    QDirIterator it(paths::data_dir(), {QStringLiteral(".account-*.json")},
                    QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        // A younger one may belong to a sign-in that is running right now.
        if (it.fileInfo().lastModified().toUTC() >= before)
            continue;
        QFile file(it.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.read(64 * 1024);
        file.close();
        const auto staged = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                          nullptr, false);
        if (!staged.is_object())
            continue;
        const QString ref = text_member(staged, "token_ref");
        if (ref.isEmpty() || (signed_in && signed_in->token_ref == ref))
            continue;
        if (const std::optional<QString> token = load_token(ref)) {
            const bool revoked = revoke(ServiceAddress(text_member(staged, "server")), *token);
            logger().warning(revoked ? QStringLiteral("Unterbrochene Anmeldung: Token widerrufen")
                                     : QStringLiteral("Unterbrochene Anmeldung: Token gelöscht, Widerruf "
                                                      "beim Server nicht möglich"));
            delete_token(ref);
        }
        QFile::remove(it.filePath());
    }
}

bool sign_out()
{
    const std::optional<Record> record = current();
    if (!record)
        return true;
    bool revoked = false;
    if (const std::optional<QString> token = load_token(record->token_ref))
        revoked = revoke(record->server, *token);
    else
        logger().warning(QStringLiteral("Abmelden beim Server nicht möglich: kein Token gefunden"));
    delete_token(record->token_ref);
    QFile::remove(account_path());
    return revoked;
}

bool revoke(const ServiceAddress& server, const QString& token)
{
    try {
        const http::Response response =
            http::post(server.url(QStringLiteral("/api/client/revoke")), {}, token);
        // 401: the service no longer knows the token, which is what was asked for.
        if ((response.status >= 200 && response.status < 300) || response.status == 401)
            return true;
        logger().warning(QStringLiteral("Abmelden beim Server nicht möglich: HTTP %1").arg(response.status));
    } catch (const http::TransportError& error) {
        logger().warning(QStringLiteral("Abmelden beim Server nicht möglich: %1").arg(error.text()));
    }
    return false;
}

} // namespace lumora::account
