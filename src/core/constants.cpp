/*
 * Builds the list of capture-mode labels and takes the organization domain from the host of the
 * default server address.
 */
#include "core/constants.h"

#include <QUrl>

namespace lumora {

QStringList SCREENSHOT_MODES_UI()
{
    return {QStringLiteral("Bereich auswählen"), QStringLiteral("Vollbild"),
            QStringLiteral("Aktuelles Fenster")};
}

QString organization_domain()
{
    return QUrl(QString::fromUtf8(build::DEFAULT_SERVER)).host();
}

} // namespace lumora
