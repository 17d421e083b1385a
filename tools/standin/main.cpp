// lumora-standin: plays the Vistrel service and the update server on 127.0.0.1.
//
//   lumora-standin [--port N] [--tls [--write-cert FILE] | --tls-cert FILE --tls-key FILE] [options]
//
// Prints "lumora-standin: listening on {address}" once it accepts connections.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include "core.h"

namespace {

// Options handled by main and the core. find_option searches them before any feature's options,
// and print_help lists them first. A null value name marks a flag that takes no value; main stores
// "yes" for it.
const std::vector<standin::OptionSpec> CORE_OPTIONS = {
    {"port", "N", "port on 127.0.0.1 (default 8765; 0 lets the system choose)"},
    {"tls", nullptr, "serve https with a self-signed certificate made at start"},
    {"write-cert", "FILE", "write that certificate (PEM) to FILE, for clients to trust"},
    {"tls-cert", "FILE", "serve https with this certificate (PEM) …"},
    {"tls-key", "FILE", "… and this private key (PEM)"},
    {"fail", "RULE",
     "PATH=STATUS[xCOUNT][,text][,error=CODE][,retry-after=SECONDS]: answer PATH with STATUS (a JSON error, "
     "or an HTML body with 'text'), COUNT times or always; STATUS 'drop' ends the connection without an "
     "answer; PATH '*' matches every path; repeatable"},
    {"slow", "RULE", "PATH=SECONDS[xCOUNT]: wait before answering PATH; repeatable"},
    {"quiet", nullptr, "log no requests to standard error"},
    {"exit-with-parent", nullptr, "end when the process that started the stand-in ends"},
};

void print_help()
{
    std::cout << "lumora-standin: local stand-in of the Vistrel service and the update server\n\nOptions:\n";
    const auto print = [](const standin::OptionSpec& spec) {
        std::string left =
            std::string("  --") + spec.name + (spec.value ? std::string(" ") + spec.value : "");
        // Pads the option column to 28 characters, or to a single space when it is longer.
        // Example: "  --port N" has 10 characters and gets 18 spaces.
        std::cout << left << std::string(left.size() < 28 ? 28 - left.size() : 1, ' ') << spec.help << '\n';
    };
    for (const auto& spec : CORE_OPTIONS)
        print(spec);
    for (const standin::Feature* feature : standin::features()) {
        std::cout << "\n" << feature->name << ":\n";
        for (const auto& spec : feature->options)
            print(spec);
    }
    std::cout << "\nRun-time control: GET /_standin/journal[?path=P], POST /_standin/journal/clear,\n"
                 "POST /_standin/option (name, value[, unset]), GET|POST /_standin/tokens.\n";
}

// Returns the first spec with that name, checking core options first and then features in the
// order features() gives. Returns nullptr when no option has that name.
const standin::OptionSpec* find_option(const std::string& name)
{
    for (const auto& spec : CORE_OPTIONS) {
        if (name == spec.name)
            return &spec;
    }
    for (const standin::Feature* feature : standin::features()) {
        for (const auto& spec : feature->options) {
            if (name == spec.name)
                return &spec;
        }
    }
    return nullptr;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day.
std::pair<Key, Certificate> make_certificate()
{
    // Both handles free themselves when one of the throws below leaves the function early.
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Certificate cert(X509_new(), &X509_free);
    if (!key || !cert)
        throw std::runtime_error("cannot make a key");
    // Version numbers are zero-based, so 2 selects an X.509 v3 certificate, which the extensions
    // below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(time(nullptr)));
    // Starting validity a minute in the past lets a client whose clock runs slightly behind still
    // accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("lumora-standin"), -1, -1, 0);
    // Setting the issuer to the subject makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the certificate as both issuer and subject, so the "hash" key identifier
    // is derived from its own public key.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                  {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                                  {NID_subject_key_identifier, "hash"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!extension)
            throw std::runtime_error("cannot make a certificate extension");
        X509_add_ext(cert.get(), extension, -1);
        // X509_add_ext stores a copy, so the local extension is freed here.
        X509_EXTENSION_free(extension);
    }
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("cannot sign the certificate");
    return {std::move(key), std::move(cert)};
}

// Returns true only when both the PEM write and the close succeed. The file is closed even when
// the write fails.
bool write_certificate(X509* cert, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const bool ok = PEM_write_X509(file, cert) == 1;
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    standin::Context context;
    // The port default is stored before parsing, so a later --port replaces it; the
    // integer("port", 8765) read below falls back to the same number.
    context.options.set("port", "8765");
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print_help();
            return 0;
        }
        if (arg.rfind("--", 0) != 0) {
            std::cerr << "lumora-standin: unexpected argument " << arg << " (see --help)\n";
            return 2;
        }
        // Splits "--name=value" at the first '='. Example: "--port=0" gives name "port" and value
        // "0". Without '=', the value stays "yes", which is what flags keep.
        std::string name = arg.substr(2);
        std::string value = "yes";
        const auto equals = name.find('=');
        const bool inline_value = equals != std::string::npos;
        if (inline_value) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const standin::OptionSpec* spec = find_option(name);
        if (!spec) {
            std::cerr << "lumora-standin: unknown option --" << name << " (see --help)\n";
            return 2;
        }
        // An option that needs a value and has none inline takes the next argument. Example:
        // "--port 0" consumes "0", and the loop then goes on after it.
        if (spec->value && !inline_value) {
            if (i + 1 >= argc) {
                std::cerr << "lumora-standin: --" << name << " needs a value\n";
                return 2;
            }
            value = argv[++i];
        }
        // Rules go to add_rule instead of the option store, so --fail and --slow can be given many
        // times and each adds a rule.
        if (name == "fail" || name == "slow") {
            std::string problem;
            if (!standin::add_rule(name, value, problem)) {
                std::cerr << "lumora-standin: --" << name << ": " << problem << '\n';
                return 2;
            }
            continue;
        }
        context.options.set(name, value);
    }

    if (context.options.flag("exit-with-parent")) {
        // The kernel sends SIGTERM when the parent ends. If the parent has already ended before
        // this call, the process has been reparented to init (pid 1) and exits at once.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1)
            return 0;
    }

    std::unique_ptr<httplib::Server> server;
    // A given --tls-cert takes precedence over --tls. --write-cert only applies to the certificate
    // generated here.
    const bool tls = context.options.flag("tls") || context.options.get("tls-cert");
    try {
        if (context.options.get("tls-cert")) {
            server = std::make_unique<httplib::SSLServer>(context.options.text("tls-cert").c_str(),
                                                          context.options.text("tls-key").c_str());
        } else if (tls) {
            auto [key, cert] = make_certificate();
            if (const auto path = context.options.get("write-cert");
                path && !write_certificate(cert.get(), *path)) {
                std::cerr << "lumora-standin: cannot write " << *path << '\n';
                return 1;
            }
            // The server keeps its own references.
            server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
        } else {
            server = std::make_unique<httplib::Server>();
        }
    } catch (const std::exception& error) {
        std::cerr << "lumora-standin: " << error.what() << '\n';
        return 1;
    }
    // is_valid is false when the TLS context could not be built, for example from an unreadable
    // certificate or key file.
    if (!server->is_valid()) {
        std::cerr << "lumora-standin: the TLS set-up failed\n";
        return 1;
    }

    standin::install_core(*server, context, context.options.flag("quiet"));
    for (const standin::Feature* feature : standin::features())
        feature->setup(*server, context);

    const long long wanted = context.options.integer("port", 8765);
    int port = 0;
    // bind_to_any_port returns the port the system chose, or a negative value on failure. The
    // fixed-port call only reports success, so the requested port is used as the result.
    if (wanted == 0)
        port = server->bind_to_any_port("127.0.0.1");
    else if (server->bind_to_port("127.0.0.1", static_cast<int>(wanted)))
        port = static_cast<int>(wanted);
    if (port <= 0) {
        std::cerr << "lumora-standin: cannot listen on 127.0.0.1:" << wanted << '\n';
        return 1;
    }
    context.base_url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
    // std::endl flushes, so a parent reading standard output sees this line once the socket is
    // bound.
    std::cout << "lumora-standin: listening on " << context.base_url << std::endl;
    return server->listen_after_bind() ? 0 : 1;
}
