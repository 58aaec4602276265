#pragma once

#include <QString>
#include <exception>

namespace menvo::log {

// Log lines start with the area tag ("[db]", "[sync]" …). Text is passed through redact() so a
// token, key or e-mail address that slipped into an error message never reaches the console.
QString redact(const QString &text);
QString describe(const std::exception_ptr &error);
QString describe(const std::exception &error);

void info(const QString &line);
void warning(const QString &line);
// "<prefix> <error>", the form of every data-access failure line.
void error(const QString &prefix, const QString &errorText);
void error(const QString &prefix, const std::exception &error);

} // namespace menvo::log
