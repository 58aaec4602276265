#pragma once

#include "host/paths.h"
#include "ui/kit/error_boundary.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <QWidget>
#include <functional>
#include <optional>

class QStackedLayout;

namespace menvo::ui {

// A path matched against a route: the pattern, its ":name" parameters and the query
// ("/meal-plans/new?client=<id>" carries the patient the new plan is for).
struct RouteMatch
{
    QString path; // as navigated to, query included
    QString pattern;
    QHash<QString, QString> params;
    QUrlQuery query;

    QString param(const QString &name) const { return params.value(name); }
    QString client() const { return query.queryItemValue(paths::clientQuery(), QUrl::FullyDecoded); }
};

struct Route
{
    using Factory = std::function<QWidget *(const RouteMatch &match, QWidget *parent)>;

    QString pattern; // "/patients/:patientId"
    QString titleKey; // names the route; a route without a screen yet shows it on a placeholder
    Factory factory = {}; // empty: the placeholder
    // The screen starts afresh whenever the discard epoch moved, even on the same path.
    bool keyedByDiscardEpoch = false;
};

// The screens of one route table, one at a time, each inside its own error boundary, with a
// history for "back". A path no route matches is replaced by the fallback. The screen is built
// one event-loop turn after the placeholder (a text line and three cards, pulsing) was shown, so
// a slow screen never leaves the previous one frozen on screen.
class Router : public QWidget
{
    Q_OBJECT
public:
    Router(QList<Route> routes, QString fallback, std::function<int()> discardEpoch = {},
           QWidget *parent = nullptr);

    static std::optional<RouteMatch> match(const QList<Route> &routes, const QString &path);

    void navigate(const QString &path);
    // Like navigate, replacing the current history entry.
    void replace(const QString &path);
    bool canGoBack() const { return history_.size() > 1; }
    void back();

    QString currentPath() const { return current_.path; }
    const RouteMatch &current() const { return current_; }
    // The screen shown, or nothing while the placeholder is up or the screen failed.
    QWidget *currentScreen() const;
    ErrorBoundary *currentBoundary() const { return boundary_; }
    bool isShowingPlaceholder() const;

Q_SIGNALS:
    void navigated(const QString &path);

private:
    void go(const QString &path, bool replaceEntry);
    void mount(quint64 serial);
    QWidget *buildPlaceholder();

    QList<Route> routes_;
    QString fallback_;
    std::function<int()> discardEpoch_;
    QStackedLayout *stack_;
    QWidget *placeholder_;
    QPointer<ErrorBoundary> boundary_;
    QStringList history_;
    RouteMatch current_;
    QString mountedKey_;
    quint64 serial_ = 0;
};

// What a route without its screen shows: the route's title.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &titleKey, QWidget *parent = nullptr);
};

} // namespace menvo::ui
