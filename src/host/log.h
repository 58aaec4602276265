#pragma once

#include <QLoggingCategory>
#include <QString>
#include <exception>

namespace menvo::log {

// One logging category per area. A line is written as "[<tag>] <text>", the tag being the
// category's name after "menvo." ("menvo.db" → "[db]"); the sync engine's lines carry its label.
// The error reporter and the log file see the category of every line.
Q_DECLARE_LOGGING_CATEGORY(anthropometry)
Q_DECLARE_LOGGING_CATEGORY(activity)
Q_DECLARE_LOGGING_CATEGORY(auth)
Q_DECLARE_LOGGING_CATEGORY(db)
Q_DECLARE_LOGGING_CATEGORY(deepLink)
Q_DECLARE_LOGGING_CATEGORY(errorBoundary)
Q_DECLARE_LOGGING_CATEGORY(errors)
Q_DECLARE_LOGGING_CATEGORY(foods)
Q_DECLARE_LOGGING_CATEGORY(guard)
Q_DECLARE_LOGGING_CATEGORY(host)
Q_DECLARE_LOGGING_CATEGORY(inbox)
Q_DECLARE_LOGGING_CATEGORY(invites)
Q_DECLARE_LOGGING_CATEGORY(mealPlans)
Q_DECLARE_LOGGING_CATEGORY(patientStore)
Q_DECLARE_LOGGING_CATEGORY(realtime)
Q_DECLARE_LOGGING_CATEGORY(roster)
Q_DECLARE_LOGGING_CATEGORY(settings)
Q_DECLARE_LOGGING_CATEGORY(shell)
Q_DECLARE_LOGGING_CATEGORY(sync)
Q_DECLARE_LOGGING_CATEGORY(syncEngine) // tagged with the engine's label, "quillane-desktop-sync"

// The bracketed tag of an area's lines, without the brackets.
QString tag(const QLoggingCategory &area);

// Text is passed through redact() so a token, key or e-mail address that slipped into an error
// message never reaches the console.
QString redact(const QString &text);
QString describe(const std::exception_ptr &error);
QString describe(const std::exception &error);

void info(const QLoggingCategory &area, const QString &line);
void warning(const QLoggingCategory &area, const QString &line);
// "<prefix> <error>", the form of every data-access failure line.
void error(const QLoggingCategory &area, const QString &prefix, const QString &errorText);
void error(const QLoggingCategory &area, const QString &prefix, const std::exception &error);
// A failure line as it is, without an error text after it.
void critical(const QLoggingCategory &area, const QString &line);

} // namespace menvo::log
