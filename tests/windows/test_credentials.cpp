// The token store on Windows: generic credentials of the Credential Manager (Wine keeps them in its
// registry).
#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include "core/windows/wide_text.h"
#include "platform/platform.h"

namespace lumora::platform {
namespace {

const std::string SERVICE = "lumora-desktop-test";

TEST(Credentials, TokenIsWrittenReadAndDeleted)
{
    const std::string user = "konto-ä@vistrel.example";
    const std::string token = "tok_\xE6\x97\xA5_Grüße_" + std::string(900, 'T');
    std::string error;
    ASSERT_TRUE(credential_store(SERVICE, user, token, error)) << error;
    std::string secret;
    ASSERT_TRUE(credential_lookup(SERVICE, user, secret, error)) << error;
    EXPECT_EQ(secret, token);

    // Found by other tools under "{user}@{service}", the secret as UTF-16 and the user name set.
    PCREDENTIALW found = nullptr;
    ASSERT_TRUE(CredReadW(widen(user + "@" + SERVICE).c_str(), CRED_TYPE_GENERIC, 0, &found));
    EXPECT_EQ(narrow(found->UserName, wcslen(found->UserName)), user);
    EXPECT_EQ(found->CredentialBlobSize, widen(token).size() * sizeof(wchar_t));
    CredFree(found);

    // A second store replaces the first.
    ASSERT_TRUE(credential_store(SERVICE, user, "neu", error)) << error;
    ASSERT_TRUE(credential_lookup(SERVICE, user, secret, error)) << error;
    EXPECT_EQ(secret, "neu");

    ASSERT_TRUE(credential_delete(SERVICE, user, error)) << error;
    secret = "stale";
    ASSERT_TRUE(credential_lookup(SERVICE, user, secret, error)) << error;
    EXPECT_EQ(secret, "");
}

TEST(Credentials, MissingEntryIsEmptyNotAnError)
{
    std::string secret = "stale";
    std::string error;
    EXPECT_TRUE(credential_lookup(SERVICE, "niemand", secret, error)) << error;
    EXPECT_EQ(secret, "");
    EXPECT_TRUE(credential_delete(SERVICE, "niemand", error)) << error;
    EXPECT_EQ(error, "");
}

// The Credential Manager keeps at most 2560 bytes (1280 UTF-16 units) per secret.
TEST(Credentials, TokenBeyondTheStoresLimitGetsAClearError)
{
    const std::string user = "lang";
    std::string error;
    ASSERT_TRUE(credential_store(SERVICE, user, std::string(1280, 'a'), error)) << error;
    std::string secret;
    ASSERT_TRUE(credential_lookup(SERVICE, user, secret, error)) << error;
    EXPECT_TRUE(secret == std::string(1280, 'a'));

    const std::string token(1281, 'b');
    EXPECT_FALSE(credential_store(SERVICE, user, token, error));
    EXPECT_NE(error.find("zu lang"), std::string::npos) << error;
    EXPECT_EQ(error.find(token), std::string::npos);
    // The entry stored before stays as it was.
    ASSERT_TRUE(credential_lookup(SERVICE, user, secret, error)) << error;
    EXPECT_TRUE(secret == std::string(1280, 'a')) << secret.size() << " bytes";
    EXPECT_TRUE(credential_delete(SERVICE, user, error)) << error;
}

} // namespace
} // namespace lumora::platform
