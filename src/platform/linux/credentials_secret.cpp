// Credential store on Linux: the Secret Service (gnome-keyring, KWallet's bridge, KeePassXC) via libsecret.
#include <libsecret/secret.h>

#include <string>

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

// A keyring that waits for a prompt nobody answers (a password asked for on another screen) would hold the
// caller forever: the store gives up after this long.
constexpr guint KEYRING_LIMIT_S = 30;
// After giving up, how long the keyring may take to take its prompt back.
constexpr gint64 DISMISS_LIMIT_US = 5 * G_USEC_PER_SEC;

std::string take_message(GError* failure)
{
    std::string message = failure && failure->message ? failure->message : "unbekannter Fehler";
    if (failure)
        g_error_free(failure);
    return message;
}

// One asynchronous store, run on a main context of its own so that the time limit's cancel and the
// keyring's answer to it are handled on this thread. Kept on the heap: when the keyring never answers at
// all, the late callback must still find it.
struct StoreCall {
    bool done = false;
    gboolean stored = FALSE;
    GError* failure = nullptr;
};

} // namespace

bool credential_store(const std::string& service, const std::string& user, const std::string& secret,
                      std::string& error)
{
    const std::string label = "Password for '" + user + "' on '" + service + "'";
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* call = new StoreCall;
    secret_password_store(
        &SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* finished = static_cast<StoreCall*>(data);
            finished->stored = secret_password_store_finish(result, &finished->failure);
            finished->done = true;
        },
        call, "service", service.c_str(), "username", user.c_str(), static_cast<char*>(nullptr));
    const gint64 deadline = g_get_monotonic_time() + gint64{KEYRING_LIMIT_S} * G_USEC_PER_SEC;
    bool expired = false;
    while (!call->done) {
        const gint64 now = g_get_monotonic_time();
        if (!expired && now >= deadline) {
            // The keyring takes its prompt back; its answer arrives on this context.
            expired = true;
            g_cancellable_cancel(cancellable);
        } else if (expired && now >= deadline + DISMISS_LIMIT_US) {
            break;
        }
        // Wakes at least every 200 ms to look at the clock.
        GSource* tick = g_timeout_source_new(200);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    g_main_context_unref(context);
    if (!call->done) {
        // Never answered: the call stays behind, with its state.
        error = "keine Antwort nach " + std::to_string(KEYRING_LIMIT_S) + " s";
        return false;
    }
    const bool stored = call->stored && !call->failure;
    const std::string reason = take_message(call->failure);
    if (!stored)
        error = expired ? "keine Antwort nach " + std::to_string(KEYRING_LIMIT_S) +
                              " s (wartet der Schlüsselbund auf eine Eingabe?)"
                        : reason;
    delete call;
    return stored;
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
