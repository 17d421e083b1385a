/*
 * Holds one Ed25519 key pair made by OpenSSL for a test, and gives its public key and signatures
 * in base64 and its private key as an unencrypted PEM file.
 */
#include "signing_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace lumora::test {

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    // Construction throws instead of leaving an object without a key.
    if (!key_)
        throw std::runtime_error("OpenSSL makes no Ed25519 key");
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(key_);
}

QString SigningKey::public_base64() const
{
    // An Ed25519 public key is 32 bytes; a signature is 64.
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(raw), static_cast<int>(length)).toBase64());
}

QString SigningKey::sign(const QByteArray& body) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 signs the whole message in one pass without a separate digest, so no digest is named
    // and the one-shot EVP_DigestSign is used.
    const bool ok =
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(body.constData()),
                       static_cast<size_t>(body.size())) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("OpenSSL cannot sign");
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(signature), static_cast<int>(length)).toBase64());
}

bool SigningKey::write_pem(const QString& path) const
{
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!file)
        return false;
    const bool ok = PEM_write_PrivateKey(file, key_, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The fclose result counts too, because buffered data is only flushed there.
    return std::fclose(file) == 0 && ok;
}

} // namespace lumora::test
