// The account record, the token store and signing out. The sign-in flows are in account_login.cpp.
#include "service/account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

// Replaces the token file. The new content goes into a temporary file that is created owner-only (0600)
// before a byte is written and then renamed over the old file, so no token is ever readable by others.
void write_token_file(const nlohmann::ordered_json& tokens)
{
    const std::string text = json_text::compact(tokens);
    QTemporaryFile file(QDir(paths::data_dir()).filePath(QStringLiteral(".tokens-XXXXXX.json")));
    if (!file.open())
        throw std::runtime_error("Tokendatei kann nicht geschrieben werden: " +
                                 file.errorString().toStdString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush())
        throw std::runtime_error("Tokendatei kann nicht geschrieben werden: " +
                                 file.errorString().toStdString());
    file.close();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(file.fileName().toStdWString()),
                            std::filesystem::path(token_path().toStdWString()), error);
    if (error)
        throw std::runtime_error("Tokendatei kann nicht geschrieben werden: " + error.message());
    file.setAutoRemove(false);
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
    object["server"] = record.server.toStdString();
    object["account"] = record.account.toStdString();
    object["device"] = record.device.toStdString();
    object["upload_url"] = record.upload_url.toStdString();
    object["token_ref"] = record.token_ref.toStdString();
    return object;
}

void write_account_file(const Record& record)
{
    const std::string text = json_text::indented(to_json(record));
    QSaveFile file(account_path());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit())
        throw std::runtime_error("Kontodatei kann nicht geschrieben werden: " +
                                 file.errorString().toStdString());
}

} // namespace

QString strip_slashes(QString server)
{
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server;
}

bool operator==(const Record& a, const Record& b)
{
    return a.server == b.server && a.account == b.account && a.device == b.device &&
           a.upload_url == b.upload_url && a.token_ref == b.token_ref;
}

bool server_choice_allowed(const QString& version, bool packaged)
{
    return version.contains(QLatin1String("-ptb")) || !packaged;
}

bool server_choice_allowed()
{
    return server_choice_allowed(QString::fromLatin1(APP_VERSION), paths::is_packaged());
}

QString login_server(const QString& wanted, bool allowed)
{
    const QString server = allowed && !wanted.isEmpty() ? wanted : QString::fromUtf8(DEFAULT_SERVER);
    return strip_slashes(server);
}

QString login_server(const QString& wanted)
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

QString account_path()
{
    return QDir(paths::data_dir()).filePath(QString::fromLatin1(ACCOUNT_FILE));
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

std::optional<Record> current()
{
    QFile file(account_path());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logger().error(QStringLiteral("Kontodatei nicht lesbar: %1").arg(file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    nlohmann::ordered_json object;
    try {
        object = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception& error) {
        logger().error(QStringLiteral("Kontodatei nicht lesbar: %1").arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    }
    if (!object.is_object()) {
        logger().error(QStringLiteral("Kontodatei nicht lesbar: kein JSON-Objekt"));
        return std::nullopt;
    }
    Record record{text_member(object, "server"), text_member(object, "account"),
                  text_member(object, "device"), text_member(object, "upload_url"),
                  text_member(object, "token_ref")};
    if (record.token_ref.isEmpty() || record.upload_url.isEmpty())
        return std::nullopt;
    return record;
}

Record sign_in(const TokenResult& result)
{
    const QString token = result.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty())
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: access_token"));
    if (current())
        sign_out();
    Record record;
    record.server = strip_slashes(result.value(QStringLiteral("server")).toString());
    record.account = result.value(QStringLiteral("account")).toString();
    record.device = result.value(QStringLiteral("device")).toString();
    record.upload_url = result.value(QStringLiteral("upload_url")).toString();
    if (record.upload_url.isEmpty())
        record.upload_url = record.server + QStringLiteral("/api/upload");
    record.token_ref = QUuid::createUuid().toString(QUuid::Id128);
    save_token(record.token_ref, token);
    write_account_file(record);
    return record;
}

void sign_out()
{
    const std::optional<Record> record = current();
    if (!record)
        return;
    if (const std::optional<QString> token = load_token(record->token_ref))
        revoke(record->server, *token);
    delete_token(record->token_ref);
    QFile::remove(account_path());
}

QString host(const Record& record)
{
    const QString name = QUrl(record.server).host();
    return name.isEmpty() ? record.server : name;
}

void revoke(const QString& server, const QString& token)
{
    try {
        http::post(strip_slashes(server) + QStringLiteral("/api/client/revoke"), {}, token);
    } catch (const http::TransportError& error) {
        logger().warning(QStringLiteral("Abmelden beim Server nicht möglich: %1").arg(error.text()));
    }
}

} // namespace lumora::account
