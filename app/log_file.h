#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace menvo::app {

// Copies every log line (already redacted by menvo::log) to a file as well as the console, so a
// user can send it when something fails. A file over 2 MB is started afresh at launch.
void installLogFile(const QString &path);

// Receives every log line after it is written, with the name of its category (the error reporter
// takes errors and breadcrumbs).
void setLogSink(std::function<void(QtMsgType type, const QString &category, const QString &line)> sink);

} // namespace menvo::app
