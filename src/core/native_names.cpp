/*
 * Turns file-name bytes into a QString and back without loss. decode takes each valid UTF-8
 * sequence as text and puts every other byte b in as the single code unit 0xDC00 + b; encode
 * reverses exactly that, writing kept units as raw bytes and the rest as UTF-8. shown, is_file and
 * open_for_reading share the same test for kept units, and on POSIX the last two hand the system
 * the encoded bytes, while a name without kept units is opened through QFile as usual.
 */
#include "core/native_names.h"

#include <QFileInfo>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace lumora::native_names {

namespace {

// Example: the byte 0xE9 is kept as U+DCE9.
constexpr ushort KEPT_BYTE = 0xDC00;

// decode, encode and shown all use this one test, so a unit counts as a kept byte in each of them
// alike.
bool is_kept_byte(const QString& name, int i)
{
    const ushort u = name.at(i).unicode();
    // Lone low surrogate in the kept range: not the second half of a pair.
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !name.at(i - 1).isHighSurrogate());
}

bool has_kept_bytes(const QString& name)
{
    for (int i = 0; i < name.size(); ++i) {
        if (is_kept_byte(name, i))
            return true;
    }
    return false;
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
int sequence_length(unsigned char lead)
{
    // 0xC0, 0xC1 and 0xF5 and above are excluded (they can only start overlong or out-of-range
    // forms), and continuation bytes 0x80–0xBF give 0.
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

QString decode(const QByteArray& bytes)
{
    QString name;
    name.reserve(bytes.size());
    int i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes.at(i));
        const int length = sequence_length(lead);
        // A sequence reaching past the end is not tried; its lead byte is kept. Example: "f\xE9te"
        // at i = 1 takes E9 74 65, which does not survive the round trip, so 0xE9 is kept and "t",
        // "e" are decoded afresh.
        if (length > 0 && i + length <= bytes.size()) {
            const QByteArray sequence = bytes.mid(i, length);
            const QString decoded = QString::fromUtf8(sequence);
            // Valid exactly when it comes back as the same bytes (no overlong form, no surrogate, no U+FFFD
            // put in for a broken sequence).
            if (!decoded.isEmpty() && decoded.toUtf8() == sequence && !decoded.at(0).isLowSurrogate() &&
                !(decoded.size() == 1 && decoded.at(0).isSurrogate())) {
                name += decoded;
                i += length;
                continue;
            }
        }
        // Only the lead byte is consumed, so the bytes after it get their own chance to start a
        // valid sequence.
        name += QChar(static_cast<ushort>(KEPT_BYTE + lead));
        ++i;
    }
    return name;
}

QByteArray encode(const QString& name)
{
    QByteArray bytes;
    int start = 0;
    for (int i = 0; i < name.size(); ++i) {
        if (!is_kept_byte(name, i))
            continue;
        // Runs of text between kept units go out as UTF-8, each kept unit as one raw byte: "f"
        // U+DCE9 "te" gives 66 E9 74 65.
        bytes += name.mid(start, i - start).toUtf8();
        bytes += static_cast<char>(name.at(i).unicode() - KEPT_BYTE);
        start = i + 1;
    }
    bytes += name.mid(start).toUtf8();
    return bytes;
}

QString shown(const QString& name)
{
    if (!has_kept_bytes(name))
        return name;
    QString text = name;
    for (int i = 0; i < text.size(); ++i) {
        // Tested on name, not text: each replacement is one code unit, so indices stay aligned and
        // a replaced unit never changes the test.
        if (is_kept_byte(name, i))
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

bool is_file(const QString& name)
{
#ifdef _WIN32
    return QFileInfo(name).isFile();
#else
    struct stat info {};
    // stat follows links, so a link to a regular file counts as a file.
    return ::stat(encode(name).constData(), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

bool open_for_reading(QFile& file, const QString& name, QString& error)
{
#ifndef _WIN32
    // Only names holding kept bytes bypass QFile, whose own name conversion would not give the
    // original bytes back.
    if (has_kept_bytes(name)) {
        const int fd = ::open(encode(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // With AutoCloseHandle the file owns fd after a successful open; on failure it is closed
        // here.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            error = file.errorString();
            ::close(fd);
            return false;
        }
        return true;
    }
#endif
    file.setFileName(name);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace lumora::native_names
