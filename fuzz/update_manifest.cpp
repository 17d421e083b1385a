// Arbitrary manifest bytes and signature texts into verify and the manifest reading.
//
// Input: one selector byte (channel and platform), then the signature text, a NUL byte, and the manifest's
// bytes (without a NUL the rest is both). Checks beyond "no crash": a signature made over the bytes by the
// harness's own key always verifies, the input's own signature never verifies with a key that cannot have
// made it, and a manifest that reads as a release always has a usable file entry.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "update/manifest.h"

using namespace lumora::update;

namespace {

struct Signer {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");

    QString public_base64() const
    {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64());
    }

    QString sign(const QByteArray& body) const
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(body.constData()),
                       size_t(body.size()));
        EVP_MD_CTX_free(ctx);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(signature), int(length)).toBase64());
    }
};

const Signer& signer()
{
    static const Signer instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t rest_size = size - 1;
    const void* nul = std::memchr(rest, 0, rest_size);
    const size_t split = nul ? size_t(static_cast<const char*>(nul) - rest) : rest_size;
    const QString signature = QString::fromUtf8(rest, int(split));
    const QByteArray manifest =
        nul ? QByteArray(rest + split + 1, int(rest_size - split - 1)) : QByteArray(rest, int(rest_size));

    const QStringList keys = {signer().public_base64(), QStringLiteral("kein Schlüssel"), signature.left(44)};
    // The harness's key cannot have made a signature that came from the input.
    if (verify(manifest, signature, {signer().public_base64()}))
        std::abort();
    verify(manifest, signature, keys);
    if (!verify(manifest, "\n" + signer().sign(manifest) + "  ", keys))
        std::abort();
    decode_base64_strict(signature);
    parse_version(signature);

    static const char* const channels[] = {"stable", "ptb", "beta"};
    static const char* const platforms[] = {"linux", "windows", "flatpak"};
    try {
        const Release release = read_release(manifest, channels[selector % 3], platforms[(selector / 3) % 3]);
        const FileEntry entry = file_entry(release);
        if (entry.name.isEmpty() || entry.size < 0)
            std::abort();
        is_newer(release.version);
    } catch (const UpdateError&) {
    }
    return 0;
}
