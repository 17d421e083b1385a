// Uploads: "/api/upload" stores the file for the token's account and answers with a link under which the
// file is served back ("/i/{id}" the image itself, "/p/{id}" its page).
#include <chrono>
#include <memory>
#include <thread>

#include "standin.h"

namespace standin {

namespace {

// One upload's record; content_type comes from the file name's extension, not from the type the
// client sent.
struct Stored {
    std::string account;
    std::string file_name;
    std::string content_type;
    std::string data;
};

// Shared by the upload handler and both serving routes; the mutex guards files.
struct UploadState {
    std::mutex mutex;
    std::map<std::string, Stored> files; // by id
};

// Takes the last dot unless a '/' follows it: "a.b/c" gives "", "archive.tar.gz" gives ".gz",
// "shot.PNG" gives ".PNG".
std::string extension_of(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || name.find('/', dot) != std::string::npos ? std::string()
                                                                                : name.substr(dot);
}

// Compares extensions case-sensitively, so "shot.PNG" is served as application/octet-stream.
std::string type_for(const std::string& name)
{
    const std::string ext = extension_of(name);
    if (ext == ".png")
        return "image/png";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".gif")
        return "image/gif";
    return "application/octet-stream";
}

// The answer's body in the form the options ask for; the link is always a real, working address unless
// the form hides it on purpose.
std::string answer_body(const Context& context, const std::string& link, const std::string& page)
{
    // Read on each answer, so tests can switch the form between uploads.
    const std::string form = context.options.text("upload-answer", "json");
    if (form == "text")
        return "Hochgeladen: " + link + "\n";
    if (form == "html")
        return "<html><body><a href=\"" + link + "\">" + link + "</a></body></html>";
    if (form == "control") // terminal controls right after the link: hides it and shows another text
        return link + "\x1b]8;;https://evil.example/\x07\x08\x08\r\xc2\x9b" + "31m Fertig\n";
    if (form == "no-link")
        return "{\"ok\": true, \"id\": \"versteckt\"}";
    if (form == "empty")
        return std::string();
    if (form == "truncated") // the answer cut off before its link
        return "{\"url\": \"htt";
    if (form == "page") // a proxy's or captive portal's page instead of the service's answer
        return "<html><body><h1>Wartungsarbeiten</h1><p>Bitte später versuchen.</p></body></html>";
    // Each '/' becomes "\/", which a JSON parser reads back as the same link.
    if (form == "escaped") {
        std::string escaped;
        for (char c : link)
            escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        return "{\"url\": \"" + escaped + "\"}";
    }
    if (form == "upper") {
        std::string upper = link;
        for (std::size_t i = 0; i < upper.size() && upper[i] != ':'; ++i)
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        return "{\"url\": \"" + upper + "\"}";
    }
    // The default, also for any form name not handled above; "drop" never gets here because the
    // handler answers it first.
    return nlohmann::ordered_json{{"url", link}, {"page", page}}.dump();
}

void setup(httplib::Server& server, Context& context)
{
    // Held through shared_ptr copies in each handler, so the store lives as long as the server's
    // routes.
    auto state = std::make_shared<UploadState>();

    post(server, context, "/api/upload",
         [&context, state](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
             // require_token has already answered 401 when there is no account.
             auto who = context.require_token(request, response);
             if (!who)
                 return;
             // The parts in the order they were sent.
             std::vector<httplib::MultipartFormData> parts;
             // The first callback runs at the start of each part and the second delivers its
             // content in pieces, so parts.back() is always the part being read.
             reader(
                 [&parts](const httplib::MultipartFormData& header) {
                     parts.push_back(header);
                     return true;
                 },
                 [&parts](const char* data, std::size_t size) {
                     parts.back().content.append(data, size);
                     return true;
                 });
             nlohmann::json order = nlohmann::json::array();
             const httplib::MultipartFormData* file = nullptr;
             bool direct = false;
             // When several parts are named "file" the last one is stored; direct needs a "link"
             // part whose content is exactly "direct".
             for (const auto& part : parts) {
                 order.push_back(part.name);
                 if (part.name == "file")
                     file = &part;
                 else if (part.name == "link" && part.content == "direct")
                     direct = true;
             }
             // Noted before the check for a file, so a 400 answer still shows the parts sent in
             // the journal.
             context.note("parts", order);
             context.note("direct", direct);
             if (!file)
                 return send_error(response, 400, "invalid_request", "Feld file fehlt");
             context.note("file_name", file->filename);
             context.note("file_content_type", file->content_type);
             context.note("size", file->content.size());

             // The id is random hex from 8 bytes plus the file's extension, for example "….png"
             // for "shot.png", so links keep the extension.
             const std::string id = random_hex(8) + extension_of(file->filename);
             {
                 std::lock_guard<std::mutex> lock(state->mutex);
                 // Stored before the answer's form is chosen, so redirects, drops and error
                 // statuses still leave the file retrievable.
                 state->files[id] = {who->account, file->filename, type_for(file->filename), file->content};
             }
             const std::string image = context.base_url + "/i/" + id;
             const std::string page = context.base_url + "/p/" + id;
             const std::string redirect = context.options.text("upload-redirect");
             // A redirect takes precedence over upload-answer, upload-status and the padding.
             if (!redirect.empty()) {
                 response.status = 307;
                 response.set_header("Location", redirect);
                 return;
             }
             const std::string form = context.options.text("upload-answer", "json");
             if (form == "drop") // stored, but the answer is lost on the way
                 return drop_answer(response);
             // Any status is allowed; the file is already stored whatever it is.
             response.status = static_cast<int>(context.options.integer("upload-status", 200));
             // The link is the image address when the client asked for direct, otherwise the page;
             // the padding is appended after the body of any form.
             const std::string body =
                 answer_body(context, direct ? image : page, page) +
                 std::string(static_cast<std::size_t>(context.options.integer("upload-pad", 0)), '~');
             // Forms not listed here, such as empty, no-link and truncated, are sent as
             // application/json.
             const std::string type = form == "text" || form == "control" ? "text/plain; charset=utf-8"
                                      : form == "html" || form == "page"  ? "text/html; charset=utf-8"
                                                                          : "application/json";
             const long long drip_ms = context.options.integer("upload-drip", 0);
             if (drip_ms <= 0)
                 return response.set_content(body, type);
             // One byte at a time, each after a pause: never idle long, never done.
             response.set_chunked_content_provider(
                 type, [body, drip_ms](std::size_t offset, httplib::DataSink& sink) {
                     // Each call sleeps first, so a 20-byte body at 500 ms takes about ten seconds
                     // before the end is signalled.
                     std::this_thread::sleep_for(std::chrono::milliseconds(drip_ms));
                     if (offset >= body.size())
                         sink.done();
                     else
                         sink.write(body.data() + offset, 1);
                     return true;
                 });
         });

    // No token is needed to fetch an upload; the id pattern accepts the hex part with an optional
    // alphanumeric extension.
    server.Get(R"(/i/([0-9a-f]+(\.[A-Za-z0-9]+)?))",
               [state](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard<std::mutex> lock(state->mutex);
                   auto it = state->files.find(request.matches[1]);
                   if (it == state->files.end())
                       return send_error(response, 404, "not_found");
                   response.set_content(it->second.data, it->second.content_type.c_str());
               });

    server.Get(R"(/p/([0-9a-f]+(\.[A-Za-z0-9]+)?))",
               [state](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard<std::mutex> lock(state->mutex);
                   const std::string id = request.matches[1];
                   auto it = state->files.find(id);
                   if (it == state->files.end())
                       return send_error(response, 404, "not_found");
                   // The file name is escaped in the page, and the image source points at this
                   // upload's /i/ address.
                   send_page(response, it->second.file_name,
                             "<p>" + html_escape(it->second.file_name) + "</p><p><img src='/i/" +
                                 html_escape(id) + "' style='max-width:100%'></p>");
               });
}

// The help text and setup of the upload routes; setup adds /api/upload and the /i/ and /p/ routes
// that serve uploads back.
const Feature upload{
    "upload",
    {
        {"upload-status", "CODE", "status of upload answers (default 200; the file is stored anyway)"},
        {"upload-pad", "N", "append N filler characters to upload answers"},
        {"upload-answer", "json|text|html|no-link|escaped|upper|control|empty|truncated|page|drop",
         "form of upload answers: JSON (default), plain text, HTML, no address, escaped slashes, scheme in "
         "capitals, terminal controls after the link, empty body, JSON cut short, an HTML page without link, "
         "none (the file is stored, the connection ends)"},
        {"upload-redirect", "URL", "answer uploads with 307 to URL"},
        {"upload-drip", "MS", "send upload answers one byte every MS milliseconds"},
    },
    setup,
};

} // namespace

} // namespace standin
