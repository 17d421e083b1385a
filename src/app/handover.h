#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "app/commandline.h"

// The hand-over of "lumora-desktop screenshot" to the tray instance of the same user: the command asks the
// running instance over a local socket in the user's private folder to do the capture, and prints what the
// instance sends back, so that a warm process shows the overlay. The command does the work itself when no
// instance answers in time, when the instance is signed out or busy with another capture, or when it runs
// for another display, desktop or set of folders.
//
// The exchange, one JSON object per line:
//   command  -> instance   {"request": "screenshot", "protocol": 1, "version", "context", "mode", "delay",
//                            "tool", "save"}
//   instance -> command    {"answer": "ready" | "busy" | "signed-out" | "other"}   (then the instance waits)
//   command  -> instance   {"start": true}
//   instance -> command    {"out": line} | {"err": line} | {"log": record} ..., then {"exit": code}
// An instance that ends before "exit" leaves the command with a German error and exit code 1: the capture
// it showed is gone, and doing it again unasked would surprise the user.
namespace lumora::handover {

inline constexpr int PROTOCOL = 1;
// How long a command waits for the instance's answer before it does the work itself.
inline constexpr int ANSWER_TIMEOUT_MS = 200;

inline constexpr const char* READY = "ready";
inline constexpr const char* BUSY = "busy";
inline constexpr const char* SIGNED_OUT = "signed-out";
inline constexpr const char* OTHER = "other";

// What the command prints when the instance went away in the middle of the work.
QString instance_gone_text();

// The facts that must agree for the instance's capture to be the one the command would make: the display
// and desktop, the settings, data and token folders, Qt's platform and scaling, the program's version.
QJsonObject context();

// One message as a line, and back; none for a line that is no JSON object.
QByteArray encode(const QJsonObject& message);
std::optional<QJsonObject> decode(const QByteArray& line);

// Gathers bytes from a stream and hands out whole lines.
class LineBuffer {
public:
    void add(const char* data, long size) { buffer_.append(data, static_cast<int>(size)); }
    // The next whole line without its line break; none while the line is not complete.
    std::optional<QByteArray> next();
    // Whether more than a sane request's size waits without a line break.
    bool overfull() const { return buffer_.size() > 64 * 1024; }

private:
    QByteArray buffer_;
};

// "screenshot" (or --cli) through the running instance: the exit code when the instance did the work;
// none when the command must do it itself (nothing has been printed then).
std::optional<int> run_screenshot(const commandline::Arguments& arguments);

} // namespace lumora::handover
