/*
 * Implements the sync Logger by appending each log, warn or error call as a Line to the public
 * lines list, tagged with its level; the query helpers then scan that list in call order and match
 * messages by exact text.
 */
#pragma once

#include "sync/sync_interfaces.h"

#include <QList>
#include <QStringList>

namespace menvo::test::sync {

// Keeps every line the engine writes, so tests can check the exact texts.
class RecordingLogger final : public menvo::sync::Logger
{
public:
    struct Line
    {
        QString level;
        QString message;
        QStringList values;
    };

    void log(const QString &message, const QStringList &values = {}) override
    {
        add(QStringLiteral("log"), message, values);
    }
    void warn(const QString &message, const QStringList &values = {}) override
    {
        add(QStringLiteral("warn"), message, values);
    }
    void error(const QString &message, const QStringList &values = {}) override
    {
        add(QStringLiteral("error"), message, values);
    }

    // Counts by exact, case-sensitive equality of the message text, ignoring level and values.
    int count(const QString &message) const
    {
        int n = 0;
        for (const Line &l : lines)
            n += l.message == message ? 1 : 0;
        return n;
    }
    bool has(const QString &message) const { return count(message) > 0; }
    QStringList messages() const
    {
        QStringList out;
        for (const Line &l : lines)
            out << l.message;
        return out;
    }
    // The first line with that message, for checking its values.
    const Line *find(const QString &message) const
    {
        // The returned pointer goes into lines, so a later log call or clear() may leave it
        // dangling; read its values before anything is logged again.
        for (const Line &l : lines) {
            if (l.message == message)
                return &l;
        }
        return nullptr;
    }
    void clear() { lines.clear(); }

    QList<Line> lines;

private:
    void add(const QString &level, const QString &message, const QStringList &values)
    {
        lines.append({ level, message, values });
    }
};

} // namespace menvo::test::sync
