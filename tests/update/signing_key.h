#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

struct evp_pkey_st;

namespace lumora::test {

// An Ed25519 key pair made by OpenSSL for one test; never written anywhere but a test's own folder.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Base64 of the raw 32-byte public key, as the build's key list holds it.
    QString public_base64() const;
    // Base64 of the 64-byte signature over body.
    QString sign(const QByteArray& body) const;
    // Writes the private key as PEM (for the stand-in's --update-key); false when it cannot be written.
    bool write_pem(const QString& path) const;

private:
    evp_pkey_st* key_ = nullptr;
};

} // namespace lumora::test
