/*
 * Reads the signed-in device's record from a JSON file in the data directory, and sweeps leftover
 * temporary files out of that directory. current() opens, parses and checks the file on each call.
 * It logs through log_unreadable when the file exists but cannot be read or parsed. It returns
 * nothing for a missing file or for a record without a token reference or upload address. host()
 * and operator== work on the returned Record. remove_stale_files() is separate from the reading
 * path and matches only hidden temporary name patterns.
 */
#include "service/account_record.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "core/paths.h"

namespace lumora::account {
namespace {

// Yields a null QString for a missing member or one that is not a string, so a number or null in
// the file reads as absent instead of throwing from get.
QString text_member(const nlohmann::ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

void log_unreadable(const QString& cause)
{
    get_logger("account").error(QStringLiteral("Kontodatei nicht lesbar: %1").arg(cause));
}

} // namespace

bool operator==(const Record& a, const Record& b)
{
    return a.server == b.server && a.account == b.account && a.device == b.device &&
           a.upload_url == b.upload_url && a.token_ref == b.token_ref;
}

QString account_path()
{
    return QDir(paths::data_dir()).filePath(QString::fromLatin1(ACCOUNT_FILE));
}

std::optional<Record> current()
{
    QFile file(account_path());
    // A missing file is the signed-out state and is not logged, unlike a file that exists but
    // cannot be read.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        log_unreadable(file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    nlohmann::ordered_json object;
    try {
        // A parse error throws and becomes a logged nothing; the parsed object is only read, never
        // written back.
        object = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception& error) {
        log_unreadable(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    if (!object.is_object()) {
        log_unreadable(QStringLiteral("kein JSON-Objekt"));
        return std::nullopt;
    }
    Record record{ServiceAddress(text_member(object, "server")), text_member(object, "account"),
                  text_member(object, "device"), text_member(object, "upload_url"),
                  text_member(object, "token_ref")};
    // A record lacking either value counts as signed out, so callers never get a record without a
    // token key or an upload address.
    if (record.token_ref.isEmpty() || record.upload_url.isEmpty())
        return std::nullopt;
    return record;
}

QString host(const Record& record)
{
    // An address with a scheme gives its host alone; bare text without a scheme parses with no
    // host, so the whole text comes back unchanged.
    const QString name = QUrl(record.server.text()).host();
    return name.isEmpty() ? record.server.text() : name;
}

void remove_stale_files(std::chrono::seconds age)
{
    // The cutoff is now minus age, in UTC; with the default of 60 seconds, a file last modified 61
    // seconds ago is removed and one modified 30 seconds ago is kept.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    // Hidden and System are needed because both patterns start with a dot; account.json itself
    // matches neither pattern and is never touched.
    QDirIterator it(paths::data_dir(), {QStringLiteral(".tokens-*.json"), QStringLiteral(".account-*.json")},
                    QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        // A younger one may belong to another instance that is writing right now.
        if (it.fileInfo().lastModified().toUTC() < before && !QFile::remove(it.filePath()))
            get_logger("account").warning(
                QStringLiteral("Alte temporäre Datei nicht löschbar: %1").arg(it.fileName()));
    }
}

} // namespace lumora::account
