#pragma once

#include <QString>
#include <optional>

#include "service/account.h"
#include "service/history.h"
#include "service/uploader.h"

// What the command line adds to the upload history and the outbox, and how it prints the history.
namespace lumora::cli_history {

// Records a successful upload of the file; a failure only reaches the log, the upload stays done.
void record(const QString& file, const QString& link, const QString& source, const QString& local_path);
// Keeps a screenshot whose upload failed in the outbox, for the tray application to deliver; returns the
// path of the kept picture, empty (and a log line) when it could not be kept. name: the picture's name
// towards the service.
QString keep_in_outbox(const QString& file, const QString& mode, bool direct, const account::Record& account,
                       const QString& local_copy, const UploadResult& failure, const QString& name = {});
// Prints the newest entries, newest first: one line each (time, link, size), or JSON lines. A history that
// cannot be read counts as empty (the log tells why).
bool print(int limit, bool json);
// "1920×1080, 245 KB" (the pixel size only for images).
QString size_text(const history::Record& record);

} // namespace lumora::cli_history
