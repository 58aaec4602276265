/*
 * Matches paths against a route table, keeps a history of visited paths, and shows the matched
 * screen inside an ErrorBoundary in a stacked layout. navigate and replace both call go, which
 * records history, sends unknown paths to the fallback, and shows a placeholder page before
 * mounting the screen on the next event-loop turn. A serial drops mounts that a later navigation
 * has overtaken. Navigating again to the mounted key keeps the current screen, while routes keyed
 * by the discard epoch get a fresh screen after each discard.
 */
#include "ui/shell/router.h"

#include "i18n/translator.h"
#include "ui/kit/error_boundary.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widgets.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

QStringList segments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

std::optional<RouteMatch> Router::match(const QList<Route> &routes, const QString &path)
{
    const QUrl url(path);
    // Paths starting with "//" are refused because QUrl reads what follows as a host. Paths
    // without a leading "/" are refused too.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//")))
        return std::nullopt;
    // Split before decoding: an encoded "/" inside an id stays inside its segment.
    const QStringList parts = segments(url.path(QUrl::FullyEncoded));
    // Literal segments win over parameters ("/meal-plans/new" before "/meal-plans/:planId"), so
    // the first route of the table whose every segment fits is the most literal one listed first.
    for (const Route &route : routes) {
        const QStringList pattern = segments(route.pattern);
        // A route fits only when it has exactly as many segments as the path, since there are no
        // wildcards.
        if (pattern.size() != parts.size())
            continue;
        RouteMatch found;
        bool fits = true;
        for (qsizetype i = 0; i < pattern.size() && fits; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':')))
                found.params.insert(pattern[i].mid(1), QUrl::fromPercentEncoding(parts[i].toUtf8()));
            else
                fits = pattern[i] == parts[i];
        }
        if (!fits)
            continue;
        // The path is stored as given, with its query. For example, "/patients/7?tab=x" also
        // yields a query holding tab=x.
        found.path = path;
        found.pattern = route.pattern;
        found.query = QUrlQuery(url);
        return found;
    }
    return std::nullopt;
}

Router::Router(QList<Route> routes, QString fallback, std::function<int()> discardEpoch, QWidget *parent)
    : QWidget(parent), routes_(std::move(routes)), fallback_(std::move(fallback)),
      discardEpoch_(std::move(discardEpoch))
{
    setObjectName(QStringLiteral("router"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    placeholder_ = buildPlaceholder();
    stack_->addWidget(placeholder_);
}

QWidget *Router::buildPlaceholder()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("routePlaceholder"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    auto *line = new PlaceholderBar(16, page);
    line->setMaximumWidth(240);
    layout->addWidget(line);
    for (int i = 0; i < 3; ++i)
        layout->addWidget(new PlaceholderBar(96, page));
    layout->addStretch(1);
    return page;
}

void Router::navigate(const QString &path)
{
    go(path, false);
}

void Router::replace(const QString &path)
{
    go(path, true);
}

// Drops the current entry and takes the previous one. go then appends that path again as the new
// last entry.
void Router::back()
{
    if (!canGoBack())
        return;
    history_.removeLast();
    const QString previous = history_.takeLast();
    go(previous, false);
}

void Router::go(const QString &path, bool replaceEntry)
{
    const auto found = match(routes_, path);
    if (!found) {
        // The unknown path takes its history entry, and the fallback replaces it there.
        if (!replaceEntry)
            history_.append(path);
        // Example: "/nope" is appended, and the dashboard then replaces it in place. The check
        // also stops the recursion if the fallback itself does not match.
        if (path != fallback_)
            go(fallback_, true);
        return;
    }
    // The same path twice in a row adds only one history entry.
    if (replaceEntry && !history_.isEmpty())
        history_.last() = path;
    else if (history_.isEmpty() || history_.last() != path)
        history_.append(path);

    // This loop keeps the last route with the matched pattern, as the one in mount does.
    const Route *route = nullptr;
    for (const Route &candidate : routes_)
        if (candidate.pattern == found->pattern)
            route = &candidate;
    QString key = path;
    // For example, "/meal-plans/new" with epoch 2 becomes "/meal-plans/new#2", so a discard
    // produces a new key and a new screen.
    if (route->keyedByDiscardEpoch && discardEpoch_)
        key += QStringLiteral("#%1").arg(discardEpoch_());
    current_ = *found;
    // Keeps the screen when it is mounted, or still pending behind the placeholder, under the same
    // key. Only navigated is emitted again. A different query changes the path and therefore the
    // key.
    if (key == mountedKey_ && (boundary_ || stack_->currentWidget() == placeholder_)) {
        Q_EMIT navigated(path);
        return;
    }
    mountedKey_ = key;
    if (boundary_) {
        stack_->removeWidget(boundary_);
        // Deleted later, since the old screen may still be in the middle of handling an event.
        boundary_->deleteLater();
        boundary_ = nullptr;
    }
    stack_->setCurrentWidget(placeholder_);
    const quint64 serial = ++serial_;
    // Mounting waits one event-loop turn. Only the mount whose serial is still the latest runs.
    QTimer::singleShot(0, this, [this, serial] { mount(serial); });
    Q_EMIT navigated(path);
}

void Router::mount(quint64 serial)
{
    if (serial != serial_)
        return; // another navigation came first
    // Reads current_ when the timer fires, so the most recent match is the one that is mounted.
    const RouteMatch match = current_;
    Route::Factory factory;
    QString titleKey;
    for (const Route &route : routes_) {
        if (route.pattern == match.pattern) {
            factory = route.factory;
            titleKey = route.titleKey;
        }
    }
    // A route with no factory shows a PlaceholderScreen titled from its titleKey.
    boundary_ = new ErrorBoundary(
        [factory, titleKey, match](QWidget *parent) -> QWidget * {
            if (!factory)
                return new PlaceholderScreen(titleKey, parent);
            return factory(match, parent);
        },
        this);
    stack_->addWidget(boundary_);
    stack_->setCurrentWidget(boundary_);
}

QWidget *Router::currentScreen() const
{
    // Null before the first mount and while a mount is still pending.
    return boundary_ ? boundary_->content() : nullptr;
}

bool Router::isShowingPlaceholder() const
{
    return stack_->currentWidget() == placeholder_;
}

PlaceholderScreen::PlaceholderScreen(const QString &titleKey, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholderScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("placeholderTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("heading"));
    layout->addWidget(title);
    layout->addStretch(1);
    // The title is filled only through onLanguageChange, from the route's titleKey.
    onLanguageChange(title, [title, titleKey] { title->setText(i18n::tr(titleKey)); });
}

} // namespace menvo::ui
