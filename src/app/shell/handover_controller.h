#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/account.h"

class QSocketNotifier;

namespace lumora {

// The tray instance's side of the hand-over of "lumora-desktop screenshot" (app/handover.h): it listens on
// the user's private socket and, for a command line of the same user, session and version, does the
// command's capture with the command line's own steps and texts while the lines go back to the command. One
// capture at a time, the window's or a command's; a command's upload runs on beside the next capture.
class HandoverController : public QObject {
    Q_OBJECT
public:
    using BusySource = std::function<bool()>;
    using AccountSource = std::function<std::optional<account::Record>()>;

    // window_busy: whether the window's own capture road is busy; account: the instance's account.
    HandoverController(BusySource window_busy, AccountSource account, QObject* parent = nullptr);
    ~HandoverController() override;

    // The socket is open for commands.
    bool listening() const { return listen_fd_ >= 0; }
    // A command's capture holds the instance: from the answer "ready" until the picture is taken.
    bool capturing() const;
    // What takes the program's own messages off the screen before a command's capture reads it; done runs
    // when they are gone.
    using ScreenClearer = std::function<void(std::function<void()> done)>;
    void set_screen_clearer(ScreenClearer clear) { clear_screen_ = std::move(clear); }

private:
    class Session;
    friend class Session;

    void accept_waiting();
    void forget(Session* session);
    // The answer to a command's request; READY reserves the instance for it.
    QString answer(const QJsonObject& request) const;

    BusySource window_busy_;
    AccountSource account_;
    int listen_fd_ = -1;
    std::string path_;
    unsigned long long file_id_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    // Children of this object; each takes itself out of the list when it goes.
    std::vector<Session*> sessions_;
    ScreenClearer clear_screen_;
};

} // namespace lumora
