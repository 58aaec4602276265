/*
 * Three inbox widgets: a bell with an unread badge, a button for one notification, and a drawer
 * listing notifications. The bell and the drawer both watch InboxStore::changed and redraw from
 * the store's state. They also redraw on language and palette changes, because translated texts
 * and theme colours are baked in when drawing. The bell's click only emits openRequested. The
 * drawer rebuilds its whole list on each render, grouped into Today and Earlier and filtered to
 * All or Unread. Pressing an entry marks it read and, when its type has a route, closes the drawer
 * and navigates there.
 */
#include "ui/shell/inbox_drawer.h"

#include "host/clock.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/inbox_store.h"
#include "stores/notifications.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// These option values are shared by the filter's setup, openDrawer's reset and render's unread
// check.
const QString kAll = QStringLiteral("all");
const QString kUnread = QStringLiteral("unread");

// A line of an entry: plain text that lets clicks through to the entry's button.
QLabel *entryLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = plainLabel(objectName, parent, {}, text);
    // Labels ignore the mouse, so a click anywhere on an entry reaches the entry's button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// ---- Bell ----------------------------------------------------------------------------------

NotificationBell::NotificationBell(stores::InboxStore &inbox, QWidget *parent)
    : QToolButton(parent), inbox_(inbox)
{
    setObjectName(QStringLiteral("notificationBell"));
    setProperty("kitIconButton", true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(20, 20));
    // The bell does not open anything itself; it forwards the click as openRequested.
    connect(this, &QToolButton::clicked, this, &NotificationBell::openRequested);
    connect(&inbox_, &stores::InboxStore::changed, this, &NotificationBell::render);
    // The palette hook in changeEvent also calls render, since the icon is coloured from the
    // current theme tokens.
    onLanguageChange(this, [this] { render(); });
}

QString NotificationBell::badgeText(int unread)
{
    // Zero or less gives no badge, 5 gives "5", and 150 gives "99+".
    if (unread <= 0)
        return {};
    return unread > 99 ? QStringLiteral("99+") : QString::number(unread);
}

void NotificationBell::render()
{
    // The count is cached on the widget, and update() schedules a repaint so the badge follows it.
    unread_ = inbox_.state().unreadCount;
    const QString label = unread_ > 0
        ? i18n::tr(QStringLiteral("inbox.openUnread"), { { QStringLiteral("count"), unread_ } })
        : i18n::tr(QStringLiteral("inbox.open"));
    setAccessibleName(label);
    setToolTip(label);
    setIcon(ui::icon(QStringLiteral("bell"), ThemeController::tokens().text, 20));
    update();
}

void NotificationBell::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        render();
}

void NotificationBell::paintEvent(QPaintEvent *event)
{
    // The badge is drawn over the stock button in its top-right corner. It is 16 px high, and its
    // width is the larger of 16 px and the text width plus 8; text 18 px wide gives a 26 px badge
    // starting at width() - 26.
    QToolButton::paintEvent(event);
    const QString text = badge();
    if (text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = this->font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    const int width = std::max(16, painter.fontMetrics().horizontalAdvance(text) + 8);
    const QRect badgeRect(this->width() - width, 0, width, 16);
    const ThemeTokens &tokens = ThemeController::tokens();
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.danger);
    painter.drawRoundedRect(badgeRect, 8, 8);
    painter.setPen(tokens.dangerText);
    painter.drawText(badgeRect, Qt::AlignCenter, text);
}

// ---- Entry ---------------------------------------------------------------------------------

InboxEntryButton::InboxEntryButton(const QString &title, const QString &body, const QString &when,
                                   bool unread, QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("inboxEntryButton"));
    setProperty("kitNav", true);
    setProperty("unread", unread);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    auto *dot = new QLabel(this);
    dot->setObjectName(QStringLiteral("unreadDotLabel"));
    dot->setFixedSize(8, 8);
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The dot always takes its 8 by 8 px so read and unread rows line up; only unread rows get a
    // colour. That colour is taken at construction, and the drawer rebuilds entries on palette
    // changes.
    if (unread)
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                               .arg(ThemeController::tokens().primary.name()));
    row->addWidget(dot, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *top = new QHBoxLayout;
    QLabel *titleLabel = entryLabel(title, QStringLiteral("entryTitleLabel"), this);
    QFont strong = titleLabel->font();
    // Unread titles are set in demi-bold, read ones in normal weight.
    strong.setWeight(unread ? QFont::DemiBold : QFont::Normal);
    titleLabel->setFont(strong);
    top->addWidget(titleLabel, 1);
    QLabel *whenLabel = entryLabel(when, QStringLiteral("entryTimeLabel"), this);
    whenLabel->setWordWrap(false);
    whenLabel->setProperty("kitRole", QStringLiteral("muted"));
    top->addWidget(whenLabel, 0, Qt::AlignTop);
    texts->addLayout(top);
    QLabel *bodyLabel = entryLabel(body, QStringLiteral("entryBodyLabel"), this);
    bodyLabel->setProperty("kitRole", QStringLiteral("muted"));
    texts->addWidget(bodyLabel);
    row->addLayout(texts, 1);
    // The accessible name joins title, body and time, plus a translated "unread" word when it
    // applies, since the labels themselves ignore the mouse and are read through the button.
    QString accessible = title + QStringLiteral(", ") + body + QStringLiteral(", ") + when;
    if (unread)
        accessible += QStringLiteral(", ") + i18n::tr(QStringLiteral("inbox.unread"));
    setAccessibleName(accessible);
    // The minimum height comes from the layout's size hint, so the scroll list cannot squeeze an
    // entry below its text.
    setMinimumHeight(row->sizeHint().height());
}

// ---- Drawer --------------------------------------------------------------------------------

InboxDrawer::InboxDrawer(Deps deps, QWidget *window)
    : Drawer(window, QStringLiteral("inbox.title")), d_(std::move(deps))
{
    setObjectName(QStringLiteral("inboxDrawer"));
    QWidget *host = panel();
    // The filter and "Mark all read" on one row, the unread count under them.
    auto *bar = new QHBoxLayout;
    filter_ = new SegmentedChoice(QStringLiteral("inbox.filter"), host);
    filter_->setObjectName(QStringLiteral("inboxFilterChoice"));
    filter_->addOption(kAll, QStringLiteral("inbox.tabAll"));
    filter_->addOption(kUnread, QStringLiteral("inbox.tabUnread"));
    // The drawer starts on All; openDrawer resets it there on each opening.
    filter_->setValue(kAll);
    bar->addWidget(filter_);
    bar->addStretch(1);
    markAll_ = new Button(QStringLiteral("inbox.markAllRead"), Button::Variant::Ghost, host);
    markAll_->setObjectName(QStringLiteral("markAllReadButton"));
    bar->addWidget(markAll_);
    contentLayout()->addLayout(bar);
    unreadLabel_ = new QLabel(host);
    unreadLabel_->setObjectName(QStringLiteral("inboxUnreadLabel"));
    unreadLabel_->setProperty("kitRole", QStringLiteral("muted"));
    contentLayout()->addWidget(unreadLabel_);

    auto *scroll = new QScrollArea(host);
    scroll->setObjectName(QStringLiteral("inboxScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    list_ = new QWidget(scroll);
    list_->setObjectName(QStringLiteral("inboxList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 8, 0, 8);
    listLayout_->setSpacing(2);
    scroll->setWidget(list_);
    // The panel's own surface shows through (a scroll area paints its page in the window colour).
    scroll->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    contentLayout()->addWidget(scroll, 1);
    emptyLabel_ = new QLabel(host);
    emptyLabel_->setObjectName(QStringLiteral("inboxEmptyLabel"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setProperty("kitRole", QStringLiteral("muted"));
    contentLayout()->addWidget(emptyLabel_);

    connect(filter_, &SegmentedChoice::valueChanged, this, &InboxDrawer::render);
    connect(&d_.inbox, &stores::InboxStore::changed, this, &InboxDrawer::render);
    connect(markAll_, &QPushButton::clicked, this, [this] {
        // Nothing is sent without a signed-in user, and a failure is dropped without a message.
        if (const auto user = d_.userId())
            runFor<void>(this, d_.inbox.markAllRead(*user), {}, [](std::exception_ptr) {});
    });
    onLanguageChange(this, [this] { render(); });
}

QString InboxDrawer::filter() const
{
    return filter_->value();
}

void InboxDrawer::openDrawer()
{
    // Each opening resets the filter to All and redraws before showing, so the list is current
    // when it appears.
    filter_->setValue(kAll);
    render();
    open();
}

bool InboxDrawer::event(QEvent *event)
{
    // Entries bake theme colours in when built, so a palette change rebuilds them before the base
    // class handles the event.
    if (event->type() == QEvent::PaletteChange)
        render();
    return Drawer::event(event);
}

void InboxDrawer::render()
{
    const stores::InboxStore::State &state = d_.inbox.state();
    const QString language = i18n::Translator::instance().language();
    const bool unreadOnly = filter_->value() == kUnread;
    unreadLabel_->setText(
        i18n::tr(QStringLiteral("inbox.unreadCount"), { { QStringLiteral("count"), state.unreadCount } }));
    // The button is enabled only when there is something unread and a user to mark it for.
    markAll_->setEnabled(state.unreadCount > 0 && d_.userId().has_value());

    // Later: the entry pressed may be the one asking for this render.
    while (QLayoutItem *item = listLayout_->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hiding now makes old entries vanish at once; delete frees the layout item (including
            // the old stretch), while the widget itself is deleted later.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    const QDateTime now = d_.clock.now();
    const QTimeZone zone = d_.clock.timeZone();
    // Today starts at local midnight in the clock's zone, and entries received at or after it go
    // under Today. With a zone two hours ahead and a local time of 01:00, an entry from 23:30
    // local goes under Earlier.
    const QDateTime startOfToday = QDateTime(now.toTimeZone(zone).date(), QTime(0, 0), zone);
    int shown = 0;
    QString group;
    for (const stores::InboxItem &item : state.entries) {
        if (unreadOnly && !item.isUnread())
            continue;
        // A type that renders nothing in this language is skipped and does not count toward shown.
        const auto rendered = stores::renderNotification(item.type, item.data, language);
        if (!rendered)
            continue;
        const QString itemGroup =
            item.receivedAt >= startOfToday ? QStringLiteral("inbox.today") : QStringLiteral("inbox.earlier");
        // A heading is added whenever the group differs from the last shown entry's. Newest-first
        // entries therefore give at most one Today and one Earlier heading.
        if (itemGroup != group) {
            group = itemGroup;
            auto *heading = new QLabel(i18n::tr(group).toUpper(), list_);
            heading->setObjectName(QStringLiteral("inboxGroupLabel"));
            heading->setProperty("kitRole", QStringLiteral("muted"));
            listLayout_->addWidget(heading);
        }
        auto *entry = new InboxEntryButton(rendered->title, rendered->body,
                                           i18n::formatRelativeTime(item.receivedAt, now, language, zone),
                                           item.isUnread(), list_);
        // The item is copied into the handler, so a click still works after the store's entries
        // change.
        const stores::InboxItem pressed = item;
        connect(entry, &QPushButton::clicked, this, [this, pressed] { press(pressed); });
        listLayout_->addWidget(entry);
        ++shown;
    }
    // The trailing stretch packs the entries at the top of the scroll area.
    listLayout_->addStretch(1);

    emptyLabel_->setVisible(shown == 0);
    // The empty text depends on the filter. With Unread chosen and entries present but all read,
    // it says all caught up; otherwise it says the inbox is empty. Skipped unrenderable entries
    // count as absent here too.
    if (shown == 0)
        emptyLabel_->setText(unreadOnly && !state.entries.isEmpty()
                                 ? i18n::tr(QStringLiteral("inbox.allCaughtUp"))
                                 : i18n::tr(QStringLiteral("inbox.empty")));
}

void InboxDrawer::press(const stores::InboxItem &item)
{
    const auto user = d_.userId();
    // Only unread entries are marked, and only with a signed-in user; entries whose type has no
    // route are marked but leave the drawer open.
    if (item.isUnread() && user)
        runFor<void>(this, d_.inbox.markRead(*user, item.id), {}, [](std::exception_ptr) {});
    if (const auto route = stores::notificationRoute(item.type)) {
        close();
        d_.navigate(*route);
    }
}

} // namespace menvo::ui
