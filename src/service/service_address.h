#pragma once

#include <QString>
#include <utility>

namespace lumora {

// The base address of the service or of the update server. Paths ("/api/upload", "/changelog") are appended
// to it, so it never ends in "/": those are dropped here, once, where an address enters (the server chosen
// for a sign-in, the account file, the build's and the environment's addresses), and nowhere later.
class ServiceAddress {
public:
    ServiceAddress() = default;
    explicit ServiceAddress(QString address) : text_(std::move(address))
    {
        while (text_.endsWith(QLatin1Char('/')))
            text_.chop(1);
    }

    const QString& text() const { return text_; }
    // The address of `path` (starting with "/") on this server.
    QString url(const QString& path) const { return text_ + path; }

    bool operator==(const ServiceAddress& other) const { return text_ == other.text_; }
    bool operator!=(const ServiceAddress& other) const { return text_ != other.text_; }

private:
    QString text_;
};

} // namespace lumora
