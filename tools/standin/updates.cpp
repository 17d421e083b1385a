// The update server: per channel "latest.json" and its detached Ed25519 signature "latest.json.sig", made
// with a private key given to the stand-in, and the installer they point at, streamed in blocks. Options
// make it misbehave the ways a real server or a broken release can.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "standin.h"

namespace standin {

namespace {

// Installers are read, hashed and streamed in steps of this size, so the 300000-byte default
// installer takes five steps: four of 65536 bytes and one of 37856.
constexpr std::size_t BLOCK = 65536;

// EVP_EncodeBlock writes four characters for every three input bytes, padded, and returns how many
// it wrote, so the string is sized for that and cut to it; a 64-byte signature gives 4 * 22 = 88
// characters.
std::string base64(const unsigned char* data, std::size_t size)
{
    std::string out(4 * ((size + 2) / 3), '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Reads the file in binary mode and keeps its bytes unchanged; nothing comes back only when the
// file cannot be opened.
std::optional<std::string> read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The installer's bytes: a file given by --update-file, or a generated pattern of --update-size bytes.
struct Installer {
    // Both the digest and the streamed bytes read from this file when it is set; when it is empty
    // they are computed with pattern_byte.
    std::string path; // empty: generated
    std::uint64_t size = 0;
    // Identifies the content for the digest cache: the size for generated bytes, and the path,
    // size and modification time for a file, so a replaced file is hashed again.
    std::string cache_key;
};

// Each byte depends only on its offset, so any block can be made on its own and the hash and the
// download always see the same bytes.
unsigned char pattern_byte(std::uint64_t offset)
{
    return static_cast<unsigned char>((offset * 2654435761u) >> 13);
}

// Called afresh on each request, so changing update-file or update-size at run time takes effect
// at once; nothing comes back when the given file cannot be stat'ed.
std::optional<Installer> installer(const Options& options)
{
    Installer result;
    result.path = options.text("update-file");
    if (result.path.empty()) {
        // A negative size is clamped to 0, so "--update-size -5" serves an empty installer.
        result.size = static_cast<std::uint64_t>(std::max(0LL, options.integer("update-size", 300000)));
        result.cache_key = "generated:" + std::to_string(result.size);
        return result;
    }
    struct stat info {};
    if (stat(result.path.c_str(), &info) != 0)
        return std::nullopt;
    result.size = static_cast<std::uint64_t>(info.st_size);
    result.cache_key = result.path + ':' + std::to_string(info.st_size) + ':' + std::to_string(info.st_mtime);
    return result;
}

// Fills out with the installer's bytes from offset; false when the file cannot be read.
bool read_block(const Installer& source, std::FILE* file, std::uint64_t offset, std::size_t length,
                std::string& out)
{
    // Sized before either branch, so generated bytes can be written in place and fread has room
    // for the whole block.
    out.resize(length);
    if (source.path.empty()) {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<char>(pattern_byte(offset + i));
        return true;
    }
    // A file shorter than offset + length makes fread return less, which counts as failure.
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out.data(), 1, length, file) == length;
}

// Deleter shared by unique_ptr and shared_ptr; it skips a null handle, which is what the generated
// installer has.
struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};

// SHA-256 of the installer, computed once per content.
std::string installer_digest(const Installer& source)
{
    // The cache is shared by all requests and is never emptied; the lock is held through the
    // hashing, so concurrent requests for new content hash it only once.
    static std::mutex mutex;
    static std::map<std::string, std::string> cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = cache.find(source.cache_key); it != cache.end())
        return it->second;
    // The handle stays null for generated bytes, which read_block makes without a file.
    std::unique_ptr<std::FILE, FileCloser> file(source.path.empty() ? nullptr
                                                                    : std::fopen(source.path.c_str(), "rb"));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string block;
    for (std::uint64_t offset = 0; offset < source.size; offset += BLOCK) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, source.size - offset));
        if (!read_block(source, file.get(), offset, length, block))
            break;
        EVP_DigestUpdate(ctx, block.data(), block.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    // Two lower-case hex digits per byte, high nibble first, so SHA-256's 32 bytes give 64
    // characters.
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    cache[source.cache_key] = text;
    return text;
}

// Only "stable" and "ptb" are channels; any other name leads to 404 for both the manifest and its
// signature.
std::optional<std::string> channel_version(const Options& options, const std::string& channel)
{
    if (channel == "stable")
        return options.text("update-stable", "1.0.2");
    if (channel == "ptb")
        return options.text("update-ptb", "1.0.2-ptb.1");
    return std::nullopt;
}

// Any platform other than "windows" and "flatpak", "linux" included, gets the AppImage name; for
// example windows with 1.0.2 gives "Lumora-Setup-1.0.2.exe".
std::string file_name(const std::string& platform, const std::string& version)
{
    if (platform == "windows")
        return "Lumora-Setup-" + version + ".exe";
    if (platform == "flatpak")
        return "Lumora-" + version + ".flatpakref";
    return "Lumora-" + version + "-x86_64.AppImage";
}

// The manifest's exact bytes for a channel; nothing for an unknown channel or an unreadable installer.
std::optional<std::string> manifest_bytes(Context& context, const std::string& channel)
{
    const Options& options = context.options;
    // A given manifest file replaces everything below and is served for every channel name,
    // unknown ones too; nothing comes back when it cannot be opened.
    if (const auto file = options.get("update-manifest"))
        return read_whole(*file);
    const auto version = channel_version(options, channel);
    const auto source = installer(options);
    if (!version || !source)
        return std::nullopt;
    std::string digest = installer_digest(*source);
    // "upper" capitalises the hex letters only; "wrong" toggles the first digit between '0' and
    // '1', so the digest differs in exactly one character.
    const std::string fault = options.text("update-digest", "right");
    if (fault == "upper")
        std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    else if (fault == "wrong")
        digest[0] = digest[0] == '0' ? '1' : '0';

    // ordered_json keeps members in insertion order, so the manifest's bytes stay the same from
    // request to request and the signature route signs what the manifest route sends.
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    // Empty entries such as in "windows,,linux" are skipped; a platform listed twice writes the
    // same key again.
    std::stringstream platforms(options.text("update-platforms", "windows,linux"));
    for (std::string platform; std::getline(platforms, platform, ',');) {
        if (platform.empty())
            continue;
        const std::string name = file_name(platform, *version);
        files[platform] = {{"name", name},
                           {"url", context.base_url + "/updates/files/" + name},
                           {"size", source->size},
                           {"sha256", digest}};
    }
    nlohmann::ordered_json manifest = {{"version", *version}};
    // Defaults to the channel asked for; "none" leaves the member out.
    const std::string claimed = options.text("update-manifest-channel", channel);
    if (claimed != "none")
        manifest["channel"] = claimed;
    manifest["notes"] = "Fehlerbehebungen und kleine Verbesserungen.";
    manifest["files"] = files;
    // Pretty-printed with two spaces and a final newline; these exact bytes are what both the
    // manifest route sends and sign() signs.
    return manifest.dump(2) + "\n";
}

// The Base64 signature text of body with the key in PEM file key_path; empty when the key is unusable.
std::string sign(const std::string& key_path, const std::string& body)
{
    // The key file is opened on every signing, so a changed update-key applies to the next
    // request.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(key_path.c_str(), "r"));
    if (!file)
        return {};
    EVP_PKEY* key = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (!key)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // 64 bytes is the size of an Ed25519 signature; Ed25519 signs in one shot with no separate
    // digest, hence the null digest in the init call.
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, signature, &length,
                                   reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok ? base64(signature, length) : std::string();
}

void serve_installer(Context& context, const httplib::Request& request, httplib::Response& response)
{
    const Options& options = context.options;
    const auto source = installer(options);
    if (!source)
        return send_error(response, 404, "not_found");
    context.note("file", request.matches[1].str());
    // Example: a 300000-byte installer with --update-short 1000 announces and sends 299000 bytes,
    // so the length agrees but the sha256 does not; shortening by the size or more gives 0.
    const std::uint64_t short_by =
        static_cast<std::uint64_t>(std::max(0LL, options.integer("update-short", 0)));
    const std::uint64_t length = source->size > short_by ? source->size - short_by : 0;
    // -1 means never drop.
    const long long drop_after = options.integer("update-drop-after", -1);
    const long long delay_ms = options.integer("update-stream-delay", 0);
    // Shared because the provider lambda is copied and outlives this function; the file stays open
    // as long as the provider holds it.
    auto file = std::shared_ptr<std::FILE>(
        source->path.empty() ? nullptr : std::fopen(source->path.c_str(), "rb"), FileCloser());
    if (!source->path.empty() && !file)
        return send_error(response, 404, "not_found");
    auto block = std::make_shared<std::string>();
    response.status = 200;
    // httplib calls the provider with the offset reached and the bytes left; returning false ends
    // the connection.
    response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                                  [source = *source, file, block, drop_after, delay_ms](
                                      std::size_t offset, std::size_t remaining, httplib::DataSink& sink) {
                                      // Closing the connection early leaves the client short of the announced
                                      // length.
                                      if (drop_after >= 0 && offset >= static_cast<std::size_t>(drop_after))
                                          return false;
                                      // With --update-drop-after 100000 the steps are 65536 bytes,
                                      // then 34464, then the next call finds offset 100000 and
                                      // closes.
                                      std::size_t size = std::min(remaining, BLOCK);
                                      if (drop_after >= 0)
                                          size =
                                              std::min(size, static_cast<std::size_t>(drop_after) - offset);
                                      if (delay_ms > 0)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                                      if (!read_block(source, file.get(), offset, size, *block))
                                          return false;
                                      // The write's result is passed back, so a client that goes
                                      // away stops the stream.
                                      return sink.write(block->data(), block->size());
                                  });
}

void setup(httplib::Server& server, Context& context)
{
    server.Get(R"(/updates/([^/]+)/latest\.json)",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   // The channel is the first capture, for example "ptb" from
                   // "/updates/ptb/latest.json".
                   const auto body = manifest_bytes(context, request.matches[1].str());
                   if (!body)
                       return send_error(response, 404, "not_found");
                   response.status = 200;
                   response.set_content(*body, "application/json");
               });

    server.Get(R"(/updates/([^/]+)/latest\.json\.sig)",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   // The manifest is built again here, so the signature covers the same bytes the
                   // manifest route gives as long as the options do not change in between.
                   const auto body = manifest_bytes(context, request.matches[1].str());
                   const std::string key = context.options.text("update-key");
                   // Without update-key there is no signature at all, as the option's help says.
                   if (!body || key.empty())
                       return send_error(response, 404, "not_found");
                   const std::string fault = context.options.text("update-sig", "good");
                   // "other-bytes" gives a valid signature, but over the manifest plus one space.
                   std::string signature = sign(key, fault == "other-bytes" ? *body + " " : *body);
                   if (signature.empty())
                       return send_error(response, 500, "bad_key", "Der Signierschlüssel ist nicht lesbar.");
                   // '!' is not a Base64 character; the signature text has 88 characters, so index
                   // 10 always exists.
                   if (fault == "garbage")
                       signature[10] = '!';
                   response.status = 200;
                   // A line break at the end, as a file written by a signing tool has it.
                   response.set_content(signature + "\n", "text/plain");
               });

    server.Get(R"(/updates/files/([^/]+))",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   serve_installer(context, request, response);
               });
}

// The help text and setup of the update server; setup adds the manifest, signature and installer
// routes.
const Feature updates{
    "updates",
    {
        {"update-key", "FILE",
         "Ed25519 private key (PEM) that signs the manifests; without it no .sig is served"},
        {"update-stable", "VERSION", "version in the stable manifest (default 1.0.2)"},
        {"update-ptb", "VERSION", "version in the ptb manifest (default 1.0.2-ptb.1)"},
        {"update-platforms", "LIST",
         "platform entries of the manifests (default windows,linux; also flatpak)"},
        {"update-file", "FILE", "serve this file as the installer (default: generated bytes)"},
        {"update-size", "N", "size of the generated installer (default 300000)"},
        {"update-manifest", "FILE", "serve this file's bytes as every channel's manifest (signed as usual)"},
        {"update-manifest-channel", "NAME|none",
         "channel member of the manifests (default: the channel asked)"},
        {"update-sig", "good|other-bytes|garbage",
         "signature over the manifest, over other bytes, or not Base64"},
        {"update-digest", "right|wrong|upper", "sha256 in the manifests: right, another digest, upper case"},
        {"update-short", "N", "serve the installer N bytes short (with a matching length)"},
        {"update-drop-after", "N", "close the connection after N bytes of the installer"},
        {"update-stream-delay", "MS", "pause before every 64 KiB block of the installer"},
    },
    setup,
};

} // namespace

} // namespace standin
