/*
 * Keeps exceptions from widget construction and event delivery inside an ErrorBoundary, which
 * swaps its content for a failure page. build calls the factory inside a try and puts the result
 * on a stacked layout. fail logs the error, drops the content and any earlier failure page, and
 * shows the caller's replacement or the default card. retry drops the failure page and builds
 * again. reportError walks from the throwing object up to the nearest boundary, and
 * GuardedApplication::notify feeds exceptions from event delivery into it.
 */
#include "ui/kit/error_boundary.h"

#include "host/log.h"
#include "i18n/translator.h"
#include "stores/user_errors.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

QString widgetName(const QObject *object)
{
    const QString name = object->objectName();
    const QString type = QString::fromLatin1(object->metaObject()->className());
    // For class QPushButton with object name "save" this gives "QPushButton(save)"; an unnamed
    // object gives just the class name.
    return name.isEmpty() ? type : QStringLiteral("%1(%2)").arg(type, name);
}

} // namespace

ErrorBoundary::ErrorBoundary(Factory factory, QWidget *parent, Replacement replacement)
    : QWidget(parent), factory_(std::move(factory)), replacement_(std::move(replacement))
{
    setObjectName(QStringLiteral("errorBoundary"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    build();
}

void ErrorBoundary::build()
{
    try {
        // A throwing factory leaves content_ unset. It is null on the first build, and fail has
        // cleared it before any retry.
        QWidget *content = factory_(this);
        content_ = content;
        stack_->addWidget(content);
        stack_->setCurrentWidget(content);
    } catch (...) {
        // A failure during build names only the boundary itself as the stack.
        fail(std::current_exception(), widgetName(this));
    }
}

void ErrorBoundary::fail(std::exception_ptr error, const QString &stack)
{
    // An error, not a warning: a screen that failed to render is what the error reporter is for.
    log::error(log::errorBoundary(), QStringLiteral("render failed in %1:").arg(stack), log::describe(error));
    failed_ = true;
    // content_ is a QPointer, so it is already null if the content was destroyed elsewhere.
    if (content_) {
        // The content may be inside the very call that failed: it goes once that call returned.
        stack_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    // A second failure while a page is already shown replaces that page, so only one failure page
    // sits in the stack.
    if (failure_) {
        stack_->removeWidget(failure_);
        failure_->deleteLater();
    }
    // Both the replacement and the default card are parented to the boundary and receive the same
    // error.
    failure_ = replacement_ ? replacement_(this, error) : buildCard(error);
    stack_->addWidget(failure_);
    stack_->setCurrentWidget(failure_);
}

void ErrorBoundary::retry()
{
    // failed_ is cleared before building; if the factory throws again, fail sets it back to true.
    failed_ = false;
    if (failure_) {
        stack_->removeWidget(failure_);
        failure_->deleteLater();
        failure_ = nullptr;
    }
    build();
}

QWidget *ErrorBoundary::buildCard(std::exception_ptr error)
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("errorBoundaryCard"));
    auto *outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto *card = new Card(QString(), QString(), page);
    card->setDanger(true);
    card->setMaximumWidth(480);
    auto *icon = new QLabel(card);
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("errorBoundaryTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    auto *message = new QLabel(card);
    message->setObjectName(QStringLiteral("errorBoundaryMessageLabel"));
    message->setTextFormat(Qt::PlainText); // the error's text comes from outside
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    const QString text = stores::userMessage(error);
    message->setText(text);
    auto *tryAgain = new Button(QStringLiteral("common.tryAgain"), Button::Variant::Primary, card);
    tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    card->contentLayout()->addWidget(icon);
    card->contentLayout()->addWidget(title);
    card->contentLayout()->addWidget(message);
    card->contentLayout()->addWidget(tryAgain, 0, Qt::AlignHCenter);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    // The title text and the alert pixmap are set only inside this callback, which also rebuilds
    // the icon in the theme's danger colour.
    onLanguageChange(title, [title, icon] {
        title->setText(i18n::tr(QStringLiteral("errors.boundaryTitle")));
        icon->setPixmap(iconPixmap(QStringLiteral("circle-alert"), ThemeController::tokens().danger, 32,
                                   icon->devicePixelRatioF()));
    });
    // Queued: the button is deleted with the card it sits on.
    connect(tryAgain, &QPushButton::clicked, this,
            [this] { QTimer::singleShot(0, this, &ErrorBoundary::retry); });
    return page;
}

bool reportError(QObject *origin, std::exception_ptr error)
{
    QStringList stack;
    // Collects the name of each object passed on the way up, child first, joined with " < "; for a
    // QLabel(x) inside a plain QWidget the boundary logs "QLabel(x) < QWidget". The boundary
    // itself is not in the list.
    for (QObject *object = origin; object; object = object->parent()) {
        if (auto *boundary = qobject_cast<ErrorBoundary *>(object)) {
            boundary->fail(error, stack.join(QStringLiteral(" < ")));
            return true;
        }
        stack << widgetName(object);
    }
    log::error(log::errorBoundary(), QStringLiteral("unhandled error outside any boundary:"),
               log::describe(error));
    return false;
}

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) { }

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportError(receiver, std::current_exception());
        // The exception is swallowed here whether or not a boundary took it, and the event is
        // reported as not handled.
        return false;
    }
}

} // namespace menvo::ui
