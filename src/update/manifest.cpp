/*
 * Checks a channel manifest and turns it into a Release. verify decodes a strict-Base64 signature
 * and tries it as Ed25519 against each 32-byte key; read_release then parses the JSON, converts it
 * through to_variant, picks this platform's entry and validates it with file_entry. Versions
 * become VersionKey arrays compared lexicographically, which is how is_newer decides. Content
 * faults throw UpdateError with the INCOMPLETE text, a channel mismatch with its own.
 */
#include "update/manifest.h"

#include <openssl/evp.h>

#include <QVariantList>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "core/constants.h"

namespace lumora::update {

namespace {

const QString INCOMPLETE = QStringLiteral("Die Versionsdatei ist unvollständig.");

// Deeper manifests are refused rather than converted by recursion without end.
constexpr int MAX_DEPTH = 64;

bool all_digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A piece made only of digits as its number (saturated), anything else as 0.
long long number_or_zero(const QString& piece)
{
    // Example: "12" gives 12, "3rc" gives 0, and a 30-digit piece gives the long long maximum:
    // all_digits has already passed, so a failing toULongLong can only mean overflow.
    if (!all_digits(piece))
        return 0;
    bool ok = false;
    const qulonglong value = piece.toULongLong(&ok);
    if (!ok || value > static_cast<qulonglong>(std::numeric_limits<long long>::max()))
        return std::numeric_limits<long long>::max();
    return static_cast<long long>(value);
}

int base64_value(ushort c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

using Json = nlohmann::json;

QVariant to_variant(const Json& value, int depth)
{
    // Each nested object or array adds one level, so JSON nested more than MAX_DEPTH deep throws
    // instead of recursing further; null and other kinds become an invalid QVariant, which the
    // is_* checks treat as missing.
    if (depth > MAX_DEPTH)
        throw UpdateError(INCOMPLETE);
    switch (value.type()) {
    case Json::value_t::object: {
        QVariantMap map;
        for (const auto& [key, member] : value.items())
            map.insert(QString::fromStdString(key), to_variant(member, depth + 1));
        return map;
    }
    case Json::value_t::array: {
        QVariantList list;
        for (const Json& item : value)
            list.append(to_variant(item, depth + 1));
        return list;
    }
    case Json::value_t::string: return QString::fromStdString(value.get<std::string>());
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return static_cast<qlonglong>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<qulonglong>(value.get<std::uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    default: return QVariant();
    }
}

// "size": a whole number or its decimal text; nothing when it is neither.
std::optional<qint64> size_value(const QVariant& value)
{
    // Example: 1048576 as a JSON number or as the text "1048576" gives 1048576; -1, "-1", "+5", "
    // 5", 1.5 and values above the qint64 maximum give nothing, since all_digits and ok reject
    // what toLongLong alone would accept or overflow on.
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::LongLong: {
        const qlonglong size = value.toLongLong();
        return size >= 0 ? std::optional<qint64>(size) : std::nullopt;
    }
    case QMetaType::ULongLong: {
        const qulonglong size = value.toULongLong();
        return size <= static_cast<qulonglong>(std::numeric_limits<qint64>::max())
                   ? std::optional<qint64>(static_cast<qint64>(size))
                   : std::nullopt;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong: {
        const qlonglong size = value.toLongLong();
        return size >= 0 ? std::optional<qint64>(size) : std::nullopt;
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        bool ok = false;
        const qlonglong size = text.toLongLong(&ok);
        return all_digits(text) && ok ? std::optional<qint64>(size) : std::nullopt;
    }
    default: return std::nullopt;
    }
}

bool is_string(const QVariant& value)
{
    return static_cast<QMetaType::Type>(value.type()) == QMetaType::QString;
}

bool is_map(const QVariant& value)
{
    return static_cast<QMetaType::Type>(value.type()) == QMetaType::QVariantMap;
}

// A file name that stays inside the download folder.
bool plain_file_name(const QString& name)
{
    // Example: "app.AppImage" passes; ".", "..", "../x", "a/b", "a\b" and a name containing NUL
    // are refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The entry of a platform; for "flatpak" the "flatpak" entry when present and non-empty, else "linux".
QVariant platform_entry(const QVariantMap& files, const QString& platform_key)
{
    if (platform_key == QLatin1String("flatpak")) {
        const QVariant flatpak = files.value(QStringLiteral("flatpak"));
        // Counted as empty: a missing or null member, an empty object, an empty string or an empty
        // list. Any other value is returned as it is, and read_release refuses it unless it is an
        // object.
        const bool empty = flatpak.isNull() || (is_map(flatpak) && flatpak.toMap().isEmpty()) ||
                           (is_string(flatpak) && flatpak.toString().isEmpty()) ||
                           (flatpak.type() == QVariant::List && flatpak.toList().isEmpty());
        return empty ? files.value(QStringLiteral("linux")) : flatpak;
    }
    return files.value(platform_key);
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool verify_with_key(const QByteArray& body, const QByteArray& signature, const QByteArray& raw_key)
{
    // The digest arguments stay null because Ed25519 hashes the message itself, which is why the
    // one-shot EVP_DigestVerify is used; only its result 1 counts as a valid signature.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_key.constData()),
        static_cast<size_t>(raw_key.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(body.constData()),
                            static_cast<size_t>(body.size())) == 1;
}

} // namespace

const std::vector<std::pair<QString, QString>>& CHANNELS()
{
    static const std::vector<std::pair<QString, QString>> channels = {
        {QStringLiteral("stable"), QStringLiteral("Stable")},
        {QStringLiteral("ptb"), QStringLiteral("PTB (Vorabversion)")},
    };
    return channels;
}

bool is_channel(const QString& channel)
{
    // Keys compare case-sensitively, so "Stable" (a label) is not a channel.
    for (const auto& [key, label] : CHANNELS()) {
        if (key == channel)
            return true;
    }
    return false;
}

QString channel_label(const QString& channel)
{
    for (const auto& [key, label] : CHANNELS()) {
        if (key == channel)
            return label;
    }
    return channel;
}

QString default_channel(const QString& version)
{
    (void)version;
    return QString::fromLatin1(DEFAULT_CHANNEL);
}

VersionKey parse_version(const QString& text)
{
    const int dash = text.indexOf(QLatin1Char('-'));
    const QString core = dash < 0 ? text : text.left(dash);
    const QString pre = dash < 0 ? QString() : text.mid(dash + 1);
    VersionKey key{0, 0, 0, 1, 0};
    const QStringList pieces = core.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < pieces.size(); ++i)
        key[static_cast<size_t>(i)] = number_or_zero(pieces[i]);
    if (!pre.isEmpty()) {
        key[3] = 0;
        key[4] = number_or_zero(pre.mid(pre.lastIndexOf(QLatin1Char('.')) + 1));
    }
    return key;
}

bool is_newer(const QString& remote, const QString& local)
{
    // Only a null local selects the running version; an empty non-null string parses as 0.0.0, so
    // any remote above that counts as newer.
    return parse_version(remote) > parse_version(local.isNull() ? QString::fromUtf8(APP_VERSION) : local);
}

QStringList PUBLIC_KEYS()
{
    QStringList keys;
    // Keys are separated by ";" and trimmed; empty pieces, as from a trailing ";", are dropped.
    for (const QString& key : QString::fromUtf8(build::UPDATE_KEYS).split(QLatin1Char(';'))) {
        if (!key.trimmed().isEmpty())
            keys << key.trimmed();
    }
    return keys;
}

std::optional<QByteArray> decode_base64_strict(const QString& text)
{
    // Example: a 44-character key with one "=" leaves 43 characters: ten full groups give 30 bytes
    // and the last three characters give 2 more, the 32 bytes verify requires.
    if (text.size() % 4 != 0)
        return std::nullopt;
    int padding = 0;
    // At most two "=" are taken off the end; any other "=" reaches base64_value, which rejects it.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == QLatin1Char('='))
        ++padding;
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    quint32 bits = 0;
    int count = 0;
    for (int i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i].unicode());
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<quint32>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // With padding, the last group holds 2 or 3 characters.
    if (count == 2) {
        // Two characters carry 12 bits, whose top 8 form one byte; three carry 18 bits, giving two
        // bytes. A single leftover character cannot form a byte and fails the decode.
        out += static_cast<char>((bits >> 4) & 0xff);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    } else if (count != 0) {
        return std::nullopt;
    }
    return out;
}

bool verify(const QByteArray& body, const QString& signature, const QStringList& keys)
{
    const std::optional<QByteArray> raw_signature = decode_base64_strict(signature.trimmed());
    if (!raw_signature)
        return false;
    for (const QString& key : keys) {
        const std::optional<QByteArray> raw_key = decode_base64_strict(key.trimmed());
        // Keys that do not decode to exactly 32 bytes are skipped; the first key that verifies
        // ends the loop, and with no usable key the result is false.
        if (raw_key && raw_key->size() == 32 && verify_with_key(body, *raw_signature, *raw_key))
            return true;
    }
    return false;
}

FileEntry file_entry(const Release& release)
{
    // All four members are checked before any is used, so a FileEntry is made complete or not at
    // all.
    const QVariant file = release.members.value(QStringLiteral("file"));
    if (!is_map(file))
        throw UpdateError(INCOMPLETE);
    const QVariantMap entry = file.toMap();
    const QVariant name = entry.value(QStringLiteral("name"));
    const QVariant url = entry.value(QStringLiteral("url"));
    const QVariant sha256 = entry.value(QStringLiteral("sha256"));
    const std::optional<qint64> size = size_value(entry.value(QStringLiteral("size")));
    if (!is_string(name) || !plain_file_name(name.toString()) || !is_string(url) || !is_string(sha256) ||
        !size)
        throw UpdateError(INCOMPLETE);
    return FileEntry{name.toString(), url.toString(), *size, sha256.toString()};
}

Release read_release(const QByteArray& manifest, const QString& channel, const QString& platform_key)
{
    Json json;
    try {
        json = Json::parse(manifest.constData(), manifest.constData() + manifest.size());
    } catch (const Json::exception&) {
        throw UpdateError(INCOMPLETE);
    }
    if (!json.is_object())
        throw UpdateError(INCOMPLETE);
    Release release;
    release.members = to_variant(json, 0).toMap();
    const QVariant files = release.members.value(QStringLiteral("files"));
    const QVariant version = release.members.value(QStringLiteral("version"));
    if (!is_map(files) || !is_string(version))
        throw UpdateError(INCOMPLETE);
    const QVariant entry = platform_entry(files.toMap(), platform_key);
    if (!is_map(entry))
        throw UpdateError(INCOMPLETE);
    // The chosen entry is stored under "file", overwriting any manifest member of that name, so
    // file_entry and the window read it from members.
    release.members.insert(QStringLiteral("file"), entry);
    file_entry(release); // every member of the entry present and of its kind
    // A manifest without "channel" counts as the default channel; a manifest naming another
    // channel is refused, so a request for "stable" cannot be answered with a "ptb" manifest.
    const QVariant claimed =
        release.members.value(QStringLiteral("channel"), QString::fromLatin1(DEFAULT_CHANNEL));
    if (!is_string(claimed))
        throw UpdateError(INCOMPLETE);
    if (claimed.toString() != channel)
        throw UpdateError(QStringLiteral("Die Versionsdatei gehört zu einem anderen Kanal."));
    release.version = version.toString();
    release.channel = claimed.toString();
    return release;
}

} // namespace lumora::update
