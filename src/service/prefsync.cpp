/*
 * Turns the locally stored synced preferences into a typed JSON map, fingerprints it, exchanges it
 * with the service's prefs endpoint and merges the account's answer back into the store. A sync
 * reads with request, lets decide judge the answer, and after a push records the result with
 * remember; changed_since_sync then compares the store's current fingerprint with the one
 * remembered. collect, apply and is_synced_key all draw on the same synced_keys list, so a key
 * outside it is never sent or written.
 */
#include "service/prefsync.h"

#include <QCryptographicHash>

#include "core/config.h"
#include "core/json_text.h"
#include "core/settings_schema.h"

namespace lumora::prefsync {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// A value of the service as the settings store keeps it; nothing for values no setting can hold.
std::optional<QVariant> setting_value(const nlohmann::ordered_json& value)
{
    // Unsigned numbers are checked before signed ones because nlohmann's is_number_integer is also
    // true for unsigned values, and a value above the qlonglong range would wrap; arrays, objects
    // and null fall through to nothing.
    if (value.is_boolean())
        return QVariant(value.get<bool>());
    if (value.is_number_unsigned())
        return QVariant(value.get<qulonglong>());
    if (value.is_number_integer())
        return QVariant(value.get<qlonglong>());
    if (value.is_number_float())
        return QVariant(value.get<double>());
    if (value.is_string())
        return QVariant(QString::fromStdString(value.get<std::string>()));
    return std::nullopt;
}

} // namespace

QString decision_name(Decision decision)
{
    switch (decision) {
    case Decision::Unchanged: return QStringLiteral("unchanged");
    case Decision::Push: return QStringLiteral("push");
    case Decision::Apply: return QStringLiteral("apply");
    }
    // Reached only for a value outside the enumeration, which gives an empty name.
    return {};
}

QStringList synced_keys()
{
    return settings_schema::synced_keys();
}

bool is_synced_key(const QString& key)
{
    return synced_keys().contains(key);
}

// Keys the schema does not know, and Text keys, travel as their string form; an Integer key passes
// its schema default to to_int as the fallback.
nlohmann::ordered_json typed(const QString& key, const QVariant& stored)
{
    if (const settings_schema::Entry* entry = settings_schema::find(key)) {
        switch (entry->type()) {
        case settings_schema::Type::Flag: return to_flag(stored);
        case settings_schema::Type::Integer: return to_int(stored, entry->default_value().toInt());
        case settings_schema::Type::Text: break;
        }
    }
    return utf8(stored.toString());
}

bool enabled(const Config& config)
{
    // The default "true" applies when the key was never stored, so sync stays on until it is
    // switched off.
    return config.flag(QString::fromLatin1(ENABLED_KEY), QStringLiteral("true"));
}

PrefMap collect(const Config& config)
{
    // Starting from an empty object keeps an empty store serialising as {} rather than null, both
    // for the fingerprint and for decide's empty check.
    PrefMap values = PrefMap::object();
    for (const QString& key : synced_keys()) {
        // Keys never stored are left out, so values the device only holds as defaults cannot
        // overwrite the account's.
        if (config.contains(key))
            values[utf8(key)] = typed(key, config.get(key));
    }
    return values;
}

QString fingerprint(const PrefMap& values)
{
    // Sorting the keys makes equal values give equal fingerprints whatever their order in the map.
    const std::string text = json_text::compact(values, json_text::Keys::Sorted);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
}

int apply(Config& config, const nlohmann::ordered_json& values)
{
    // A null or array answer writes nothing and returns 0.
    if (!values.is_object())
        return 0;
    const QStringList keys = synced_keys();
    int written = 0;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!keys.contains(key))
            continue;
        const std::optional<QVariant> value = setting_value(it.value());
        if (!value)
            continue;
        // The value is written as the service sent it, not passed through typed: an integer 3 is
        // stored as qlonglong 3.
        config.set(key, *value);
        ++written;
    }
    return written;
}

std::string prefs_field(const PrefMap& values)
{
    // Given keeps the map's own order, which collect builds in synced-key order.
    return json_text::compact(values, json_text::Keys::Given);
}

Answer request(const account::Record& record, const std::optional<PrefMap>& values)
{
    // Without a token nothing is sent, and the error is flagged as revoked.
    const std::optional<QString> token = account::load_token(record.token_ref);
    if (!token)
        throw SettingsError(QString::fromUtf8(account::NOT_SIGNED_IN), true);

    http::Fields fields;
    // Without values the POST carries no field and only reads; with them it stores.
    if (values)
        fields.emplace_back(QStringLiteral("prefs"), QString::fromStdString(prefs_field(*values)));
    const http::Response response =
        http::post(record.server.url(QStringLiteral("/api/client/prefs")), fields, *token);
    if (response.status == 401)
        throw SettingsError(QString::fromUtf8(account::SIGN_IN_EXPIRED), true);
    // A missing endpoint is an answer, not an error, so decide returns Unchanged for it.
    if (response.status == 404) {
        Answer answer;
        answer.unsupported = true;
        return answer;
    }

    // Every other status goes through read_answer, which throws for anything but 200.
    return read_answer(response);
}

Decision decide(Config& config, const Answer& answer)
{
    if (answer.unsupported)
        return Decision::Unchanged;
    // The account holds nothing yet: push only when the store has at least one synced value, so a
    // fresh device with an empty account stays Unchanged.
    if (answer.updated_at.isEmpty())
        return collect(config).empty() ? Decision::Unchanged : Decision::Push;
    // The same stamp as last remembered means the account's values are already here; local edits
    // are detected separately by changed_since_sync.
    if (answer.updated_at == config.text(QString::fromLatin1(STAMP_KEY)))
        return Decision::Unchanged;
    // Applying before remember makes the stored fingerprint cover the applied values, so
    // changed_since_sync is false right after an Apply.
    apply(config, answer.prefs);
    remember(config, answer);
    return Decision::Apply;
}

void remember(Config& config, const Answer& answer)
{
    // An empty stamp is not written, so the last known stamp survives.
    if (!answer.updated_at.isEmpty())
        config.set(QString::fromLatin1(STAMP_KEY), answer.updated_at);
    config.set(QString::fromLatin1(HASH_KEY), fingerprint(collect(config)));
}

bool changed_since_sync(const Config& config)
{
    // The fingerprint is always 64 hex digits, so it cannot match a store that never remembered
    // one.
    return fingerprint(collect(config)) != config.text(QString::fromLatin1(HASH_KEY));
}

} // namespace lumora::prefsync
