// Not yet part of this build: the settings dialog and autostart. Each says so instead of pretending.
#include "app/pending.h"

#include <QMessageBox>

#include "core/constants.h"

namespace lumora::pending {

std::optional<QVariantMap> run_settings_dialog(QWidget* parent, const QVariantMap&,
                                               const std::optional<nlohmann::ordered_json>&)
{
    QMessageBox::information(parent, QStringLiteral("Einstellungen"),
                             QStringLiteral("Der Einstellungsdialog ist in dieser Vorabversion noch nicht "
                                            "enthalten."));
    return std::nullopt;
}

bool is_autostart_enabled()
{
    return false;
}

std::pair<bool, QString> toggle_autostart(bool)
{
    return {false, QStringLiteral("Autostart ist in dieser Vorabversion noch nicht enthalten.")};
}

} // namespace lumora::pending
