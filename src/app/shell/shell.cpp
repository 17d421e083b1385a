/*
 * Builds and wires the tray instance: the constructor makes every controller and the window,
 * connects their signals group by group, loads the preferences, shows the page and only then
 * starts the timers, with the outbox's start put off until the event loop runs. The lambdas handed
 * to the controllers read Shell's state (the window's mode, prefs_, the account record) each time
 * they are called, so later changes reach the next capture or upload. prefs_.last_link is set both
 * by a capture's link and by a late link from the outbox, and late_link_message_ decides whether a
 * click on a tray message copies the late link. Closing either hides the window to the tray or
 * runs quit(), which cancels the capture, stops the listeners and saves before the loop ends.
 */
#include "app/shell/shell.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/diagnose.h"
#include "app/login_page.h"
#include "app/main_window.h"
#include "app/pipeline/capture_controller.h"
#include "app/settings_apply.h"
#include "app/settings_dialog.h"
#include "app/shell/account_controller.h"
#include "app/shell/handover_controller.h"
#include "app/shell/history_controller.h"
#include "app/shell/hotkey_controller.h"
#include "app/shell/hotkey_prompts.h"
#include "app/shell/idle_trim.h"
#include "app/shell/outbox_controller.h"
#include "app/shell/tray_controller.h"
#include "app/shell/update_controller.h"
#include "app/utils.h"
#include "app/view/plain_message.h"
#include "app/view/update_banner.h"
#include "capture/capture.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/os.h"
#include "editor/keymap.h"
#include "platform/platform.h"
#include "update/update.h"

namespace lumora {
namespace {

// A logger under the "window" name, fetched on each use.
Logger log()
{
    return get_logger("window");
}

// How the image is read on a Wayland session or inside Flatpak, for the given image source.
QString image_reader(const QString& tool)
{
    // The first check that matches wins: KWin, then the portal, then the first word of a Wayland
    // command, else the text naming what is absent.
    if (capture::use_kwin(tool))
        return QStringLiteral("KWin (direkt)");
    if (capture::use_portal(tool))
        return QStringLiteral("das Screenshot-Portal");
    if (const std::optional<QStringList> command = capture::wayland_source(tool);
        command && !command->isEmpty())
        return QFileInfo(command->first()).fileName();
    return QStringLiteral("nichts (Portal, spectacle, grim oder gnome-screenshot fehlt)");
}

} // namespace

Shell::Shell()
{
    // Controllers first, since every connect_ step dereferences them; settings load before
    // show_page, which reads prefs_.last_link.
    build_controllers();
    connect_window();
    connect_account();
    connect_capture();
    connect_hotkeys();
    connect_updates();
    connect_outbox();
    connect_idle();
    load_settings();
    show_page();

    // The timers start only once every signal has a receiver.
    hotkeys_->schedule_auto_start();
    account_->schedule_first_sync();
    updates_->start_schedule();
    // Once the program stands: captures that waited when the last run ended are tried.
    QTimer::singleShot(0, outbox_.get(), &OutboxController::start);
}

Shell::~Shell()
{
    // The controllers' last signals (a cancelled capture, stopped listeners) find nobody to tell.
    for (QObject* controller : std::initializer_list<QObject*>{tray_.get(), account_.get(), updates_.get(),
                                                               hotkeys_.get(), capture_.get(), outbox_.get()})
        controller->blockSignals(true);
    // Stopped explicitly while the window and the other controllers still exist; its signals are
    // already blocked.
    updates_->stop();
}

void Shell::build_controllers()
{
    // Made first: its constructor sets the expiry time of Qt's thread pool, which must come before
    // anything uses the pool.
    idle_ = std::make_unique<IdleTrim>();
    tray_ = std::make_unique<TrayController>();
    account_ = std::make_unique<AccountController>(&config_);
    updates_ = std::make_unique<UpdateController>();
    window_ = std::make_unique<LumoraWindow>();
    window_->setWindowIcon(tray_->icon());
    window_->set_update_check_offered(!update::managed_externally());
    hotkeys_ = std::make_unique<HotkeyController>();
    // The settings and the account are read through lambdas at each capture, so a changed mode or
    // preference applies to the next one.
    capture_ = std::make_unique<pipeline::CaptureController>(
        config_, [this] { return capture_settings(); }, [this] { return account_->record(); });
    capture_->set_view_shown([this] { return window_->isVisible(); });
    outbox_ = std::make_unique<OutboxController>(config_, [this] { return account_->record(); });
    // Needs the outbox, so it is made after it.
    history_ = std::make_unique<HistoryController>(*outbox_);
    handover_ = std::make_unique<HandoverController>([this] { return capture_->busy(); },
                                                     [this] { return account_->record(); });
    // A command's capture through this instance leaves the tray's messages out of its picture as well.
    handover_->set_screen_clearer(
        [this](std::function<void()> done) { tray_->clear_messages(std::move(done)); });
}

void Shell::connect_window()
{
    LumoraWindow* view = window_.get();
    connect(view, &LumoraWindow::capture_clicked, this, &Shell::take_screenshot);
    // Each mode switch stores the preferences at once.
    connect(view, &LumoraWindow::mode_changed, this, &Shell::save_settings);
    connect(view, &LumoraWindow::settings_requested, this, &Shell::show_settings);
    connect(view, &LumoraWindow::gallery_requested, this, &Shell::open_gallery);
    connect(view, &LumoraWindow::open_picture_requested, this,
            [this] { capture_->open_picture(window_.get()); });
    connect(view, &LumoraWindow::history_requested, this, &Shell::show_history);
    connect(tray_.get(), &TrayController::history_requested, this, &Shell::show_history);
    // updates_ as context ties the connection's lifetime to that controller.
    connect(view, &LumoraWindow::update_check_requested, updates_.get(), [this] { updates_->check(true); });
    connect(view, &LumoraWindow::info_requested, this, &Shell::show_info);
    connect(view, &LumoraWindow::sign_out_requested, this, &Shell::sign_out);
    connect(view, &LumoraWindow::quit_requested, this, &Shell::quit);
    connect(view, &LumoraWindow::close_requested, this, &Shell::close_window);
    connect(view, &LumoraWindow::copy_link_requested, this, &Shell::copy_last_link);
    // prefs_.last_link is read at click time, so the newest link opens.
    connect(view, &LumoraWindow::open_link_requested, this, [this] { open_url(prefs_.last_link); });

    // Tray, window button and hotkeys all end in take_screenshot and its checks.
    connect(tray_.get(), &TrayController::capture_requested, this, &Shell::take_screenshot);
    connect(tray_.get(), &TrayController::window_requested, view, &LumoraWindow::show_window);
    connect(tray_.get(), &TrayController::quit_requested, this, &Shell::quit);
}

void Shell::connect_account()
{
    LoginPage* login = window_->login_page();
    connect(login, &LoginPage::succeeded, account_.get(), &AccountController::complete_sign_in);
    // The message is HTML-escaped and the login UI reset before it is shown.
    connect(account_.get(), &AccountController::sign_in_failed, login, [login](const QString& message) {
        login->reset_login_ui();
        login->login_message(message.toHtmlEscaped());
    });
    // connect_outbox also listens to this signal; both receivers run on each change.
    connect(account_.get(), &AccountController::signed_in_changed, this, [this](bool signed_in) {
        // What the status line said belongs to the account that was (a refused upload left "Lade hoch …").
        window_->set_status(QString());
        show_page();
        if (signed_in)
            window_->show_window();
    });
    connect(account_.get(), &AccountController::revoked, this, [this](const QString& message) {
        window_->login_page()->login_message(message.toHtmlEscaped());
        window_->show_window();
    });
}

void Shell::connect_capture()
{
    pipeline::CaptureController* road = capture_.get();
    connect(road, &pipeline::CaptureController::status, window_.get(), &LumoraWindow::set_status);
    connect(road, &pipeline::CaptureController::link, this, [this](const QString& url) {
        prefs_.last_link = url;
        window_->set_last_link(url);
    });
    connect(road, &pipeline::CaptureController::sign_in_needed, window_.get(), &LumoraWindow::show_window);
    connect(road, &pipeline::CaptureController::hide_view, window_.get(), &LumoraWindow::step_aside);
    connect(road, &pipeline::CaptureController::show_view, window_.get(), &LumoraWindow::come_back);
    connect(road, &pipeline::CaptureController::sign_in_revoked, account_.get(), &AccountController::revoke);
    connect(road, &pipeline::CaptureController::sync_due, account_.get(),
            [this] { account_->sync_prefs(true); });
    // A capture's message clears late_link_message_, so clicking it never copies a late link.
    connect(road, &pipeline::CaptureController::notification, tray_.get(),
            [this](const QString& title, const QString& body, bool failure) {
                late_link_message_ = false;
                tray_->show_message(title, body,
                                    failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
            });
}

void Shell::connect_outbox()
{
    OutboxController* box = outbox_.get();
    connect(capture_.get(), &pipeline::CaptureController::upload_finished, box,
            &OutboxController::upload_ended);
    // A non-empty summary puts the status line in the error state; an empty one leaves the status
    // line as it is, but the tooltip is updated either way.
    connect(box, &OutboxController::summary_changed, this, [this](const QString& text) {
        if (!text.isEmpty())
            window_->set_status(outbox_->status_line(), QStringLiteral("error"));
        show_tool_tip();
    });
    connect(box, &OutboxController::status, window_.get(), &LumoraWindow::set_status);
    connect(box, &OutboxController::late_link, this, [this](const QString& url) {
        prefs_.last_link = url;
        window_->set_last_link(url);
    });
    connect(box, &OutboxController::notification, this, [this](const QString& title, const QString& body) {
        // True only when the tray reports the message shown, so a click copies the link only after
        // a late-link message.
        late_link_message_ = tray_->show_message(title, body);
    });
    connect(account_.get(), &AccountController::signed_in_changed, box, [this](bool signed_in) {
        if (!signed_in) {
            outbox_->signed_out();
            return;
        }
        // Signed in, so record() holds a value here.
        const QString account = account_->record()->account;
        const int others = outbox_->signed_in(account);
        // With no captures of another account, no question is asked.
        if (others == 0)
            return;
        // Not a nested loop inside the sign-in's signal: the answer comes back on its own.
        auto* question =
            new QMessageBox(QMessageBox::Question, QStringLiteral("Upload"),
                            QStringLiteral("%1 Aufnahmen warten. Mit %2 hochladen?").arg(others).arg(account),
                            QMessageBox::Yes | QMessageBox::No, window_.get());
        question->setDefaultButton(QMessageBox::Yes);
        question->setTextFormat(Qt::PlainText); // the account's name
        // Deleted when closed, so each sign-in with waiting captures makes its own box.
        question->setAttribute(Qt::WA_DeleteOnClose);
        // The account is checked again on the answer, since another sign-in may have come in
        // between.
        connect(question, &QMessageBox::finished, this, [this, account](int answer) {
            // Only for the account it was asked for.
            if (answer == QMessageBox::Yes && account_->record() && account_->record()->account == account)
                outbox_->upload_here(account);
        });
        question->open();
    });
    connect(tray_.get(), &TrayController::message_clicked, this, [this] {
        if (late_link_message_)
            outbox_->copy_late_link();
    });
}

void Shell::connect_idle()
{
    IdleTrim* idle = idle_.get();
    // Only the end of busy work moves the trim on; becoming busy does nothing.
    connect(capture_.get(), &pipeline::CaptureController::busy_changed, idle, [idle](bool busy) {
        if (!busy)
            idle->soon();
    });
    connect(capture_.get(), &pipeline::CaptureController::upload_finished, idle, &IdleTrim::soon);
    connect(outbox_.get(), &OutboxController::history_changed, idle, &IdleTrim::soon);
    connect(updates_.get(), &UpdateController::work_ended, idle, &IdleTrim::soon);
    connect(account_.get(), &AccountController::prefs_synced, idle, &IdleTrim::soon);
    // Overlays, editors and dialogs coming and going, whoever opened them (a command's capture too).
    connect(qApp, &QGuiApplication::focusWindowChanged, idle, &IdleTrim::soon);
    // The start's own work (the window's first paint, settings, the outbox) is through by then.
    idle->soon();
}

void Shell::connect_hotkeys()
{
    HotkeyController* keys = hotkeys_.get();
    show_hotkey_prompts(*keys, window_.get());
    connect(window_.get(), &LumoraWindow::hotkey_change_requested, keys, &HotkeyController::record_hotkey);
    connect(window_.get(), &LumoraWindow::hotkey_clear_requested, keys, &HotkeyController::clear_hotkey);
    connect(window_.get(), &LumoraWindow::hotkey_switched, keys, &HotkeyController::set_active);
    connect(keys, &HotkeyController::capture_requested, this, &Shell::take_screenshot);
    // A new set of keys is stored in prefs_ and saved at once.
    connect(keys, &HotkeyController::keys_changed, this, [this](const QStringList& slots) {
        prefs_.hotkeys = slots;
        save_settings();
    });
    connect(keys, &HotkeyController::state_changed, this, &Shell::show_hotkey_row);
}

void Shell::connect_updates()
{
    UpdateBanner* banner = window_->update_banner();
    UpdateController* updates = updates_.get();
    connect(banner, &UpdateBanner::update_requested, updates, &UpdateController::install);
    connect(banner, &UpdateBanner::notes_requested, this, [this] {
        // Signed out, the notes come from the default server.
        const ServiceAddress server =
            account_->record() ? account_->record()->server : account::default_server();
        open_url(server.url(QStringLiteral("/changelog?app=lumora")));
    });
    connect(updates, &UpdateController::offered, banner,
            [this, banner](const QString& version, bool ptb, bool installable, bool manual) {
                banner->show_offer(version, ptb, installable);
                // Only a check the user asked for brings the window forward to show the banner.
                if (manual)
                    window_->show_window();
            });
    connect(updates, &UpdateController::up_to_date, this,
            [this](const QString& text) { show_update_message(QMessageBox::Information, text); });
    // An automatic check fails silently.
    connect(updates, &UpdateController::check_failed, this, [this](const QString& message, bool manual) {
        if (manual)
            show_update_message(QMessageBox::Warning, message);
    });
    connect(updates, &UpdateController::withdrawn, banner, &UpdateBanner::withdraw);
    connect(updates, &UpdateController::download_started, banner, &UpdateBanner::show_download);
    connect(updates, &UpdateController::progress, banner, &UpdateBanner::show_progress);
    connect(updates, &UpdateController::installing, banner, &UpdateBanner::show_installing);
    connect(updates, &UpdateController::failed, banner, &UpdateBanner::show_failure);
    connect(updates, &UpdateController::quit_requested, this, &Shell::quit);
}

void Shell::show_update_message(QMessageBox::Icon icon, const QString& text)
{
    // A closed box lives on until the loop deletes it: only a shown one counts.
    if (update_message_ && update_message_->isVisible()) { // the answer to an earlier check is still up
        log().info(QStringLiteral("Update-Meldung schon offen, übergangen: %1").arg(text));
        return;
    }
    // The box is kept, so the next answer can see whether this one is still shown.
    update_message_ = open_plain_message(window_.get(), icon, QStringLiteral("Updates"), text);
}

void Shell::load_settings()
{
    prefs_ = Preferences::load(config_);
    hotkeys_->set_keys(prefs_.hotkeys);
    updates_->set_channel(prefs_.update_channel);
    updates_->set_auto_install(prefs_.auto_update);
    // Window mode last; save_settings reads it back from the window.
    window_->set_mode(prefs_.mode);
}

void Shell::save_settings()
{
    prefs_.mode = window_->current_mode();
    prefs_.save(config_);
}

void Shell::show_page()
{
    // With a record the account page, otherwise sign-in; the last link is shown either way.
    if (const std::optional<account::Record>& record = account_->record())
        window_->show_account(record->account, account::host(*record));
    else
        window_->show_sign_in();
    window_->set_last_link(prefs_.last_link);
}

void Shell::show_hotkey_row()
{
    // The first key is the main one and the rest are further keys with empty slots removed:
    // {"Print", "", "Ctrl+P"} gives "Print" and {"Ctrl+P"}. takeFirst needs at least one entry.
    QStringList further = hotkeys_->shown_keys();
    const QString main = further.takeFirst();
    further.removeAll(QString());
    window_->set_hotkey_row(main, further, hotkeys_->listening());
    show_tool_tip();
}

void Shell::show_tool_tip()
{
    const QString waiting = outbox_->summary();
    // Hotkey line alone, or the hotkey line, a newline and the outbox summary.
    tray_->set_tool_tip(waiting.isEmpty() ? hotkeys_->tool_tip()
                                          : hotkeys_->tool_tip() + QLatin1Char('\n') + waiting);
}

pipeline::CaptureSettings Shell::capture_settings() const
{
    pipeline::CaptureSettings settings;
    // A mode label that is not recognised falls back to Area.
    settings.mode = capture::mode_from_label(window_->current_mode()).value_or(capture::Mode::Area);
    settings.delay_s = prefs_.delay;
    settings.source = prefs_.source;
    settings.live = prefs_.live;
    settings.notify = prefs_.notify;
    settings.save_locally = prefs_.save_locally;
    settings.folder = prefs_.folder;
    settings.pattern = prefs_.pattern;
    settings.direct = prefs_.direct_link;
    return settings;
}

void Shell::take_screenshot()
{
    // A command-line capture wins; this request is dropped with a log line.
    if (handover_->capturing()) {
        log().info(QStringLiteral("Aufnahme der Kommandozeile läuft, Anfrage übergangen"));
        return;
    }
    if (capture_->busy()) {
        capture_->request(); // passed over, with its log line
        return;
    }
    // The program's own last message ("Link kopiert") leaves the screen before the screen is read.
    tray_->clear_messages([this] {
        if (!handover_->capturing())
            capture_->request();
    });
}

void Shell::show_settings()
{
    // A second request only raises the open dialog.
    if (settings_dialog_ && settings_dialog_->isVisible()) { // asked again while it is open: it comes forward
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
        log().info(QStringLiteral("Einstellungen sind schon offen"));
        return;
    }
    const std::optional<nlohmann::ordered_json> upload =
        settings_apply::load_upload_answer(account_->record());
    // The keyboard-hook listeners pause while a key is recorded: the key the user presses there must not
    // also take a screenshot under the open dialogs. (Where the system owns the keys, it grabs them itself.)
    const KeyRecorder recorder =
        [this, record = default_key_recorder()](QWidget* parent, bool combination,
                                                std::function<void(const QString& key)> done) {
            // Listeners the system owns are left alone, and only a running listener is paused.
            const bool was_listening = hotkeys_->listening() && !HotkeyController::system_owns_hotkeys();
            if (was_listening)
                hotkeys_->stop_listener();
            // The listener is restarted only when it was paused here, before the key goes to done.
            record(parent, combination, [this, was_listening, done = std::move(done)](const QString& key) {
                if (was_listening)
                    hotkeys_->start_listener();
                done(key);
            });
        };
    settings_dialog_ = open_settings_dialog(
        window_.get(), prefs_, keymap::load(&config_), upload,
        [this, upload](const SettingsChoice& result) { apply_settings(result, upload); }, recorder);
}

void Shell::apply_settings(const SettingsChoice& values,
                           const std::optional<nlohmann::ordered_json>& upload_loaded)
{
    settings_apply::Targets targets;
    targets.parent = window_.get();
    targets.config = &config_;
    targets.record = account_->record();
    targets.prefs = &prefs_;
    targets.status = [this](const QString& text, const QString& state) { window_->set_status(text, state); };
    const settings_apply::Outcome outcome = settings_apply::apply(values, upload_loaded, targets);
    // Saved after apply, so what apply changed in prefs_ is stored together with the window's
    // mode.
    save_settings();
    // The hotkeys get both the saved keys and those from before the dialog.
    hotkeys_->take_saved(prefs_.hotkeys, outcome.hotkeys_before);
    updates_->set_auto_install(prefs_.auto_update);
    if (outcome.channel_changed)
        updates_->change_channel(prefs_.update_channel);
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    // The argument is false exactly when the outcome reports that sync was just switched on.
    account_->sync_prefs(!outcome.sync_switched_on);
}

void Shell::sign_out()
{
    // No is the default button; only Yes signs out.
    QMessageBox* question =
        open_plain_message(window_.get(), QMessageBox::Question, QStringLiteral("Abmelden"),
                           QStringLiteral("Abmelden? Das Gerät wird auf Vistrel getrennt."),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes)
            account_->sign_out();
    });
}

QString Shell::info_text() const
{
    const QString account =
        account_->signed_in() ? account_->description() : QStringLiteral("nicht angemeldet");
    QString capture = QStringLiteral("Eigene Aufnahme");
    // The image reader is named only on a Wayland session or inside Flatpak.
    if (platform::is_wayland() || os::in_flatpak())
        capture += QStringLiteral(", Bildschirm über ") + image_reader(prefs_.source);
    // Joined with newlines; the empty strings give blank lines between the groups.
    return QStringList{
        QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(APP_VERSION)),
        QString(),
        QStringLiteral("Konto: ") + account,
        QStringLiteral("Aufnahme: ") + capture,
        QStringLiteral("System: ") + QString::fromUtf8(os::NAME),
        QString(),
        QString::fromUtf8(APP_COPYRIGHT)}
        .join(QLatin1Char('\n'));
}

void Shell::show_info()
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Info"), info_text(),
                                QMessageBox::Ok, window_.get());
    box->setTextFormat(Qt::PlainText); // the account's name
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* copy = box->addButton(QStringLiteral("Diagnose kopieren"), QMessageBox::ActionRole);
    // Only the added button copies; Ok just closes the box.
    connect(box, &QMessageBox::finished, this, [this, box, copy] {
        if (box->clickedButton() == copy)
            copy_diagnosis();
    });
    box->open();
}

void Shell::copy_diagnosis()
{
    // The probes take up to a few seconds; the text is what "lumora-desktop diagnose" prints.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Runs on this thread while the wait cursor shows; the cursor is restored before the clipboard
    // is set.
    const QString text = diagnose::collect(config_).text;
    QGuiApplication::restoreOverrideCursor();
    QGuiApplication::clipboard()->setText(text);
}

void Shell::open_gallery()
{
    // Signed out, nothing opens.
    if (account_->record())
        open_url(account_->record()->server.url(QStringLiteral("/gallery")));
}

void Shell::show_history()
{
    history_->show(tray_->icon());
}

void Shell::copy_last_link()
{
    if (prefs_.last_link.isEmpty())
        return;
    // The status says "Link kopiert." whatever the clipboard answers.
    ClipboardManager::set_clipboard_async(prefs_.last_link, true, window_.get(), [this](bool) {
        window_->set_status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
    });
}

void Shell::close_window()
{
    // The window hides to the tray only when the preference asks for it and the tray icon is
    // shown; otherwise closing quits.
    if (prefs_.tray && tray_->shown()) {
        window_->hide();
        idle_->soon();
        // The hint counts as given only when the tray reports the message shown, so it is tried
        // again on a later close.
        if (!config_.flag(QStringLiteral("tray_hint_shown"), false) &&
            tray_->show_message(QString::fromUtf8(APP_NAME),
                                QStringLiteral("Läuft im Tray weiter. Beenden über das Menü.")))
            config_.set(QStringLiteral("tray_hint_shown"), true);
        return;
    }
    window_->hide();
    quit();
}

void Shell::quit()
{
    // The capture ends and the listeners stop before the settings are saved and the loop ends.
    capture_->cancel();
    hotkeys_->stop_listener();
    save_settings();
    QApplication::quit();
}

} // namespace lumora
