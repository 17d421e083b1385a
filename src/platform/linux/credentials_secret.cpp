// Credential store on Linux: the Secret Service (gnome-keyring, KWallet's bridge, KeePassXC) via libsecret.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A keyring that waits for a prompt nobody answers ("choose a password" for a new keyring) would hold the
// caller forever: every call gets a cancellable that a watchdog cancels after this long.
constexpr std::chrono::seconds KEYRING_LIMIT{30};

class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new())
    {
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!finished_.wait_for(lock, KEYRING_LIMIT, [this] { return done_; })) {
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

std::string take_message(GError* failure, Deadline& deadline)
{
    std::string message = failure && failure->message ? failure->message : "unbekannter Fehler";
    if (deadline.expired())
        message = "keine Antwort nach " + std::to_string(KEYRING_LIMIT.count()) +
                  " s (wartet der Schlüsselbund auf eine Eingabe?)";
    if (failure)
        g_error_free(failure);
    return message;
}

} // namespace

bool credential_store(const std::string& service, const std::string& user, const std::string& secret,
                      std::string& error)
{
    GError* failure = nullptr;
    Deadline deadline;
    const std::string label = "Password for '" + user + "' on '" + service + "'";
    const gboolean stored = secret_password_store_sync(
        &SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), deadline.cancellable(), &failure,
        "service", service.c_str(), "username", user.c_str(), static_cast<char*>(nullptr));
    if (!stored || failure) {
        error = take_message(failure, deadline);
        return false;
    }
    return true;
}

bool credential_lookup(const std::string& service, const std::string& user, std::string& secret,
                       std::string& error)
{
    GError* failure = nullptr;
    Deadline deadline;
    gchar* found =
        secret_password_lookup_sync(&SCHEMA, deadline.cancellable(), &failure, "service", service.c_str(),
                                    "username", user.c_str(), static_cast<char*>(nullptr));
    if (failure) {
        if (found)
            secret_password_free(found);
        error = take_message(failure, deadline);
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
    Deadline deadline;
    secret_password_clear_sync(&SCHEMA, deadline.cancellable(), &failure, "service", service.c_str(),
                               "username", user.c_str(), static_cast<char*>(nullptr));
    if (failure) {
        error = take_message(failure, deadline);
        return false;
    }
    return true;
}

} // namespace lumora::platform
