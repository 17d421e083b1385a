/*
 * Fetches, verifies and downloads updates. fetch_latest gets a channel's latest.json and its .sig
 * through get_small, verifies the signature before reading anything, and returns a Release only if
 * it is newer than the running version. download streams that release's file into a ".part" file,
 * hashes it on a second thread in StreamDigest, and gives it its final name only when size and
 * SHA-256 match. can_install and platform_key decide from packaging, environment and executable
 * location whether and as which platform the program updates itself.
 */
#include "update/update.h"
#include "core/os.h"

#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "service/http.h"
#include "service/service_address.h"

namespace lumora::update {

namespace {

// Limits of what a manifest check reads into memory; real files are far smaller.
constexpr std::size_t MANIFEST_LIMIT = 4 * 1024 * 1024;
constexpr std::size_t SIGNATURE_LIMIT = 64 * 1024;

QString env_text(const char* name)
{
    return qEnvironmentVariable(name);
}

http::Options options_with_timeout(int seconds)
{
    http::Options options;
    options.connect_timeout = std::chrono::seconds(seconds);
    options.read_timeout = std::chrono::seconds(seconds);
    return options;
}

// A Windows path for comparison: "\" as "/", "." and ".." resolved, lower case, no trailing separator.
QString windows_path_key(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(path).toLower();
}

// GET of a small file of the update server; nothing on 404.
std::optional<QByteArray> get_small(const QString& url, std::size_t limit)
{
    // 404 means the file is not published and gives nothing; other statuses from 400 on and
    // transport failures throw UpdateError. max_bytes passes the size limit on to http::get.
    http::Options options = options_with_timeout(TIMEOUT_S);
    options.max_bytes = limit;
    http::Response response;
    try {
        response = http::get(url, options);
    } catch (const http::TransportError& error) {
        throw UpdateError(QStringLiteral("Update-Server nicht erreichbar: %1").arg(error.text()));
    }
    if (response.status == 404)
        return std::nullopt;
    if (response.status >= 400)
        throw UpdateError(QStringLiteral("Update-Server nicht erreichbar: HTTP %1").arg(response.status));
    return response.body;
}

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::u8path(path.toStdString());
}

QString fs_error(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

// Removes the ".part" file on every path that does not hand it on.
class PartFile {
public:
    explicit PartFile(const QString& path) : file_(path) {}
    ~PartFile()
    {
        if (!kept_) {
            file_.close();
            QFile::remove(file_.fileName());
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    QFile& file() { return file_; }
    // Called once the file has its final name, so the destructor does not remove it.
    void keep() { kept_ = true; }

private:
    QFile file_;
    bool kept_ = false;
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHA-256 of a stream on a thread of its own, so hashing overlaps receiving and writing. Blocks are gathered
// into a few chunks of CHUNK bytes that are handed over whole (few wake-ups); add waits while every chunk is
// queued, which bounds the memory to CHUNKS × CHUNK.
class StreamDigest {
public:
    // All CHUNKS buffers start on the free list with CHUNK bytes reserved, so filling them never
    // reallocates; the worker starts last, once everything it reads exists.
    StreamDigest() : ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw UpdateError(QStringLiteral("Update fehlgeschlagen: SHA-256 nicht verfügbar"));
        for (auto& chunk : chunks_) {
            chunk.reserve(CHUNK);
            free_.push_back(&chunk);
        }
        thread_ = std::thread([this] { work(); });
    }
    ~StreamDigest() { stop(); }
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Copies into the current chunk, first taking a free one (waiting for the worker if none is
    // free), and hands a chunk over as soon as it holds CHUNK bytes. Example: starting empty, a
    // 600000-byte call fills one 524288-byte chunk, hands it over and leaves 75712 bytes in the
    // next.
    void add(const char* data, std::size_t size)
    {
        while (size > 0) {
            if (!filling_) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty(); });
                filling_ = free_.back();
                free_.pop_back();
            }
            const std::size_t part = std::min(size, CHUNK - filling_->size());
            filling_->insert(filling_->end(), data, data + part);
            data += part;
            size -= part;
            if (filling_->size() == CHUNK)
                hand_over();
        }
    }

    // Lower-case hexadecimal digest of everything added.
    QString finish()
    {
        // The worker drains only queued chunks, so a partly filled last chunk is handed over
        // first; the destructor's later stop then finds the thread already joined.
        if (filling_)
            hand_over();
        stop();
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx_.get(), value, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(value), static_cast<int>(length)).toHex());
    }

private:
    static constexpr std::size_t CHUNK = 512 * 1024;
    static constexpr std::size_t CHUNKS = 4;

    void hand_over()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_.push_back(filling_);
        }
        filling_ = nullptr;
        changed_.notify_all();
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The worker returns only when stopping and nothing is queued, so chunks queued before
            // stop are still hashed, in order, as the deque is first in, first out.
            changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
            if (queued_.empty())
                return;
            std::vector<char>* chunk = queued_.front();
            queued_.pop_front();
            // Hashing runs without the lock so add can fill other chunks meanwhile; the cleared
            // chunk keeps its capacity, and its return to the free list wakes an add waiting for
            // one.
            lock.unlock();
            EVP_DigestUpdate(ctx_.get(), chunk->data(), chunk->size());
            chunk->clear();
            lock.lock();
            free_.push_back(chunk);
            changed_.notify_all();
        }
    }

    // Hashes what is queued, then ends the thread.
    void stop()
    {
        {
            // stopping_ is set under the lock so the worker's wait cannot miss it. stop runs from
            // finish and again from the destructor; the joinable check makes the second call do no
            // more than set the flag and notify.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
    std::array<std::vector<char>, CHUNKS> chunks_;
    std::vector<std::vector<char>*> free_;
    std::deque<std::vector<char>*> queued_;
    std::vector<char>* filling_ = nullptr; // touched by the adding thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

QString UPDATE_BASE()
{
    // A set, non-empty LUMORA_UPDATE_URL replaces the base built into the program; either text
    // goes through ServiceAddress.
    QString base = env_text("LUMORA_UPDATE_URL");
    if (base.isEmpty())
        base = QString::fromUtf8(build::UPDATE_BASE);
    return ServiceAddress(base).text();
}

bool managed_externally()
{
    return os::in_flatpak();
}

QString platform_key()
{
    if (os::IS_WINDOWS)
        return QStringLiteral("windows");
    return managed_externally() ? QStringLiteral("flatpak") : QStringLiteral("linux");
}

bool can_install_for(bool packaged, bool windows, const QString& executable,
                     const std::function<QString(const char*)>& env)
{
    if (!packaged)
        return false;
    if (windows) {
        const QString local = env("LOCALAPPDATA");
        if (local.isEmpty())
            return false;
        const QString programs = windows_path_key(local + QStringLiteral("/Programs"));
        return windows_path_key(executable).startsWith(programs + QLatin1Char('/'));
    }
    return !env("APPIMAGE").isEmpty() || executable.endsWith(QLatin1String(".AppImage"));
}

bool can_install()
{
    // The canonical path follows links, so a link to an installed copy is judged by its target;
    // when it cannot be resolved the raw path is used.
    const QString executable = paths::executable_path();
    const QString resolved = QFileInfo(executable).canonicalFilePath();
    return can_install_for(paths::is_packaged(), os::IS_WINDOWS, resolved.isEmpty() ? executable : resolved,
                           [](const char* name) { return env_text(name); });
}

QString appimage_path()
{
    const QString appimage = env_text("APPIMAGE");
    if (!appimage.isEmpty())
        return appimage;
    const QString executable = paths::executable_path();
    return executable.endsWith(QLatin1String(".AppImage")) ? executable : QString();
}

QString manifest_url(const QString& channel)
{
    // Example: "ptb" gives <base>/ptb/latest.json; an unknown channel such as "beta" gives
    // <base>/stable/latest.json.
    const QString known = is_channel(channel) ? channel : QString::fromLatin1(DEFAULT_CHANNEL);
    return UPDATE_BASE() + QLatin1Char('/') + known + QStringLiteral("/latest.json");
}

std::optional<Release> fetch_latest(const QString& channel, const QString& url, const QStringList& keys)
{
    const QString asked = is_channel(channel) ? channel : QString::fromLatin1(DEFAULT_CHANNEL);
    const QString address = url.isEmpty() ? manifest_url(asked) : url;
    // A 404 for the manifest or for its .sig means no update rather than an error.
    const std::optional<QByteArray> manifest = get_small(address, MANIFEST_LIMIT);
    if (!manifest)
        return std::nullopt;
    const std::optional<QByteArray> signature = get_small(address + QStringLiteral(".sig"), SIGNATURE_LIMIT);
    if (!signature)
        return std::nullopt;
    // Nothing of an unverified manifest is read.
    if (!verify(*manifest, QString::fromUtf8(*signature), keys))
        throw UpdateError(QStringLiteral("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert."));
    Release release = read_release(*manifest, asked, platform_key());
    if (!is_newer(release.version))
        return std::nullopt;
    return release;
}

QString download(const Release& release, const Progress& progress, const std::atomic<bool>* cancelled)
{
    const FileEntry entry = file_entry(release);
    // Only a plain Linux AppImage is downloaded beside itself, so the later replacement in install
    // is a rename within one folder; everything else uses the temporary folder.
    const QString appimage = platform_key() == QLatin1String("linux") ? appimage_path() : QString();
    const QString folder = appimage.isEmpty() ? QDir::tempPath() : QFileInfo(appimage).absolutePath();
    const QString target = QDir(folder).filePath(entry.name);
    PartFile part(target + QStringLiteral(".part"));

    auto save_error = [](const QString& cause) {
        return UpdateError(QStringLiteral("Update kann nicht gespeichert werden: %1").arg(cause));
    };
    // The folder may be shared with other users (the temporary folder): a stale part file (or a link that
    // someone planted in its place) goes first, and the new one is created exclusively, so the download
    // never writes through a link into another file.
    QFile::remove(part.file().fileName());
    if (!part.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw save_error(part.file().errorString());

    StreamDigest digest;

    qint64 done = 0;
    bool stopped = false;  // the cancel event was set
    bool too_long = false; // more bytes than the manifest announced
    QString write_error;
    std::exception_ptr callback_error;
    // A false return stops the transfer, and the flag or text set just before tells the catch
    // below why. Each call is written and hashed in pieces of at most BLOCK_SIZE, with the cancel
    // flag checked before each piece.
    auto sink = [&](const char* data, std::size_t size) {
        while (size > 0) {
            if (cancelled && cancelled->load()) {
                stopped = true;
                return false;
            }
            const qint64 block = std::min<qint64>(static_cast<qint64>(size), BLOCK_SIZE);
            // Example: with entry.size 1000 and 900 bytes done, a 200-byte piece stops the
            // transfer before any of it is written, so the file never grows past the announced
            // size.
            if (done + block > entry.size) {
                too_long = true;
                return false;
            }
            if (part.file().write(data, block) != block) {
                write_error = part.file().errorString();
                return false;
            }
            digest.add(data, static_cast<std::size_t>(block));
            done += block;
            data += block;
            size -= static_cast<std::size_t>(block);
            if (progress) {
                // Nothing may unwind through libcurl: a failing callback stops the transfer and is rethrown.
                try {
                    progress(done, entry.size);
                } catch (...) {
                    callback_error = std::current_exception();
                    return false;
                }
            }
        }
        return true;
    };

    http::Options options = options_with_timeout(DOWNLOAD_TIMEOUT_S);
    options.buffer_size = static_cast<std::size_t>(BLOCK_SIZE);
    const QString damaged =
        QStringLiteral("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht).");
    try {
        const http::Response response = http::get(entry.url, options, sink);
        if (response.status >= 400)
            throw UpdateError(QStringLiteral("Download fehlgeschlagen: HTTP %1").arg(response.status));
    } catch (const http::TransportError& error) {
        // Causes are checked in this order: a progress exception is rethrown unchanged, then
        // cancel, excess size and write failure get their own texts, and only otherwise is the
        // transport's text shown.
        if (callback_error)
            std::rethrow_exception(callback_error);
        if (stopped)
            throw UpdateError(QStringLiteral("Update abgebrochen."));
        if (too_long)
            throw UpdateError(damaged);
        if (!write_error.isNull())
            throw save_error(write_error);
        throw UpdateError(QStringLiteral("Download fehlgeschlagen: %1").arg(error.text()));
    }
    if (!part.file().flush())
        throw save_error(part.file().errorString());
    // When the size differs, || skips finish and StreamDigest's destructor stops its thread.
    part.file().close();

    // The manifest gives the digest in lower case; any other spelling does not match.
    if (done != entry.size || digest.finish() != entry.sha256)
        throw UpdateError(damaged);

    std::error_code error;
    // std::filesystem::rename replaces an existing file at target; if it fails, PartFile's
    // destructor still removes the part file.
    std::filesystem::rename(fs_path(part.file().fileName()), fs_path(target), error);
    if (error)
        throw save_error(fs_error(error));
    part.keep();
    return target;
}

} // namespace lumora::update
