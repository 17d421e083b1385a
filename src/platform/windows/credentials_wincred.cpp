// Qt-free: kept compiling with the mingw-w64 cross compiler.
// Credential store on Windows: the Credential Manager, generic credentials named "{user}@{service}" with
// the secret as UTF-16 text, as cross-language keyring libraries keep them.
#include <windows.h>

#include <wincred.h>

#include <string>
#include <vector>

#include "core/windows/wide_text.h"
#include "platform/platform.h"

namespace lumora::platform {

namespace {

// Windows' limit since Vista (5 * 512 bytes); mingw-w64's header still has the older 512.
constexpr std::size_t MAX_SECRET_BYTES = 5 * 512;

std::wstring target_name(const std::string& service, const std::string& user)
{
    return widen(user + "@" + service);
}

std::string last_error(const char* what)
{
    return std::string(what) + ": " + system_error_text(GetLastError());
}

} // namespace

bool credential_store(const std::string& service, const std::string& user, const std::string& secret,
                      std::string& error)
{
    std::wstring target = target_name(service, user);
    std::wstring name = widen(user);
    std::wstring blob = widen(secret);
    const std::size_t bytes = blob.size() * sizeof(wchar_t);
    // Windows refuses a longer secret with an unspecific error, and Wine stores it: say plainly what is
    // wrong.
    if (bytes > MAX_SECRET_BYTES) {
        SecureZeroMemory(blob.data(), bytes);
        error = "Das Token ist zu lang für die Windows-Anmeldeinformationsverwaltung (" +
                std::to_string(bytes) + " Bytes, höchstens " + std::to_string(MAX_SECRET_BYTES) + ").";
        return false;
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    const bool stored = CredWriteW(&credential, 0);
    SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    if (!stored) {
        error = last_error("Die Windows-Anmeldeinformationsverwaltung hat das Token nicht gespeichert");
        return false;
    }
    return true;
}

bool credential_lookup(const std::string& service, const std::string& user, std::string& secret,
                       std::string& error)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        if (GetLastError() == ERROR_NOT_FOUND) {
            secret.clear();
            return true;
        }
        error = last_error("Die Windows-Anmeldeinformationsverwaltung ist nicht lesbar");
        return false;
    }
    secret = narrow(reinterpret_cast<const wchar_t*>(found->CredentialBlob),
                    found->CredentialBlobSize / sizeof(wchar_t));
    CredFree(found);
    return true;
}

bool credential_delete(const std::string& service, const std::string& user, std::string& error)
{
    if (!CredDeleteW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND) {
        error = last_error(
            "Das Token konnte nicht aus der Windows-Anmeldeinformationsverwaltung entfernt werden");
        return false;
    }
    return true;
}

} // namespace lumora::platform
