#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Versions, channels, and the checks of a channel manifest: its Ed25519 signature and its content. Nothing
// here touches the network or the file system, so it can be fed arbitrary bytes.
namespace lumora::update {

// The failure of an update step, with the German text the window shows unchanged.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

inline constexpr const char* DEFAULT_CHANNEL = "stable";

// Channel keys and their labels, in the order the settings offer them.
const std::vector<std::pair<QString, QString>>& CHANNELS();
bool is_channel(const QString& channel);
// The label of a channel ("Stable", "PTB (Vorabversion)"); the key itself when it is unknown.
QString channel_label(const QString& channel);
// Every build starts on the stable channel, whatever its version.
QString default_channel(const QString& version = {});

// Ordered by (major, minor, patch, release flag, pre-release number): a pre-release sorts before the release
// of the same core version, and among its pre-releases only the number after the last "." counts.
using VersionKey = std::array<long long, 5>;
VersionKey parse_version(const QString& text);
// Whether remote is newer than local (the running program's version when not given).
bool is_newer(const QString& remote, const QString& local = {});

// The trusted signing keys of this build: Base64 texts of raw 32-byte Ed25519 public keys.
QStringList PUBLIC_KEYS();

// Strict Base64 (standard alphabet, "=" padding only at the end, length a multiple of 4); nothing when the
// text is not of that form.
std::optional<QByteArray> decode_base64_strict(const QString& text);

// Whether one of keys signed body: signature is the Base64 text of the 64-byte signature, white space around
// it ignored. A key that is not a valid Base64 32-byte key is skipped.
bool verify(const QByteArray& body, const QString& signature, const QStringList& keys = PUBLIC_KEYS());

// A release found in a verified manifest.
struct Release {
    QString version;
    QString channel;
    // The manifest's members as they came (release notes and the like, for the window), plus "file": the
    // entry of this platform.
    QVariantMap members;
};

// The download of a release.
struct FileEntry {
    QString name;
    QString url;
    qint64 size = 0;
    QString sha256;
};

// The entry under "file" of a release; throws UpdateError ("Die Versionsdatei ist unvollständig.") when it
// is missing or malformed.
FileEntry file_entry(const Release& release);

// Reads a verified manifest for channel and platform_key ("windows", "linux" or "flatpak", which falls back
// to "linux"). Throws UpdateError when it is not UTF-8 JSON, lacks a member or has one of the wrong kind,
// or belongs to another channel.
Release read_release(const QByteArray& manifest, const QString& channel, const QString& platform_key);

} // namespace lumora::update
