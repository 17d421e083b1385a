#pragma once

#include <chrono>

#include <QString>
#include <optional>

#include "service/service_address.h"

// The account record of "account.json": what the signed-in device is. Reading it needs nothing but Qt Core,
// so the command line answers "status" without loading the network, keyring and graphics libraries.
namespace lumora::account {

inline constexpr const char* ACCOUNT_FILE = "account.json";

// The signed-in device. The token is never part of it.
struct Record {
    ServiceAddress server;
    QString account;
    QString device;
    QString upload_url;
    QString token_ref; // 32 lower-case hex digits, the token's key in the token store
};
bool operator==(const Record& a, const Record& b);

QString account_path();

// The account record of "account.json", read anew on every call; nothing when signed out or unreadable.
std::optional<Record> current();

// Host part of the record's server address, or the whole address when it has none.
QString host(const Record& record);
// Removes temporary account and token files older than `age` left by an instance that was killed while
// writing them.
void remove_stale_files(std::chrono::seconds age = std::chrono::seconds(60));

} // namespace lumora::account
