/*
 * Runs one sign-in on its own thread, either through the browser or with a device code as the
 * constructor chooses, and reports back through signals. The blocking account functions get the
 * member `cancelled` flag and `sleep`, together with callbacks that emit show_code or open_url for
 * the interface. succeeded carries the token; a LoginError's text is passed on unchanged, while
 * any other exception is logged and prefixed.
 */
#include "service/login_worker.h"

#include "core/logger.h"

namespace lumora {

LoginWorker::LoginWorker(const ServiceAddress& server, bool use_device_code, QObject* parent)
    : QThread(parent), server_(server), use_device_code_(use_device_code)
{
    // `succeeded` is queued to the receiver's thread.
    qRegisterMetaType<account::TokenResult>();
}

void LoginWorker::run()
{
    run_guarded([this] {
        try {
            account::TokenResult result;
            if (use_device_code_) {
                result = account::device_login(
                    server_, [this](const QString& code, const QString& url) { Q_EMIT show_code(code, url); },
                    QString(), &cancelled, sleep);
            } else {
                result = account::browser_login(
                    server_,
                    [this](const QString& url) {
                        Q_EMIT open_url(url);
                        return true;
                    },
                    QString(), timeout, &cancelled, sleep);
            }
            Q_EMIT succeeded(result);
        } catch (const account::LoginError& error) {
            Q_EMIT failed(error.text());
        } catch (const std::exception& error) {
            // Only unexpected exceptions are logged here.
            const QString message =
                QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(QString::fromUtf8(error.what()));
            get_logger("account").error(message);
            Q_EMIT failed(message);
        }
    });
}

} // namespace lumora
