#pragma once

#include "ui/kit/overlay.h"

#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace menvo::host {
class Clock;
}
namespace menvo::stores {
class InboxStore;
struct InboxItem;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class SegmentedChoice;

// The bell of the sidebar: a badge with the unread count ("99+" above 99, none at 0). Its
// accessible name and tooltip say how many are unread. Pressing it asks for the drawer.
class NotificationBell : public QToolButton
{
    Q_OBJECT
public:
    explicit NotificationBell(stores::InboxStore &inbox, QWidget *parent = nullptr);

    // "", "1" … "99", "99+".
    static QString badgeText(int unread);
    QString badge() const { return badgeText(unread_); }
    QSize sizeHint() const override { return { 36, 32 }; }

Q_SIGNALS:
    void openRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void render();

    stores::InboxStore &inbox_;
    int unread_ = 0;
};

// One inbox entry: unread dot, title (stronger while unread), time of receipt, body. All texts are
// plain: patient names come from their phones.
class InboxEntryButton : public QPushButton
{
    Q_OBJECT
public:
    InboxEntryButton(const QString &title, const QString &body, const QString &when, bool unread,
                     QWidget *parent = nullptr);
};

// "Notifications": a side panel with the All/Unread filter ("All" at each opening), the unread
// count, "Mark all read", and the entries that render, newest first, under "Today" and "Earlier".
// Pressing an entry marks it read and, when its kind has a screen, closes the panel and asks for
// that screen (the caller sends it through the unsaved-changes guard).
class InboxDrawer : public Drawer
{
    Q_OBJECT
public:
    struct Deps
    {
        stores::InboxStore &inbox;
        host::Clock &clock;
        std::function<std::optional<QString>()> userId; // the signed-in user, if any
        std::function<void(const QString &path)> navigate;
    };

    InboxDrawer(Deps deps, QWidget *window);

    void openDrawer();
    QString filter() const;

protected:
    bool event(QEvent *event) override;

private:
    void render();
    void press(const stores::InboxItem &item);

    Deps d_;
    SegmentedChoice *filter_;
    QLabel *unreadLabel_;
    Button *markAll_;
    QWidget *list_;
    QVBoxLayout *listLayout_;
    QLabel *emptyLabel_;
};

} // namespace menvo::ui
