/*
 * Implements the blocking requests declared in http.h with libcurl's easy interface. Each request
 * builds one Transfer, which applies the settings every request shares and installs header, body
 * and progress callbacks that fill its Response and set failure flags. The caller then sets the
 * method and body on handle() and calls perform, which checks those flags before libcurl's code so
 * that a stop forced by a callback keeps its real cause. post_retry repeats post with the waits in
 * RETRY_DELAYS, get can stream into a Sink, and post_multipart hands a file to libcurl through the
 * FileReader callbacks while the file is sent.
 */
#include "service/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/logger.h"
#include "service/useragent.h"

namespace lumora::http {

namespace {

// Bodies of failed statuses kept for the caller of a streamed GET.
constexpr std::size_t ERROR_BODY_LIMIT = 65536;

void global_init()
{
    // call_once runs libcurl's process-wide setup a single time, even when several worker threads
    // start their first transfer at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Unreachable and Timeout are the two kinds TransportError::unreachable() reports, so this mapping
// decides what post_retry tries again; codes not listed here, such as CURLE_TOO_MANY_REDIRECTS,
// become Other and are thrown at once.
Failure classify(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // An answer cut short is counted with the dropped connections, so a sign-in POST that breaks
    // mid-answer is retried.
    case CURLE_PARTIAL_FILE: return Failure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::BadAddress;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return Failure::Tls;
    default: return Failure::Other;
    }
}

// What the user reads for libcurl's common failures; libcurl's own English text goes to the log.
QString user_text(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("Server nicht gefunden (Name nicht auflösbar)");
    case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("Proxy nicht gefunden (Name nicht auflösbar)");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("Keine Verbindung zum Server möglich");
    case CURLE_GOT_NOTHING: return QStringLiteral("Der Server hat ohne Antwort aufgelegt");
    case CURLE_SEND_ERROR: return QStringLiteral("Verbindung beim Senden unterbrochen");
    case CURLE_RECV_ERROR: return QStringLiteral("Verbindung beim Empfangen unterbrochen");
    case CURLE_PARTIAL_FILE: return QStringLiteral("Antwort des Servers unvollständig");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau");
    case CURLE_URL_MALFORMAT: return QStringLiteral("Ungültige Adresse");
    case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("Adresse mit nicht unterstütztem Protokoll");
    case CURLE_TOO_MANY_REDIRECTS: return QStringLiteral("Zu viele Weiterleitungen");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("Zertifikat des Servers nicht vertrauenswürdig");
    case CURLE_SSL_CONNECT_ERROR: return QStringLiteral("Sichere Verbindung zum Server fehlgeschlagen");
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return QStringLiteral("Sichere Verbindung nicht möglich (TLS-Fehler)");
    case CURLE_OUT_OF_MEMORY: return QStringLiteral("Nicht genug Arbeitsspeicher");
    // An unlisted code shows its number, for example "Übertragungsfehler (curl 42)", so the user's
    // text can be matched with the log line.
    default: return QStringLiteral("Übertragungsfehler (curl %1)").arg(static_cast<int>(code));
    }
}

QByteArray env_value(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and one set to an empty string both give an empty array, and callers treat
    // both as absent.
    return value ? QByteArray(value) : QByteArray();
}

// One libcurl transfer with everything every request of the program shares: User-Agent, bearer token,
// time-outs, TLS verification and CA bundle, http(s) only, answer headers and body collected. Requests of
// other kinds (multipart upload, streamed download) set their method and body on handle() and call perform.
class Transfer {
public:
    // Options are held as a copy because the callbacks read the limits while perform runs; if
    // curl_easy_init fails, nothing is owned yet, so throwing here leaves nothing to release.
    Transfer(const QString& url, const QString& token, const Options& options) : options_(options)
    {
        global_init();
        curl_ = curl_easy_init();
        if (!curl_)
            throw TransportError(Failure::Other, "libcurl kann nicht gestartet werden");
        url_ = url.toUtf8();
        user_agent_ = useragent::USER_AGENT().toUtf8();
        // Cleared so perform can tell whether libcurl wrote a message; an empty buffer falls back
        // to curl_easy_strerror.
        error_[0] = '\0';
        curl_easy_setopt(curl_, CURLOPT_URL, url_.constData());
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, user_agent_.constData());
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
        // Keeps libcurl from using signals, which it would otherwise do for name-resolution
        // time-outs; signals cannot be used safely when transfers run on several threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        // Any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which classify turns into
        // BadAddress.
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect never downgrades: from https only to https. Only a service that is itself plain http
        // (the local stand-in) may send on to http.
        https_ = url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        // When https_ is set, a redirect to http fails with CURLE_UNSUPPORTED_PROTOCOL; perform
        // spots this case by the Location header of the last answer.
        curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, https_ ? "https" : "http,https");
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
        // An eleventh redirect fails with CURLE_TOO_MANY_REDIRECTS, which has its own user text.
        curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count()));
        // The read time-out: libcurl's low-speed limit averages over several seconds, so a request whose
        // body went out at once would wait longer than asked. Watch for bytes moving ourselves instead.
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        // libcurl calls this often during the transfer, including while no data moves, which lets
        // it measure idle time; a non-zero return aborts the transfer.
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
        if (options.buffer_size)
            curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(options.buffer_size));
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
        // The usual variables name an extra trust bundle (a test's own certificate authority, a company
        // proxy's); without them the system's store is used.
        ca_bundle_ = env_value("CURL_CA_BUNDLE");
        // CURL_CA_BUNDLE takes precedence; SSL_CERT_FILE is read only when the first is unset or
        // empty.
        if (ca_bundle_.isEmpty())
            ca_bundle_ = env_value("SSL_CERT_FILE");
        if (!ca_bundle_.isEmpty())
            curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_bundle_.constData());
        if (!token.isEmpty())
            add_header("Authorization: Bearer " + token.toUtf8());
        // All callbacks get `this`, so the object must stay in place until perform returns; this
        // is why copying is deleted.
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    }

    ~Transfer()
    {
        // The handle is cleaned up first because it still points at headers_ through
        // CURLOPT_HTTPHEADER.
        curl_easy_cleanup(curl_);
        // The list may hold the token: wipe it before it goes back to the heap.
        for (curl_slist* node = headers_; node; node = node->next)
            std::fill(node->data, node->data + std::strlen(node->data), '\0');
        curl_slist_free_all(headers_);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return curl_; }

    void add_header(const QByteArray& line)
    {
        // The option is set again after every append because the first append turns a null list
        // into its head.
        headers_ = curl_slist_append(headers_, line.constData());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }

    // Takes effect for the next perform; an empty Sink keeps the body in memory under the
    // max_bytes limit.
    void set_sink(const Sink& sink) { sink_ = sink; }

    Response perform()
    {
        const CURLcode code = curl_easy_perform(curl_);
        // The flags come first because a callback's abort appears only as a generic write or abort
        // code, which classify would report as Other. Their order is cancellation, size, idle time
        // and then overall time.
        if (code != CURLE_OK) {
            if (sink_failed_)
                throw TransportError(Failure::Cancelled, "Übertragung abgebrochen");
            if (too_large_)
                throw TransportError(Failure::TooLarge,
                                     QStringLiteral("Antwort des Servers zu groß (mehr als %1 KiB)")
                                         .arg(options_.max_bytes / 1024)
                                         .toStdString());
            if (idle_)
                throw TransportError(Failure::Timeout,
                                     QStringLiteral("Zeitüberschreitung: %1 s ohne Antwort")
                                         .arg(static_cast<double>(options_.read_timeout.count()) / 1000.0)
                                         .toStdString());
            if (overdue_)
                throw TransportError(
                    Failure::Timeout,
                    QStringLiteral("Zeitüberschreitung: keine vollständige Antwort nach %1 s")
                        .arg(static_cast<double>(options_.total_timeout.count()) / 1000.0)
                        .toStdString());
            const std::string detail =
                error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
            // The last answer named a place that is not https: the refused redirect.
            if (code == CURLE_UNSUPPORTED_PROTOCOL && https_ && !response_.header("Location").isEmpty())
                throw TransportError(Failure::BadAddress,
                                     "Weiterleitung auf eine unverschlüsselte Adresse abgelehnt", detail);
            throw TransportError(classify(code), user_text(code).toStdString(), detail);
        }
        // The status is read only on success, and it belongs to the final answer after any
        // redirects.
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response_.status);
        // Moving response_ out leaves it empty, so each Transfer yields one Response.
        return std::move(response_);
    }

private:
    // libcurl calls this once for every header line, including the status line and the blank line
    // that ends the headers. Returning anything but length would abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr)
    {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t length = size * count;
        QByteArray line(data, static_cast<int>(length));
        if (line.startsWith("HTTP/")) {
            // A new answer begins (after a redirect or a 100 Continue): keep only the last one's headers.
            self->response_.headers.clear();
            return length;
        }
        const int colon = line.indexOf(':');
        // The blank closing line and any line with no colon after its first character are dropped;
        // "Content-Type: text/plain\r\n" gives ("Content-Type", "text/plain") once trimmed.
        if (colon > 0)
            self->response_.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        return length;
    }

    static int on_progress(void* self_ptr, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total,
                           curl_off_t up_now)
    {
        (void)down_total;
        (void)up_total;
        auto* self = static_cast<Transfer*>(self_ptr);
        const auto now = std::chrono::steady_clock::now();
        curl_off_t connected = 0;
        curl_easy_getinfo(self->curl_, CURLINFO_CONNECT_TIME_T, &connected);
        // Checked before the idle test, so a slow but steady flow still ends when the whole
        // request takes longer than total_timeout.
        if (self->options_.total_timeout.count() > 0 && now - self->started_ > self->options_.total_timeout) {
            self->overdue_ = true;
            return 1;
        }
        // Until connected the connect time-out applies; afterwards every byte in either direction counts.
        if (connected == 0 || down_now != self->last_down_ || up_now != self->last_up_) {
            self->last_down_ = down_now;
            self->last_up_ = up_now;
            self->last_moved_ = now;
            return 0;
        }
        // With read_timeout at 30 s and the last byte moving at 10 s, the first call after 40 s
        // sets idle_ and aborts.
        if (now - self->last_moved_ > self->options_.read_timeout) {
            self->idle_ = true;
            return 1;
        }
        return 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr)
    {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t length = size * count;
        // The status is read for each block; with a sink, every block of an answer below 400 goes
        // to the sink, and a false return makes libcurl fail with a write error.
        if (self->sink_) {
            long status = 0;
            curl_easy_getinfo(self->curl_, CURLINFO_RESPONSE_CODE, &status);
            if (status < 400) {
                if (!self->sink_(data, length)) {
                    self->sink_failed_ = true;
                    return 0;
                }
                return length;
            }
            // Bytes of a failed answer beyond ERROR_BODY_LIMIT are dropped but still counted as
            // handled, so the transfer completes. With 65000 bytes kept and a 1000-byte block, 536
            // bytes are appended; later blocks add nothing.
            const size_t room =
                ERROR_BODY_LIMIT - std::min<size_t>(ERROR_BODY_LIMIT, self->response_.body.size());
            self->response_.body.append(data, static_cast<int>(std::min(room, length)));
            return length;
        }
        const std::size_t limit = self->options_.max_bytes;
        // The check runs before appending, so the body never goes past the limit. With the 1 MiB
        // default, 1048000 bytes kept and a 1000-byte block, the total of 1049000 exceeds 1048576
        // and the transfer stops.
        if (limit && static_cast<std::size_t>(self->response_.body.size()) + length > limit) {
            self->too_large_ = true;
            return 0;
        }
        self->response_.body.append(data, static_cast<int>(length));
        return length;
    }

    Options options_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    QByteArray url_;
    QByteArray user_agent_;
    QByteArray ca_bundle_;
    char error_[CURL_ERROR_SIZE];
    Sink sink_;
    bool sink_failed_ = false;
    bool too_large_ = false;
    bool idle_ = false;
    bool overdue_ = false;
    bool https_ = false;
    // Starting at -1 means the first progress call after connecting, at 0 bytes, counts as
    // movement and starts the idle clock.
    curl_off_t last_down_ = -1;
    curl_off_t last_up_ = -1;
    std::chrono::steady_clock::time_point last_moved_ = std::chrono::steady_clock::now();
    // Set at construction, so total_timeout also counts the setup done before perform.
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    Response response_;
};

} // namespace

bool is_transient(long status)
{
    // A linear search over the three statuses; 500 and other statuses are not transient.
    return std::find(std::begin(TRANSIENT_STATUS), std::end(TRANSIENT_STATUS), status) !=
           std::end(TRANSIENT_STATUS);
}

// With fields ("q", "a b+c") and ("x", "") the result is "q=a+b%2Bc&x="; no fields give an empty
// body.
QByteArray form_encode(const Fields& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        // A literal "+" is encoded as %2B first, so only blanks become "+".
        out += name.toUtf8().toPercentEncoding().replace("%20", "+");
        out += '=';
        out += value.toUtf8().toPercentEncoding().replace("%20", "+");
    }
    return out;
}

QByteArray Response::header(const QByteArray& name) const
{
    QByteArray found;
    for (const auto& [key, value] : headers) {
        // The loop does not stop at the first match, so when a name appears twice the later value
        // wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            found = value;
    }
    return found;
}

Response post(const QString& url, const Fields& fields, const QString& token, const Options& options)
{
    Transfer transfer(url, token, options);
    const QByteArray body = form_encode(fields);
    curl_easy_setopt(transfer.handle(), CURLOPT_POST, 1L);
    // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes, and `body`
    // may go out of scope once the copy is made.
    curl_easy_setopt(transfer.handle(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(transfer.handle(), CURLOPT_COPYPOSTFIELDS, body.constData());
    transfer.add_header("Content-Type: application/x-www-form-urlencoded");
    // No "Expect: 100-continue" round trip for form bodies.
    transfer.add_header("Expect:");
    return transfer.perform();
}

void real_sleep(double seconds)
{
    // duration<double> keeps fractional seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Response post_retry(const QString& url, const Fields& fields, const QString& token, const Sleep& sleep,
                    const Options& options)
{
    const Logger log = get_logger("http");
    // The attempts and waits are 1 s, 2 s and 4 s, then a fourth attempt after the loop; the
    // longest total wait is 7 s.
    for (int delay : RETRY_DELAYS) {
        try {
            Response response = post(url, fields, token, options);
            // Any status other than 502, 503 or 504 is returned at once, including 4xx answers.
            if (!is_transient(response.status))
                return response;
            log.warning(QStringLiteral("%1: HTTP %2, neuer Versuch in %3 s")
                            .arg(url)
                            .arg(response.status)
                            .arg(delay));
        } catch (const TransportError& error) {
            // TLS, address, size and other failures are rethrown at once; only Unreachable and
            // Timeout are retried.
            if (!error.unreachable())
                throw;
            // The log gets libcurl's detail rather than the user text.
            log.warning(QStringLiteral("%1: %2, neuer Versuch in %3 s").arg(url, error.detail()).arg(delay));
        }
        sleep(delay);
    }
    try {
        // A transient status on this last attempt is returned rather than retried.
        return post(url, fields, token, options);
    } catch (const TransportError& error) {
        if (!error.unreachable())
            throw;
        throw LoginError(
            QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
    }
}

Response get(const QString& url, const Options& options, const Sink& sink)
{
    // A GET never carries a token.
    Transfer transfer(url, QString(), options);
    curl_easy_setopt(transfer.handle(), CURLOPT_HTTPGET, 1L);
    transfer.set_sink(sink);
    return transfer.perform();
}

namespace {

// The state behind libcurl's read and seek callbacks for the file part; it lives on
// post_multipart's stack for the whole of perform.
struct FileReader {
    QIODevice* device;
    qint64 size;
    qint64 sent = 0;
    QString error;

    static size_t read(char* buffer, size_t size, size_t count, void* self_ptr)
    {
        auto* self = static_cast<FileReader*>(self_ptr);
        // Reads are capped at the announced size, so a file that grew is sent only up to `size`.
        // With size 100, 90 bytes sent and a 64 KiB buffer, 10 bytes are read.
        const qint64 wanted = std::min(static_cast<qint64>(size * count), self->size - self->sent);
        // Once everything is sent, wanted is 0 and returning 0 ends the part.
        const qint64 got = wanted > 0 ? self->device->read(buffer, wanted) : 0;
        if (got < 0) {
            self->error = self->device->errorString();
            return CURL_READFUNC_ABORT;
        }
        // Fewer bytes than announced: the body can never be completed and the server would wait for them.
        if (got == 0 && self->sent < self->size) {
            self->error = QStringLiteral("Die Datei hat sich während des Uploads geändert.");
            return CURL_READFUNC_ABORT;
        }
        self->sent += got;
        return static_cast<size_t>(got);
    }

    static int seek(void* self_ptr, curl_off_t offset, int origin)
    {
        auto* self = static_cast<FileReader*>(self_ptr);
        // libcurl calls this when it must send the body again; only absolute positions are
        // supported.
        if (origin != SEEK_SET || !self->device->seek(offset))
            return CURL_SEEKFUNC_CANTSEEK;
        // Resets the count so the size cap applies again from the new position.
        self->sent = static_cast<qint64>(offset);
        return CURL_SEEKFUNC_OK;
    }
};

struct MimeDeleter {
    // Frees the MIME structure with all its parts when post_multipart returns or throws; since it
    // is declared after transfer, it is freed before the easy handle.
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

} // namespace

Response post_multipart(const QString& url, const Fields& fields, const FilePart& file, const QString& token,
                        const Options& options)
{
    Transfer transfer(url, token, options);
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(transfer.handle()));
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, name.toUtf8().constData());
        QByteArray data = value.toUtf8();
        // curl_mime_name and curl_mime_data copy their arguments, so the temporary UTF-8 arrays
        // may go away.
        curl_mime_data(part, data.constData(), static_cast<size_t>(data.size()));
    }
    FileReader reader{file.device, file.size};
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, file.name.toUtf8().constData());
    curl_mime_filename(part, file.file_name.toUtf8().constData());
    curl_mime_data_cb(part, static_cast<curl_off_t>(file.size), &FileReader::read, &FileReader::seek, nullptr,
                      &reader);
    curl_easy_setopt(transfer.handle(), CURLOPT_MIMEPOST, mime.get());
    try {
        return transfer.perform();
    } catch (const TransportError&) {
        // An abort by the reader arrives only as libcurl's generic abort code, so the reader's own
        // message replaces it.
        if (!reader.error.isEmpty())
            throw TransportError(Failure::Other, reader.error.toStdString());
        throw;
    }
}

} // namespace lumora::http
