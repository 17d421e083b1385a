// Credential store on Linux: the Secret Service (gnome-keyring, KWallet's bridge, KeePassXC) via libsecret.
#include <libsecret/secret.h>

#include "platform/platform.h"

namespace lumora::platform {

namespace {

// The generic schema with the attributes cross-language keyring libraries use, matched by attributes only,
// so `secret-tool lookup service … username …` finds our entries and we find theirs.
const SecretSchema SCHEMA = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, {}}},
};

std::string take_message(GError* failure)
{
    std::string message = failure && failure->message ? failure->message : "unbekannter Fehler";
    if (failure)
        g_error_free(failure);
    return message;
}

} // namespace

bool credential_store(const std::string& service, const std::string& user, const std::string& secret,
                      std::string& error)
{
    GError* failure = nullptr;
    const std::string label = "Password for '" + user + "' on '" + service + "'";
    const gboolean stored = secret_password_store_sync(
        &SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &failure, "service",
        service.c_str(), "username", user.c_str(), static_cast<char*>(nullptr));
    if (!stored || failure) {
        error = take_message(failure);
        return false;
    }
    return true;
}

bool credential_lookup(const std::string& service, const std::string& user, std::string& secret,
                       std::string& error)
{
    GError* failure = nullptr;
    gchar* found = secret_password_lookup_sync(&SCHEMA, nullptr, &failure, "service", service.c_str(),
                                               "username", user.c_str(), static_cast<char*>(nullptr));
    if (failure) {
        if (found)
            secret_password_free(found);
        error = take_message(failure);
        return false;
    }
    secret = found ? std::string(found) : std::string();
    if (found)
        secret_password_free(found);
    return true;
}

bool credential_delete(const std::string& service, const std::string& user, std::string& error)
{
    GError* failure = nullptr;
    secret_password_clear_sync(&SCHEMA, nullptr, &failure, "service", service.c_str(), "username",
                               user.c_str(), static_cast<char*>(nullptr));
    if (failure) {
        error = take_message(failure);
        return false;
    }
    return true;
}

} // namespace lumora::platform
