/*
 * Declares the toast API: the options a caller fills in, the Toast card that slides in and out,
 * and the per-window ToastStack that creates the cards and lays them out.
 */
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QAbstractButton;
class QVBoxLayout;
class QVariantAnimation;

namespace menvo::ui {

enum class ToastVariant
{
    Success,
    Error,
    Warning,
    Info
};

// onClick may be empty; the button then only dismisses the toast.
struct ToastAction
{
    QString label;
    std::function<void()> onClick;
};

struct ToastOptions
{
    QString message;
    ToastVariant variant = ToastVariant::Info;
    std::optional<ToastAction> action;
    int durationMs = 4000; // 0 keeps the toast until it is closed
};

class Toast : public QFrame
{
    Q_OBJECT
public:
    Toast(const ToastOptions &options, QWidget *parent);

    QString message() const;
    ToastVariant variant() const { return variant_; }
    bool isLeaving() const { return leaving_; }
    // Null when the toast was built without an action.
    QPushButton *actionButton() const { return action_; }
    QAbstractButton *closeButton() const { return close_; }

    void slideIn();
    void dismiss(); // slides out over 200 ms, then is removed

Q_SIGNALS:
    // Emitted once the slide-out animation ends, just before the toast schedules its own deletion.
    void removed(menvo::ui::Toast *toast);

private:
    QLabel *label_;
    QPushButton *action_ = nullptr;
    QAbstractButton *close_;
    ToastVariant variant_;
    bool leaving_ = false;
    // The size hint height recorded at the start of slideIn.
    int targetHeight_ = 0;
};

// One stack per window, bottom right, newest last; at most five on screen.
class ToastStack : public QWidget
{
    Q_OBJECT
public:
    // Counts only toasts that aren't leaving; show removes the oldest ones to stay within it.
    static constexpr int kMaxVisible = 5;

    explicit ToastStack(QWidget *window);

    Toast *show(const ToastOptions &options);
    Toast *success(const QString &message);
    Toast *error(const QString &message);
    Toast *warning(const QString &message);
    Toast *info(const QString &message);
    Toast *action(const QString &message, ToastAction action, ToastVariant variant = ToastVariant::Info,
                  int durationMs = 4000);

    // Toasts on screen and not leaving, oldest first.
    QList<Toast *> toasts() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QVBoxLayout *layout_;
};

} // namespace menvo::ui
