#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

// The program's HTTP client (libcurl, blocking, for worker threads). Every request carries the program's
// User-Agent, verifies TLS against the system's trust store (or the bundle named by CURL_CA_BUNDLE or
// SSL_CERT_FILE) and gives up after a connect time-out or a read time-out without any byte arriving.
namespace lumora::http {

inline constexpr std::chrono::seconds TIMEOUT{30};
// Every answer that is read into memory is parsed or shown: a hostile or broken service must not be able
// to fill the memory with it.
inline constexpr std::size_t DEFAULT_MAX_BYTES = 1024 * 1024;
// Statuses that mean the service is briefly unavailable.
inline constexpr long TRANSIENT_STATUS[] = {502, 503, 504};
// Seconds waited after the first, second and third failed attempt of post_retry.
inline constexpr int RETRY_DELAYS[] = {1, 2, 4};

bool is_transient(long status);

// Form fields in the order they are sent.
using Fields = std::vector<std::pair<QString, QString>>;

// application/x-www-form-urlencoded: UTF-8, blanks as "+", everything but letters, digits and "-._~"
// percent-encoded with upper-case hex digits.
QByteArray form_encode(const Fields& fields);

struct Response {
    long status = 0;
    QByteArray body;
    // Header lines of the final answer, names as sent.
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // Value of the last header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
    QString content_type() const { return QString::fromLatin1(header("Content-Type")); }
    // The body decoded as UTF-8 (malformed bytes replaced).
    QString text() const { return QString::fromUtf8(body); }
};

enum class Failure {
    Unreachable, // name resolution, connection refused or dropped
    Timeout,
    BadAddress, // malformed address or a scheme other than http and https
    Tls,        // handshake or certificate verification failed
    Cancelled,  // the body sink stopped the transfer
    TooLarge,   // the answer passed Options::max_bytes
    Other,
};

// A request that got no HTTP answer. The text is German for the user; the detail is libcurl's own
// (English) description for the log. Neither ever holds a header or body.
class TransportError : public std::runtime_error {
public:
    TransportError(Failure kind, const std::string& message, const std::string& detail = {})
        : std::runtime_error(message), kind_(kind), detail_(detail.empty() ? message : detail)
    {
    }
    Failure kind() const { return kind_; }
    // No connection or a time-out: the cases worth trying again.
    bool unreachable() const { return kind_ == Failure::Unreachable || kind_ == Failure::Timeout; }
    QString text() const { return QString::fromUtf8(what()); }
    QString detail() const { return QString::fromStdString(detail_); }

private:
    Failure kind_;
    std::string detail_;
};

// The failure of a sign-in, with the German text callers show unchanged.
class LoginError : public std::runtime_error {
public:
    explicit LoginError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

struct Options {
    std::chrono::milliseconds connect_timeout = TIMEOUT;
    // Longest time, once connected, without a byte moving in either direction.
    std::chrono::milliseconds read_timeout = TIMEOUT;
    // Longest time for the whole request, however steadily bytes arrive; 0: no limit.
    std::chrono::milliseconds total_timeout{0};
    // Largest answer body kept in memory (a body streamed into a sink is not counted); 0: no limit.
    std::size_t max_bytes = DEFAULT_MAX_BYTES;
    // Size of libcurl's receive buffer, the largest block a sink gets at once; 0: libcurl's default.
    std::size_t buffer_size = 0;
};

// One POST with a form body (an empty map sends an empty body); "Authorization: Bearer {token}" when a
// token is given. Throws TransportError when no answer arrives; every HTTP status is an answer.
Response post(const QString& url, const Fields& fields = {}, const QString& token = {},
              const Options& options = {});

// Waits the given seconds; injectable so tests don't sleep.
using Sleep = std::function<void(double seconds)>;
void real_sleep(double seconds);

// post with up to four attempts for sign-in requests: a transient status or no connection/time-out is
// logged and tried again after 1, 2 and 4 s. The fourth answer is returned whatever its status; a fourth
// attempt without connection throws LoginError. Other transport failures are thrown at once.
Response post_retry(const QString& url, const Fields& fields = {}, const QString& token = {},
                    const Sleep& sleep = real_sleep, const Options& options = {});

// Receives the body of a streamed answer block by block; returning false stops the transfer
// (TransportError with Failure::Cancelled).
using Sink = std::function<bool(const char* data, std::size_t size)>;

// One GET. With a sink, the body of an answer with a status below 400 streams into it and Response::body
// stays empty; the body of a failed status is collected (at most 64 KiB) so the caller can show it.
Response get(const QString& url, const Options& options = {}, const Sink& sink = {});

// A file sent as the last part of a multipart body. It is read from `device` block by block while it is
// sent, never whole.
struct FilePart {
    QString name;      // the form field
    QString file_name; // the file name the part carries
    QIODevice* device; // open for reading
    qint64 size;       // bytes to send
};

// One POST with a multipart/form-data body: the text fields in order, then the file. A failure to read the
// file throws TransportError with Failure::Other and the read failure's text.
Response post_multipart(const QString& url, const Fields& fields, const FilePart& file,
                        const QString& token = {}, const Options& options = {});

} // namespace lumora::http
