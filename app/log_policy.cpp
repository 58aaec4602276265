/*
 * Connects the log stream to the error reporter. reportLogTo installs a sink that sorts each line
 * on whichever thread logged it, then queues the reporter call onto the reporter's own thread.
 * stopReportingLog clears that sink. Fatal lines become captured messages, and so do critical
 * lines from the database, auth, host and error-boundary categories; any other non-debug line
 * becomes a breadcrumb.
 */
#include "app/log_policy.h"

#include "app/log_file.h"
#include "backend/error_reporting.h"
#include "host/log.h"

#include <QJsonObject>
#include <QStringList>

namespace menvo::app {

void reportLogTo(backend::ErrorReporter &reporter)
{
    if (!reporter.enabled())
        return;
    // Log lines arrive from any thread; the reporter lives on this one. Handled failures shown to
    // the user, and servers refusing rows, are breadcrumbs only.
    setLogSink([reporter = &reporter](QtMsgType type, const QString &category, const QString &line) {
        // Debug lines never reach the reporter, neither as events nor as breadcrumbs.
        if (type == QtDebugMsg)
            return;
        static const QStringList unexpectedAreas = {
            QString::fromLatin1(log::db().categoryName()), QString::fromLatin1(log::auth().categoryName()),
            QString::fromLatin1(log::host().categoryName()),
            QString::fromLatin1(log::errorBoundary().categoryName())
        };
        const bool event =
            type == QtFatalMsg || (type == QtCriticalMsg && unexpectedAreas.contains(category));
        // Queued so the reporter is touched only on its own thread; line and event are captured by
        // value because the call runs later.
        QMetaObject::invokeMethod(
            reporter,
            [reporter, line, event] {
                if (event) {
                    reporter->captureMessage(line);
                    return;
                }
                QJsonObject crumb;
                crumb.insert(QStringLiteral("category"), QStringLiteral("log"));
                crumb.insert(QStringLiteral("message"), line);
                reporter->addBreadcrumb(crumb);
            },
            Qt::QueuedConnection);
    });
}

void stopReportingLog()
{
    setLogSink({});
}

} // namespace menvo::app
