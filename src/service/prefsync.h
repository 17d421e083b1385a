#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>

#include "service/account.h"
#include "service/upload_settings.h"

namespace lumora {
class Config;
}

// Preference sync: the editor's tool values ("editor/…") and shortcuts ("keys/…") travel with the account;
// capture hotkeys and every other setting stay on the device.
namespace lumora::prefsync {

using account::SettingsError;

inline constexpr char ENABLED_KEY[] = "sync/enabled";
inline constexpr char STAMP_KEY[] = "sync/updated_at";
inline constexpr char HASH_KEY[] = "sync/last_hash";

// Synced key -> flag, integer or text, in the order of synced_keys.
using PrefMap = nlohmann::ordered_json;

// The service's answer to a read or a store.
struct Answer {
    PrefMap prefs = PrefMap::object(); // always an object
    QString updated_at;                // the account's stamp; empty when it holds no preferences yet
    bool unsupported = false;          // the service has no preference endpoint (404)
};

enum class Decision { Unchanged, Push, Apply };
// "unchanged", "push", "apply"
QString decision_name(Decision decision);

// "keys/{name}" for the key map's sixteen entries, then "editor/{key}" for the eleven tool settings, built
// from those tables so that a key added there travels too.
QStringList synced_keys();
bool is_synced_key(const QString& key);

// A stored value as it travels: flag, integer (the default when it is no integer) or text, by the key's type.
nlohmann::ordered_json typed(const QString& key, const QVariant& stored);

// Sync is on unless "sync/enabled" says otherwise.
bool enabled(const Config& config);
// The locally stored synced values, typed, in synced-key order; keys never stored are left out.
PrefMap collect(const Config& config);
// SHA-256 (64 lower-case hex digits) of the map's JSON text with sorted keys and ASCII escapes. Stored and
// compared across versions, so the text form never changes.
QString fingerprint(const PrefMap& values);
// Writes every synced key of values to the store as it came and returns how many were written; other keys,
// and values that are no flag, number or text, are ignored.
int apply(Config& config, const nlohmann::ordered_json& values);

// Reads the account's preferences (no values) or stores the given ones. Touches no setting, so it may run
// on a background thread. Throws SettingsError (no token, 401 revoked, other refusals, an answer that is no
// JSON object) and http::TransportError (no answer). A service without the endpoint (404) gives the
// unsupported answer.
// The answer of a request with status 200 (other statuses: SettingsError as for answer_object).
Answer read_answer(const http::Response& response);
Answer request(const account::Record& record, const std::optional<PrefMap>& values = std::nullopt);
// The "prefs" form field of a store: members in the map's order, ASCII escapes.
std::string prefs_field(const PrefMap& values);

// Judges the answer to a read. Apply has already taken the account's values into the store and
// remembered the answer; Push asks the caller to store the local values; Unchanged needs nothing.
Decision decide(Config& config, const Answer& answer);
// Records the answer's stamp (when it has one) and the fingerprint of the local values after a sync.
void remember(Config& config, const Answer& answer);
// Whether the local synced values differ from those at the last sync (true before the first).
bool changed_since_sync(const Config& config);

} // namespace lumora::prefsync

Q_DECLARE_METATYPE(lumora::prefsync::Answer)
