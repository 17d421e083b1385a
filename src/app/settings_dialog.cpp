/*
 * Builds a modal, scrolling settings page from a copy of the preferences, the editor shortcuts and
 * the account's upload answer, then fills its widgets from that copy. Every section is built
 * before load_settings runs, so each widget it fills already exists. The upload widgets and the
 * direct-link box exist only when the answer allows them, and every later use checks for them.
 * Hotkeys are recorded through the injected recorder, one at a time. On save, accept checks
 * shortcut conflicts and the save folder before closing. get_settings then turns the widgets back
 * into a SettingsChoice for the caller's callback.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/settings_dialog_parts.h"
#include "app/utils.h"
#include "app/view/plain_message.h"
#include "core/settings_schema.h"
#include "hotkeys/keynames.h"
#include "platform/platform.h"
#include "service/upload_settings.h"
#include "update/manifest.h"
#include "update/update.h"

namespace lumora {

using namespace settings_dialog_parts;

namespace {

// Singular only for exactly 1: 1 gives "1 Tag", while 0 and 30 give "0 Tage" and "30 Tage".
QString days_text(int days)
{
    return days == 1 ? QStringLiteral("%1 Tag").arg(days) : QStringLiteral("%1 Tage").arg(days);
}

} // namespace

AdvancedSettingsDialog::AdvancedSettingsDialog(QWidget* parent, const Preferences& prefs,
                                               const keymap::Values& editor_keys,
                                               const std::optional<nlohmann::ordered_json>& upload,
                                               KeyRecorder recorder)
    : QDialog(parent), recorder_(std::move(recorder)), prefs_(prefs)
{
    setWindowTitle(QStringLiteral("Einstellungen"));
    setMinimumSize(400, 450);
    // Modal, but shown with open() by open_settings_dialog, so the caller does not block waiting
    // for it.
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Only the sections scroll. The button row is added to the outer layout after the scroll area,
    // so it stays visible at the bottom.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* content = new QVBoxLayout(page);
    content->setContentsMargins(20, 10, 20, 10);
    content->setSpacing(20);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    // No answer at all (no account record) leaves out the whole upload section. An error answer
    // still builds it, to show the error.
    if (upload)
        build_upload_section(content, *upload);
    build_hotkey_section(content);
    build_capture_section(content);
    build_editor_section(content);
    build_local_section(content);
    build_program_section(content);
    // This section is built only where the platform offers a file-manager integration, so
    // file_manager_button_ exists only then.
    if (platform::FileManagerIntegration::is_available())
        build_file_manager_section(content);
    content->addStretch(1);
    wheel_only_with_focus(page);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(12, 10, 12, 12);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    auto* save = new QPushButton(QStringLiteral("Speichern"), this);
    save->setObjectName(QStringLiteral("primaryButton"));
    // Being the default button, Enter in the dialog triggers save and goes through accept's
    // checks.
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);

    // Runs last because it fills widgets from every section built above.
    load_settings(editor_keys);
}

void AdvancedSettingsDialog::build_upload_section(QVBoxLayout* content, const nlohmann::ordered_json& upload)
{
    auto* section = add_section(content, QStringLiteral("Uploads"), 8);
    // Returns before domain_ and retention_ are created. Both stay null, and get_settings then
    // sends no upload choice.
    if (upload.is_object() && upload.contains("error")) {
        const auto& error = upload["error"];
        // A non-string error is shown as its JSON text rather than dropped.
        const QString text = error.is_string() ? QString::fromStdString(error.get<std::string>())
                                               : QString::fromStdString(error.dump());
        section->addWidget(hint(QStringLiteral("Nicht geladen: ") + text, true));
        return;
    }
    domain_ = new QComboBox();
    domain_->addItems(account::offered_domains(upload));
    // The box is not editable, so a stored domain that is not among the offered items leaves the
    // first offered item selected.
    if (upload.contains("domain") && upload["domain"].is_string())
        domain_->setCurrentText(QString::fromStdString(upload["domain"].get<std::string>()));
    section->addLayout(row(QStringLiteral("Domain"), domain_));

    const int low = account::retention_min(upload);
    // high is raised to low if needed, so setRange never gets an inverted range.
    const int high = std::max(low, account::retention_max(upload));
    retention_ = new QSlider(Qt::Horizontal);
    retention_->setRange(low, high);
    retention_->setSingleStep(1);
    // A page step moves the slider by one week of days.
    retention_->setPageStep(7);
    retention_label_ = new QLabel();
    retention_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sized for the widest text the slider can produce, for example "365 Tage" when high is 365,
    // plus 4 px. This keeps the row from shifting as the value changes.
    retention_label_->setMinimumWidth(retention_label_->fontMetrics().horizontalAdvance(days_text(high)) + 4);
    auto* line = new QHBoxLayout();
    line->addWidget(retention_, 1);
    line->addWidget(retention_label_);
    section->addLayout(row(QStringLiteral("Speicherdauer"), line));
    connect(retention_, &QSlider::valueChanged, this, &AdvancedSettingsDialog::show_retention);
    // An answer without "retention_days" starts the slider at the longest allowed duration.
    int days = high;
    if (upload.contains("retention_days") && upload["retention_days"].is_number())
        days = upload["retention_days"].get<int>();
    // Example: low 1, high 30 and a stored 90 put the slider at 30.
    retention_->setValue(std::clamp(days, low, high));
    // Called by hand because setValue emits no valueChanged when the value is already the slider's
    // current one. After setRange that is low, so a stored value equal to low would leave the
    // label empty.
    show_retention(retention_->value());
    section->addWidget(hint(QStringLiteral("Mit deinem Konto bis zu %1 Tage.").arg(high)));

    // Without premium there is no checkbox. direct_link_ stays null, and get_settings keeps the
    // prefs copy's direct_link unchanged.
    if (account::premium(upload)) {
        direct_link_ = new QCheckBox(QStringLiteral("Direktlink zum Bild (/p/) statt Bildseite"));
        direct_link_->setToolTip(QStringLiteral("Link direkt auf die Bilddatei, gut zum Einbetten."));
        section->addWidget(direct_link_);
    }
    section->addWidget(hint(QStringLiteral("Gilt für neue Uploads."), true));
}

void AdvancedSettingsDialog::show_retention(int days)
{
    retention_label_->setText(days_text(days));
}

void AdvancedSettingsDialog::build_hotkey_section(QVBoxLayout* content)
{
    auto* section = add_section(content, QStringLiteral("Weitere Hotkeys"), 8);
    // Slots 1 to 3 map to hotkey_fields_[0] to [2]. The labels read "2:" to "4:" because slot 0 is
    // the main window's hotkey.
    for (int slot = 1; slot <= 3; ++slot) {
        auto* line = new QHBoxLayout();
        auto* label = new QLabel(QStringLiteral("%1:").arg(slot + 1));
        label->setFixedWidth(20);
        auto* field = key_field();
        auto* record = new QPushButton(QStringLiteral("Festlegen"));
        auto* clear = clear_button();
        line->addWidget(label);
        line->addWidget(field, 1);
        line->addWidget(record);
        line->addWidget(clear);
        section->addLayout(line);
        hotkey_fields_[slot - 1] = field;
        // slot is captured by value so each button keeps its own slot after the loop ends.
        connect(record, &QPushButton::clicked, this, [this, slot] { record_hotkey(slot); });
        connect(clear, &QPushButton::clicked, this, [this, slot] { clear_hotkey(slot); });
    }
    const QString print_hint = QString::fromUtf8(platform::PRINT_KEY_HINT);
    if (!print_hint.isEmpty())
        section->addWidget(hint(print_hint, true));
}

void AdvancedSettingsDialog::record_hotkey(int slot)
{
    if (slot < 1 || slot > 3)
        return;
    // Asks for a single key rather than a combination. An empty result leaves the field and its
    // stored name as they were.
    record(false, [this, slot](const QString& key) {
        if (!key.isEmpty())
            show_hotkey(slot, key);
    });
}

void AdvancedSettingsDialog::record(bool combination, std::function<void(const QString& key)> done)
{
    // Without a recorder nothing happens. A second request while one is running is dropped, so
    // only one recording is ever open.
    if (!recorder_ || recording_)
        return;
    recording_ = true;
    recorder_(this, combination,
              [self = QPointer<AdvancedSettingsDialog>(this), done = std::move(done)](const QString& key) {
                  if (!self)
                      return;
                  self->recording_ = false;
                  done(key);
              });
}

void AdvancedSettingsDialog::clear_hotkey(int slot)
{
    if (slot >= 1 && slot <= 3)
        show_hotkey(slot, QString());
}

// slot must be 1 to 3; record_hotkey, clear_hotkey and load_settings check this before calling.
void AdvancedSettingsDialog::show_hotkey(int slot, const QString& name)
{
    // The field shows the key as people write it and keeps the stored name beside.
    QLineEdit* field = hotkey_fields_[slot - 1];
    // get_settings reads this property rather than the text. An empty name clears both.
    field->setProperty("key", name);
    field->setText(name.isEmpty() ? QString() : keynames::display(name));
}

void AdvancedSettingsDialog::build_capture_section(QVBoxLayout* content)
{
    auto* section = add_section(content, QStringLiteral("Aufnahme"), 8);
    delay_ = new QSpinBox();
    // Limits the delay to 0 to 10 seconds. A stored value outside that range is clamped by the
    // spin box when load_settings sets it.
    delay_->setRange(0, 10);
    delay_->setSuffix(QStringLiteral(" s"));
    section->addLayout(row(QStringLiteral("Verzögerung"), delay_));

    tool_ = new QComboBox();
    for (const std::string& entry : platform::SCREENSHOT_TOOLS_UI())
        tool_->addItem(QString::fromStdString(entry));
    auto* tool_label = new QLabel(QStringLiteral("Bildschirm lesen (Wayland)"));
    tool_label->setToolTip(QStringLiteral("Liefert unter Wayland das Bild des Bildschirms."));
    auto* tool_row = row(tool_label, tool_);
    section->addLayout(tool_row);
    // With only one source there is nothing to choose, so the row is hidden. Its single item still
    // goes into get_settings.
    const bool choice = tool_->count() > 1;
    tool_label->setVisible(choice);
    tool_->setVisible(choice);

    region_ = new QComboBox();
    // Item order matters: load_settings picks index 1 for live and 0 otherwise, and get_settings
    // reads the bool stored as each item's data.
    region_->addItem(QStringLiteral("Eingefroren"), false);
    region_->addItem(QStringLiteral("Live (Overlay sofort)"), true);
    auto* region_label = new QLabel(QStringLiteral("Bereich aufnehmen"));
    region_label->setToolTip(
        QStringLiteral("Eingefroren: Auswahl auf einem Standbild. Live: Auswahl direkt auf dem Bildschirm."));
    section->addLayout(row(region_label, region_));
}

void AdvancedSettingsDialog::build_local_section(QVBoxLayout* content)
{
    auto* section = add_section(content, QStringLiteral("Lokal speichern"), 8);
    save_locally_ = new QCheckBox(QStringLiteral("Kopie auf diesem Rechner ablegen"));
    section->addWidget(save_locally_);
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    save_path_ = new QLineEdit();
    // Read-only, so the folder changes only through the chooser below or load_settings.
    save_path_->setReadOnly(true);
    save_path_->setPlaceholderText(QStringLiteral("Ordner …"));
    auto* choose = new QPushButton(QStringLiteral("…"));
    choose->setObjectName(QStringLiteral("iconButton"));
    choose->setFixedSize(28, 26);
    line->addWidget(save_path_, 1);
    line->addWidget(choose);
    section->addLayout(line);
    connect(choose, &QPushButton::clicked, this, &AdvancedSettingsDialog::select_local_save_path);
    pattern_ = new QLineEdit();
    pattern_->setPlaceholderText(QStringLiteral("Dateiname, z. B. <yyyy>-<MM>-<dd>_<hh><mm><ss>.png"));
    section->addWidget(pattern_);
}

void AdvancedSettingsDialog::select_local_save_path()
{
    QString start = save_path_->text();
    // A field that is empty or not an existing folder starts the chooser in the default save
    // folder.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = settings_schema::default_save_folder();
    // A chooser already open is brought to the front rather than opening a second one.
    if (chooser_ && chooser_->isVisible()) {
        chooser_->raise();
        chooser_->activateWindow();
        return;
    }
    auto* chooser = new QFileDialog(this, QStringLiteral("Ordner für lokale Screenshots"), start);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // The chooser deletes itself when it closes. chooser_ is only checked, never deleted here.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // An empty selection keeps the old path.
        if (folder.isEmpty())
            return;
        save_path_->setText(folder);
        // Cursor at 0 shows the start of a long path instead of its end.
        save_path_->setCursorPosition(0);
    });
    chooser_ = chooser;
    // open() returns at once; the folder arrives later through fileSelected.
    chooser->open();
}

void AdvancedSettingsDialog::build_program_section(QVBoxLayout* content)
{
    auto* section = add_section(content, QStringLiteral("Programm"), 6);
    notify_ = new QCheckBox(QStringLiteral("Benachrichtigungen"));
    tray_ = new QCheckBox(QStringLiteral("Beim Schließen im Tray weiterlaufen"));
    autostart_ = new QCheckBox(QStringLiteral("Mit dem System starten"));
    section->addWidget(notify_);
    section->addWidget(tray_);
    section->addWidget(autostart_);
    channel_ = new QComboBox();
    for (const auto& [key, label] : update::CHANNELS())
        channel_->addItem(label, key);
    auto* channel_label = new QLabel(QStringLiteral("Update-Kanal"));
    section->addLayout(row(channel_label, channel_));
    auto_update_ = new QCheckBox(QStringLiteral("Updates automatisch installieren"));
    section->addWidget(auto_update_);
    // Hidden controls are still filled and read back, so their stored values pass through
    // get_settings unchanged.
    if (update::managed_externally()) {
        channel_label->hide();
        channel_->hide();
        auto_update_->hide();
    }
    sync_prefs_ = new QCheckBox(QStringLiteral("Tasten und Werkzeug-Werte mit dem Konto abgleichen"));
    sync_prefs_->setToolTip(
        QStringLiteral("Editor-Einstellungen auf allen Geräten gleich. Aufnahme-Tasten bleiben pro Gerät."));
    section->addWidget(sync_prefs_);
}

void AdvancedSettingsDialog::build_file_manager_section(QVBoxLayout* content)
{
    auto* section = add_section(
        content,
        QStringLiteral("Dateimanager: ") + QString::fromUtf8(platform::FileManagerIntegration::LABEL), 6);
    section->addWidget(hint(QStringLiteral("Bilder direkt aus dem Dateimanager hochladen:"), true));
    file_manager_button_ = new QPushButton();
    section->addWidget(file_manager_button_, 0, Qt::AlignLeft);
    connect(file_manager_button_, &QPushButton::clicked, this,
            &AdvancedSettingsDialog::toggle_dolphin_integration);
    // Sets the button's first text and style from the current install state.
    update_file_manager_button();
}

void AdvancedSettingsDialog::update_file_manager_button()
{
    const bool installed = platform::FileManagerIntegration::is_installed();
    file_manager_button_->setText(installed ? QStringLiteral("Eingerichtet, entfernen")
                                            : QStringLiteral("Einrichten"));
    // The object name selects the button's style, so repolish follows the change to make the new
    // look show.
    file_manager_button_->setObjectName(installed ? QStringLiteral("dangerButton")
                                                  : QStringLiteral("primaryButton"));
    repolish(file_manager_button_);
}

void AdvancedSettingsDialog::toggle_dolphin_integration()
{
    using platform::FileManagerIntegration;
    // One button both installs and removes, depending on the state at the moment of the click.
    const auto result = FileManagerIntegration::is_installed() ? FileManagerIntegration::uninstall()
                                                               : FileManagerIntegration::install();
    const QString message = QString::fromStdString(result.message);
    const QString title = QStringLiteral("Dateimanager");
    if (result.ok) {
        QStringList parts;
        // Empty parts are skipped, so a success with no message shows only the restart hint, and
        // vice versa, without stray blank lines.
        for (const QString& part : {message, QString::fromUtf8(FileManagerIntegration::RESTART_HINT)})
            if (!part.isEmpty())
                parts << part;
        open_plain_message(this, QMessageBox::Information, title, parts.join(QStringLiteral("\n\n")));
    } else {
        open_plain_message(this, QMessageBox::Warning, title, message);
    }
    // Refreshed after both success and failure, since either may leave the integration in a new
    // state.
    update_file_manager_button();
}

void AdvancedSettingsDialog::load_settings(const keymap::Values& editor_keys)
{
    delay_->setValue(prefs_.delay);
    // A stored source not in the box leaves the first item selected.
    const int tool = tool_->findText(prefs_.source);
    if (tool >= 0)
        tool_->setCurrentIndex(tool);
    region_->setCurrentIndex(prefs_.live ? 1 : 0);

    notify_->setChecked(prefs_.notify);
    tray_->setChecked(prefs_.tray);
    auto_update_->setChecked(prefs_.auto_update);
    sync_prefs_->setChecked(prefs_.sync);
    save_locally_->setChecked(prefs_.save_locally);
    // Taken from the system rather than the preferences, since autostart is not stored in them.
    autostart_was_ = platform::AutostartManager::is_autostart_enabled();
    autostart_->setChecked(autostart_was_);
    if (direct_link_)
        direct_link_->setChecked(prefs_.direct_link);

    const int channel = channel_->findData(prefs_.update_channel);
    // An unknown stored channel gives -1, and max turns it into the first channel.
    channel_->setCurrentIndex(std::max(channel, 0));

    // No stored editor keys shows the keymap defaults.
    set_editor_keys(editor_keys.size() == 0 ? keymap::defaults() : editor_keys);

    save_path_->setText(prefs_.folder);
    save_path_->setCursorPosition(0);
    pattern_->setText(prefs_.pattern);
    pattern_->setCursorPosition(0);

    // Pads this copy, not the caller's value. get_settings writes indexes 1 to 3 of a copy of
    // prefs_, so those indexes must exist there.
    while (prefs_.hotkeys.size() < Preferences::HOTKEY_SLOTS)
        prefs_.hotkeys << QString();
    // An empty slot is left blank. Its "key" property stays unset, and get_settings reads it back
    // as an empty string.
    for (int slot = 1; slot <= 3; ++slot)
        if (!prefs_.hotkeys[slot].isEmpty())
            show_hotkey(slot, prefs_.hotkeys[slot]);
}

void AdvancedSettingsDialog::accept()
{
    // question_ is the box from the previous check. While it is up, another save click is ignored
    // so no second box stacks on it.
    if (question_ && question_->isVisible()) // "Speichern" once more while its question is up
        return;
    // Duplicate editor bindings block saving until they are resolved; the dialog stays open.
    const QStringList conflicts = keymap::conflicts(editor_keys());
    if (!conflicts.isEmpty()) {
        question_ = open_plain_message(this, QMessageBox::Warning, QStringLiteral("Tastenkürzel"),
                                       QStringLiteral("Bitte zuerst doppelte Belegungen auflösen:\n") +
                                           conflicts.join('\n'));
        return;
    }
    // The default folder is made at the first copy when it is missing; any other one must take files now.
    const QString folder = save_path_->text();
    // Example: the default folder, written as "…/Pictures/" and missing on disk, matches after
    // cleanPath, so the write test is skipped here.
    const bool made_later =
        QDir::cleanPath(folder) == QDir::cleanPath(settings_schema::default_save_folder()) &&
        !QFileInfo::exists(folder);
    // Checked only when local copies are on. An unwritable folder asks for confirmation instead of
    // refusing.
    if (save_locally_->isChecked() && !made_later && !folder_writable(folder)) {
        QMessageBox* box = open_plain_message(
            this, QMessageBox::Warning, QStringLiteral("Lokale Kopie"),
            QStringLiteral("In den Ordner „%1“ kann nicht geschrieben werden: lokale Kopien "
                           "werden fehlschlagen. Trotzdem speichern?")
                .arg(folder),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Only Yes closes the dialog as accepted. No or closing the box leaves the dialog open for
        // another try.
        connect(box, &QMessageBox::finished, this, [this](int answer) {
            if (answer == QMessageBox::Yes)
                QDialog::accept();
        });
        question_ = box;
        return;
    }
    QDialog::accept();
}

SettingsChoice AdvancedSettingsDialog::get_settings() const
{
    SettingsChoice result;
    Preferences& prefs = result.prefs;
    // Starts from the loaded copy, so what the dialog has no widget for, such as the mode, hotkey
    // slot 0 and the last link, carries over unchanged.
    prefs = prefs_;
    prefs.delay = delay_->value();
    prefs.source = tool_->currentText();
    prefs.live = region_->currentData().toBool();
    prefs.notify = notify_->isChecked();
    prefs.tray = tray_->isChecked();
    prefs.auto_update = auto_update_->isChecked();
    prefs.update_channel = channel_->currentData().toString();
    prefs.sync = sync_prefs_->isChecked();
    prefs.save_locally = save_locally_->isChecked();
    prefs.folder = save_path_->text();
    prefs.pattern = pattern_->text();
    for (int slot = 1; slot <= 3; ++slot)
        prefs.hotkeys[slot] = hotkey_fields_[slot - 1]->property("key").toString();
    if (direct_link_)
        prefs.direct_link = direct_link_->isChecked();
    result.autostart = autostart_->isChecked();
    result.editor_keys = editor_keys();
    // Both exist only when the upload section was built from a non-error answer. Otherwise
    // result.upload stays empty and apply saves nothing upload-related.
    if (domain_ && retention_)
        result.upload = UploadChoice{domain_->currentText(), retention_->value()};
    return result;
}

AdvancedSettingsDialog* open_settings_dialog(QWidget* parent, const Preferences& prefs,
                                             const keymap::Values& editor_keys,
                                             const std::optional<nlohmann::ordered_json>& upload,
                                             std::function<void(const SettingsChoice&)> accepted,
                                             KeyRecorder recorder)
{
    auto* dialog = new AdvancedSettingsDialog(parent, prefs, editor_keys, upload, std::move(recorder));
    // The dialog deletes itself when it closes. The caller must not keep the returned pointer past
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog serves as the connection's context, so the callback is dropped with it. It reads
    // the widgets through get_settings while the dialog still exists.
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [dialog, accepted = std::move(accepted)] { accepted(dialog->get_settings()); });
    // Opens without blocking and returns the dialog at once; the result arrives only through
    // accepted.
    dialog->open();
    return dialog;
}

} // namespace lumora
