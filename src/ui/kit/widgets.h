#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>

class QHBoxLayout;
class QVBoxLayout;

namespace menvo::ui {

// A word-wrapped label for text other people typed (names, notes, server messages): always plain
// text, so markup in it is shown as typed. `role` is the kit's text role ("muted", "title", …).
QLabel *plainLabel(const QString &objectName, QWidget *parent, const QString &role = {},
                   const QString &text = {});

// A push button of the kit. Texts are catalogue keys; the button follows language changes.
class Button : public QPushButton
{
    Q_OBJECT
public:
    enum class Variant
    {
        Primary,
        Secondary,
        Danger,
        Ghost
    };

    Button(const QString &textKey, Variant variant = Variant::Secondary, QWidget *parent = nullptr);

    void setTextKey(const QString &key, const QVariantHash &options = {});
    // Busy: disabled, with a spinning indicator; the label stays so the button keeps its size.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    Variant variant() const { return variant_; }
    // A kit icon before the text, in the text's colour (empty: none).
    void setIconName(const QString &name);
    QString iconName() const { return iconName_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshIcon();

    QString key_;
    QString iconName_;
    QVariantHash options_;
    Variant variant_;
    bool busy_ = false;
    bool enabledBeforeBusy_ = true;
    QVariantAnimation spinner_;
};

// An icon-only button; its catalogue text becomes the accessible name and tooltip.
class IconButton : public QToolButton
{
    Q_OBJECT
public:
    IconButton(const QString &iconName, const QString &labelKey, QWidget *parent = nullptr);
    void setIconName(const QString &iconName);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QString iconName_;
    QString key_;
};

class Badge : public QLabel
{
    Q_OBJECT
public:
    enum class Variant
    {
        Success,
        Warning,
        Neutral,
        Danger
    };
    explicit Badge(const QString &text = {}, Variant variant = Variant::Neutral, QWidget *parent = nullptr);
    void setVariant(Variant variant);
    Variant variant() const { return variant_; }

private:
    Variant variant_;
};

// A rounded panel with an optional icon and heading; content goes into contentLayout().
class Card : public QFrame
{
    Q_OBJECT
public:
    explicit Card(const QString &titleKey = {}, const QString &iconName = {}, QWidget *parent = nullptr);
    QVBoxLayout *contentLayout() const { return content_; }
    // The heading's row, for actions at its right; nothing for a card without a heading.
    QHBoxLayout *headerLayout() const { return header_; }
    void setDanger(bool danger);

private:
    QVBoxLayout *content_;
    QHBoxLayout *header_ = nullptr;
};

// The top of a list screen: its title, a muted count line under it (the screen writes it) and
// the screen's primary action at the right.
class ScreenHeader : public QWidget
{
    Q_OBJECT
public:
    ScreenHeader(const QString &titleKey, const QString &actionKey, QWidget *parent = nullptr);
    QLabel *countLabel() const { return count_; }
    Button *actionButton() const { return action_; }

private:
    QLabel *count_;
    Button *action_;
};

// What a list shows when it has nothing: a title, a hint and an optional action.
class EmptyState : public QWidget
{
    Q_OBJECT
public:
    EmptyState(const QString &titleKey, const QString &hintKey = {}, const QString &actionKey = {},
               QWidget *parent = nullptr);
    void setTitleKey(const QString &key, const QVariantHash &options = {});
    QPushButton *actionButton() const { return action_; }

Q_SIGNALS:
    void actionTriggered();

private:
    QLabel *title_;
    QLabel *hint_;
    Button *action_ = nullptr;
    QString titleKey_;
    QVariantHash titleOptions_;
};

// A pulsing grey bar standing in for text that is still loading.
class PlaceholderBar : public QWidget
{
    Q_OBJECT
public:
    explicit PlaceholderBar(int height = 12, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int height_;
    QVariantAnimation pulse_;
};

// A column of placeholder rows (five by default) shown while a list loads.
class SkeletonRows : public QWidget
{
    Q_OBJECT
public:
    explicit SkeletonRows(int rows = 5, QWidget *parent = nullptr);
    int rowCount() const;
};

// The first letter (upper-cased) of the name, else of the e-mail, else "?".
class Avatar : public QWidget
{
    Q_OBJECT
public:
    explicit Avatar(int size = 40, QWidget *parent = nullptr);
    void setPerson(const QString &fullName, const QString &email = {});
    void setImage(const QPixmap &image);
    QString initial() const { return initial_; }
    static QString initialFor(const QString &fullName, const QString &email);
    QSize sizeHint() const override { return { size_, size_ }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int size_;
    QString initial_;
    QPixmap image_;
};

class ProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit ProgressBar(const QString &labelKey, QWidget *parent = nullptr);
};

// The change chip next to a body metric: arrow, text, and a colour for the goal tone.
class TrendChip : public QLabel
{
    Q_OBJECT
public:
    enum class Tone
    {
        Neutral,
        Toward,
        Away
    };
    explicit TrendChip(QWidget *parent = nullptr);
    // `arrow` is one of "↑", "↓", "→"; the accessible name gets the given prefix.
    void setTrend(const QString &arrow, const QString &text, Tone tone, const QString &accessiblePrefix = {});
    Tone tone() const { return tone_; }

private:
    Tone tone_ = Tone::Neutral;
};

// An on/off switch.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Switch(const QString &labelKey, QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 40, 22 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace menvo::ui
