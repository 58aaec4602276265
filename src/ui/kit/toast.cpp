/*
 * Builds pop-up notification cards and stacks them in the bottom-right corner of a window.
 * ToastStack::show creates a Toast, adds it below the earlier ones in a vertical layout, and
 * starts its slide-in. A Toast closes through dismiss, whether from its timer, its close button or
 * its action, and the stack drops it from the layout once it emits removed. The stack re-places
 * itself over its window whenever the window resizes or its layout asks for new geometry, for
 * example at each animation step that changes a toast's maximum height.
 */
#include "ui/kit/toast.h"

#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace menvo::ui {

namespace {

// Both slide animations use this duration; kToastWidth sets each toast's fixed width and also the
// stack's width in place.
constexpr int kSlideMs = 200;
constexpr int kToastWidth = 360;

// Gives the variant property and the accessible description; Info, and any value outside the
// cases, falls through to "info".
QString variantName(ToastVariant v)
{
    switch (v) {
    case ToastVariant::Success:
        return QStringLiteral("success");
    case ToastVariant::Error:
        return QStringLiteral("error");
    case ToastVariant::Warning:
        return QStringLiteral("warning");
    case ToastVariant::Info:
        break;
    }
    return QStringLiteral("info");
}

QString variantIcon(ToastVariant v)
{
    switch (v) {
    case ToastVariant::Success:
        return QStringLiteral("circle-check");
    case ToastVariant::Error:
        return QStringLiteral("circle-alert");
    case ToastVariant::Warning:
        return QStringLiteral("triangle-alert");
    case ToastVariant::Info:
        break;
    }
    return QStringLiteral("info");
}

// Reads the theme in force when the toast is built, so the icon keeps that colour even if the
// theme changes later.
QColor variantColor(ToastVariant v)
{
    const ThemeTokens &t = ThemeController::tokens();
    switch (v) {
    case ToastVariant::Success:
        return t.success;
    case ToastVariant::Error:
        return t.danger;
    case ToastVariant::Warning:
        return t.warning;
    case ToastVariant::Info:
        break;
    }
    return t.info;
}

} // namespace

Toast::Toast(const ToastOptions &options, QWidget *parent) : QFrame(parent), variant_(options.variant)
{
    setObjectName(QStringLiteral("toastFrame"));
    setProperty("kitToast", true);
    setProperty("variant", variantName(options.variant));
    setFixedWidth(kToastWidth);
    setAccessibleName(options.message);
    setAccessibleDescription(variantName(options.variant));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 8, 10);
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("toastIconLabel"));
    iconLabel->setPixmap(
        iconPixmap(variantIcon(options.variant), variantColor(options.variant), 18, devicePixelRatioF()));
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    label_ = new QLabel(options.message, this);
    label_->setObjectName(QStringLiteral("toastMessageLabel"));
    label_->setWordWrap(true);
    // Plain text, so markup in a message is shown as written.
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_, 1);
    if (options.action) {
        action_ = new QPushButton(options.action->label, this);
        action_->setObjectName(QStringLiteral("toastActionButton"));
        action_->setProperty("kitButton", true);
        action_->setProperty("variant", QStringLiteral("ghost"));
        action_->setAccessibleName(options.action->label);
        layout->addWidget(action_, 0, Qt::AlignTop);
        // The handler is copied into the lambda so it outlives options; an empty handler is
        // skipped, but the toast still dismisses.
        auto handler = options.action->onClick;
        connect(action_, &QPushButton::clicked, this, [this, handler] {
            // Single use: a second press can never run the handler again.
            action_->setEnabled(false);
            if (handler)
                handler();
            dismiss();
        });
    }
    close_ = new IconButton(QStringLiteral("x"), QStringLiteral("common.close"), this);
    close_->setObjectName(QStringLiteral("toastCloseButton"));
    layout->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QAbstractButton::clicked, this, &Toast::dismiss);

    // The timer uses this toast as its context, so it won't fire after the toast is destroyed; a
    // zero or negative duration starts no timer.
    if (options.durationMs > 0)
        QTimer::singleShot(options.durationMs, this, &Toast::dismiss);
}

QString Toast::message() const
{
    return label_->text();
}

// Grows the maximum height from 0 to the size hint so the layout reveals the toast gradually; at
// the end the limit is lifted so the toast follows its size hint again.
void Toast::slideIn()
{
    targetHeight_ = sizeHint().height();
    auto *anim = new QVariantAnimation(this);
    anim->setStartValue(0);
    anim->setEndValue(targetHeight_);
    anim->setDuration(kSlideMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setMaximumHeight(v.toInt()); });
    connect(anim, &QVariantAnimation::finished, this, [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// Shrinks the maximum height from the current height to 0, then emits removed and schedules
// deletion; the stack relies on removed to take the toast out of its layout.
void Toast::dismiss()
{
    // Later calls from the timer, close button or action are ignored during the slide-out, so
    // removed is emitted once.
    if (leaving_)
        return;
    leaving_ = true;
    auto *anim = new QVariantAnimation(this);
    anim->setStartValue(height());
    anim->setEndValue(0);
    anim->setDuration(kSlideMs);
    anim->setEasingCurve(QEasingCurve::InCubic);
    connect(anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setMaximumHeight(v.toInt()); });
    connect(anim, &QVariantAnimation::finished, this, [this] {
        Q_EMIT removed(this);
        deleteLater();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

ToastStack::ToastStack(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("toastStackWidget"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    // The stretch sits above every toast, so toasts gather at the bottom and each new one lands
    // lowest.
    layout_->addStretch(1);
    // Lets eventFilter re-place the stack whenever the window resizes.
    window->installEventFilter(this);
    onLanguageChange(this, [this] { setAccessibleName(i18n::tr(QStringLiteral("inbox.title"))); });
    place();
}

QList<Toast *> ToastStack::toasts() const
{
    QList<Toast *> live;
    for (int i = 0; i < layout_->count(); ++i) {
        // The stretch item has no widget, so the cast yields null and it is skipped; leaving
        // toasts are left out too.
        if (auto *toast = qobject_cast<Toast *>(layout_->itemAt(i)->widget()); toast && !toast->isLeaving())
            live.append(toast);
    }
    return live;
}

Toast *ToastStack::show(const ToastOptions &options)
{
    // Keep the four newest and append the new one: never more than five on screen.
    QList<Toast *> live = toasts();
    // Leaving toasts aren't counted. With five live toasts, the oldest is removed at once without
    // sliding out, which leaves four before the new one is added.
    while (live.size() >= kMaxVisible) {
        Toast *oldest = live.takeFirst();
        layout_->removeWidget(oldest);
        oldest->deleteLater();
    }
    auto *toast = new Toast(options, this);
    layout_->addWidget(toast, 0, Qt::AlignRight);
    // Re-placing after removal shrinks the stack to fit the remaining toasts.
    connect(toast, &Toast::removed, this, [this](Toast *t) {
        layout_->removeWidget(t);
        place();
    });
    toast->show();
    toast->slideIn();
    place();
    QWidget::show();
    raise();
    return toast;
}

Toast *ToastStack::success(const QString &message)
{
    return show({ message, ToastVariant::Success, std::nullopt, 4000 });
}

Toast *ToastStack::error(const QString &message)
{
    return show({ message, ToastVariant::Error, std::nullopt, 4000 });
}

Toast *ToastStack::warning(const QString &message)
{
    return show({ message, ToastVariant::Warning, std::nullopt, 4000 });
}

Toast *ToastStack::info(const QString &message)
{
    return show({ message, ToastVariant::Info, std::nullopt, 4000 });
}

Toast *ToastStack::action(const QString &message, ToastAction action, ToastVariant variant, int durationMs)
{
    return show({ message, variant, std::move(action), durationMs });
}

// Runs after the base handling, re-placing whenever the layout posts a LayoutRequest.
bool ToastStack::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        place();
    return handled;
}

// Reacts only to resizes of the parent window; the event is passed on so the window still handles
// it.
bool ToastStack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ToastStack::place()
{
    QWidget *window = parentWidget();
    const int margin = 16;
    // Exactly as tall as the toasts, so the stack never swallows clicks meant for the screen.
    const int h = std::min(window->height() - 2 * margin, layout_->sizeHint().height());
    // Example: an 800×600 window whose toasts need 130 px gives h = 130 and geometry (424, 454,
    // 360, 130); a window under 32 px tall makes h negative, and the height is clamped to 0.
    setGeometry(window->width() - kToastWidth - margin, window->height() - margin - h, kToastWidth,
                std::max(h, 0));
    raise();
}

} // namespace menvo::ui
