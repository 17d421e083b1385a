// Pictures of the settings dialog for looking at it: settings_dialog_shots OUT_DIR writes
// settings-dialog.png (the opening size), settings-dialog-full.png (tall enough for every section),
// settings-dialog-conflict.png (a doubly bound shortcut) and settings-dialog-upload-error.png.
// Run it on an X server (scripts/headless-session); it writes nothing but the pictures and leaves the
// autostart and file-manager state of the HOME it runs with as it found it.
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTest>
#include <cstdio>

#include "app/settings_dialog.h"
#include "editor/keymap.h"

using namespace lumora;

namespace {

nlohmann::ordered_json answer()
{
    nlohmann::ordered_json a;
    a["domain"] = "vistrel.example";
    a["domains"] = {"vistrel.example", "pics.example"};
    a["retention_days"] = 30;
    a["retention_min"] = 1;
    a["retention_max"] = 365;
    a["premium"] = true;
    return a;
}

Preferences input()
{
    Preferences s = Preferences::defaults();
    s.delay = 2;
    s.source = "Auto";
    s.folder = QDir::home().filePath("Pictures");
    s.pattern = "<yyyy>-<MM>-<dd>_<hh><mm><ss>.png";
    s.hotkeys = QStringList{"Print", "F9", "", ""};
    return s;
}

bool save(QWidget& widget, const QString& path)
{
    QTest::qWait(100);
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_dialog_shots OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    bool ok = true;
    {
        AdvancedSettingsDialog dialog(nullptr, input(), keymap::defaults(), answer(), {});
        dialog.show();
        ok = QTest::qWaitForWindowExposed(&dialog) && ok;
        ok = save(dialog, out.filePath("settings-dialog.png")) && ok;
        auto* scroll = dialog.findChild<QScrollArea*>();
        dialog.resize(dialog.width() + 40, scroll->widget()->sizeHint().height() + 80);
        ok = save(dialog, out.filePath("settings-dialog-full.png")) && ok;
        dialog.set_editor_key("tool_pen", "V");
        ok = save(dialog, out.filePath("settings-dialog-conflict.png")) && ok;
    }
    {
        AdvancedSettingsDialog dialog(nullptr, input(), keymap::defaults(),
                                      nlohmann::ordered_json{{"error", "Nicht angemeldet."}}, {});
        dialog.show();
        ok = QTest::qWaitForWindowExposed(&dialog) && ok;
        ok = save(dialog, out.filePath("settings-dialog-upload-error.png")) && ok;
    }
    return ok ? 0 : 1;
}
