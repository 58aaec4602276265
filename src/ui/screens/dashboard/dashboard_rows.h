#pragma once

#include "stores/reminder_store.h"
#include "stores/triage.h"

#include <QFrame>
#include <QLabel>
#include <QString>

class QHBoxLayout;

namespace menvo::ui {

class Avatar;
class Badge;
class Button;
class PlaceholderBar;

// One line of someone's text (a name, an e-mail) as plain text, cut with "…" where the row is too
// narrow for it instead of widening the page; the whole text stays in the tooltip and the
// accessible name.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    QString full_;
};

// A figure of the start page: its label, the number (or placeholders while it loads), and an
// optional hint line and change chip under it.
class FigureCard : public QFrame
{
    Q_OBJECT
public:
    FigureCard(const QString &labelKey, QWidget *parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    void setValue(const QString &value);
    void setHint(const QString &hint); // empty: no hint line
    Badge *chip() const { return chip_; }
    QLabel *valueLabel() const { return value_; }
    QLabel *hintLabel() const { return hint_; }

private:
    void refresh();

    QString labelKey_;
    QLabel *label_;
    QLabel *value_;
    QLabel *hint_;
    Badge *chip_;
    PlaceholderBar *valueGhost_;
    PlaceholderBar *hintGhost_;
    bool loading_ = true;
};

// A row of a short list that opens something: clicked, or Enter/Space while it has the focus.
class LinkRow : public QFrame
{
    Q_OBJECT
public:
    explicit LinkRow(QWidget *parent = nullptr);
    QHBoxLayout *rowLayout() const { return layout_; }

Q_SIGNALS:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QHBoxLayout *layout_;
};

// A row of "My Patients" or "Meal Plans": an optional avatar, a title, a muted line under it
// and an optional badge at the right. Every text is shown as typed.
class ShortListRow : public LinkRow
{
    Q_OBJECT
public:
    explicit ShortListRow(bool withAvatar, QWidget *parent = nullptr);

    void setPerson(const QString &fullName, const QString &email);
    void setPlan(const QString &name, const QString &badgeText, int badgeVariant);
    QString id;
    ElidedLabel *titleLabel() const { return title_; }
    ElidedLabel *subtitleLabel() const { return subtitle_; }
    Badge *badge() const { return badge_; }

private:
    Avatar *avatar_ = nullptr;
    ElidedLabel *title_;
    ElidedLabel *subtitle_;
    Badge *badge_;
};

// One patient of "Needs attention": avatar, name, the reasons behind a warning sign, and on the
// right the reminder button (when a reason can be reminded of) and "Create plan" (without a plan).
class AttentionRow : public LinkRow
{
    Q_OBJECT
public:
    explicit AttentionRow(QWidget *parent = nullptr);

    void setRow(const stores::TriageRow &row);
    void setReminder(const stores::ReminderButton &button);
    const stores::TriageRow &row() const { return row_; }
    // The reason the reminder is sent with; nothing when the row has no reminder button.
    const std::optional<QString> &reminderReason() const { return reason_; }
    Button *remindButton() const { return remind_; }
    Button *createPlanButton() const { return createPlan_; }
    QString reasonsText() const;

Q_SIGNALS:
    void remindRequested();
    void createPlanRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshTexts();

    stores::TriageRow row_;
    std::optional<QString> reason_;
    stores::ReminderButton reminder_;
    Avatar *avatar_;
    ElidedLabel *name_;
    QLabel *warning_;
    QLabel *reasons_;
    Button *remind_;
    Button *createPlan_;
};

} // namespace menvo::ui
