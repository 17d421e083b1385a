#include "service/uploader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/logger.h"
#include "service/http.h"

namespace lumora {

QString FileUploader::find_link(const QString& answer)
{
    static const QRegularExpression link(QStringLiteral("https?://[^\\s<>\"'\\[\\]{}|\\\\^`]+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return link.match(answer).captured(0);
}

std::pair<bool, QString> FileUploader::upload_file(const QString& path,
                                                   const std::optional<account::Record>& account, bool direct)
{
    std::optional<QString> token = account ? account::load_token(account->token_ref) : std::nullopt;
    if (!token)
        return {false, QString::fromUtf8(NOT_SIGNED_IN)};

    http::Response response;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw http::TransportError(http::Failure::Other,
                                       QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
        http::Fields fields;
        if (direct)
            fields.emplace_back(QStringLiteral("link"), QStringLiteral("direct"));
        http::FilePart part{QStringLiteral("file"), QFileInfo(path).fileName(), &file, file.size()};
        response = http::post_multipart(account->upload_url, fields, part, *token);
    } catch (const http::TransportError& e) {
        get_logger("uploader").error(QStringLiteral("Upload-Fehler: %1").arg(e.text()));
        return {false, QStringLiteral("Upload fehlgeschlagen: %1").arg(e.text())};
    }

    if (response.status == 401)
        return {false, QString::fromUtf8(REVOKED)};
    if (response.status != 200)
        return {false, QStringLiteral("Upload fehlgeschlagen (HTTP %1): %2")
                           .arg(response.status)
                           .arg(response.text().left(200))};
    QString link = find_link(response.text());
    if (link.isEmpty())
        return {true, QString::fromUtf8(NO_ADDRESS)};
    return {true, link};
}

} // namespace lumora
