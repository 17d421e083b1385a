// A portal request on a private bus: the request hears only the portal's Response at its own path, keeps an
// answer that came before anyone waited, and takes no signal of another signature for an answer.
#include <QDBusMessage>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "platform/dbus/portal_request.h"
#include "platform/dbus/session_bus.h"
#include "support/desktop.h"

namespace lumora {
namespace {

using platform::PortalRequest;

TEST(PortalRequest, TokensAndPaths)
{
    EXPECT_TRUE(QRegularExpression("^lumora_[0-9a-f]{16}$").match(PortalRequest::token(8)).hasMatch());
    EXPECT_NE(PortalRequest::token(8), PortalRequest::token(8));
    const struct {
        const char* unique_name;
        const char* path;
    } cases[] = {
        {":1.42", "/org/freedesktop/portal/desktop/request/1_42/lumora_00ff"},
        {":1.2.3", "/org/freedesktop/portal/desktop/request/1_2_3/lumora_00ff"},
        {"no.colon", "/org/freedesktop/portal/desktop/request/no_colon/lumora_00ff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalRequest::path(QString::fromLatin1(c.unique_name), QStringLiteral("lumora_00ff")),
                  QString::fromLatin1(c.path))
            << c.unique_name;
}

TEST(PortalRequest, HearsOnlyTheResponseAtItsPath)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    platform::SessionBus client("request-test");
    platform::SessionBus portal("portal-test");
    ASSERT_TRUE(client.connected() && portal.connected());
    ASSERT_TRUE(portal.connection().registerService(QString::fromLatin1(platform::PORTAL_SERVICE)));

    const QString token = PortalRequest::token(8);
    PortalRequest request(client.connection(), token);
    PortalRequest other(client.connection(), PortalRequest::token(8));
    ASSERT_TRUE(request.listening() && other.listening());

    const QString to = client.connection().baseService();
    const auto response = [&](const QVariantList& args) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            to, PortalRequest::path(to, token), QString::fromLatin1(platform::PORTAL_REQUEST),
            QStringLiteral("Response"));
        signal.setArguments(args);
        ASSERT_TRUE(portal.connection().send(signal));
    };
    // Sent before anyone waits, and first one that is no answer.
    response({QStringLiteral("not an answer")});
    response({0u, QVariantMap{{QStringLiteral("uri"), QStringLiteral("file:///tmp/a.png")}}});

    const std::optional<platform::PortalResponse> answer = request.wait(5000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0u);
    EXPECT_EQ(answer->results.value(QStringLiteral("uri")).toString(), QStringLiteral("file:///tmp/a.png"));
    EXPECT_FALSE(other.wait(300));
}

} // namespace
} // namespace lumora
