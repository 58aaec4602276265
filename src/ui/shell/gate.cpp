/*
 * Decides which page the window shows from AuthStore state and a local database-failure flag. The
 * constructor puts fixed loading, wrong-role and database-error pages into a stacked widget.
 * navigate() rebuilds the Login or Register page inside an ErrorBoundary. render() runs on every
 * auth change: it picks the page, mounts or drops the signed-in area, clears the auth form and
 * ends a pending browser sign-in. databaseFailed_ is raised by the store's localDatabaseFailed
 * signal and lowered only by the error page's buttons; while raised it outranks every other state.
 */
#include "ui/shell/gate.h"

#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/browser_sign_in.h"
#include "stores/user_errors.h"
#include "ui/kit/error_boundary.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/login_screen.h"
#include "ui/screens/register_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace menvo::ui {

Gate::Gate(Deps deps, QWidget *parent) : QWidget(parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    loadingPage_ = buildLoadingPage();
    wrongRolePage_ = buildWrongRolePage();
    databaseErrorPage_ = buildDatabaseErrorPage();
    pages_->addWidget(loadingPage_);
    pages_->addWidget(wrongRolePage_);
    pages_->addWidget(databaseErrorPage_);

    connect(&d_.auth, &stores::AuthStore::changed, this, &Gate::render);
    connect(&d_.auth, &stores::AuthStore::localDatabaseFailed, this, &Gate::showDatabaseError);
    // Builds the first auth page from the default login path and runs the first render, so the
    // stack has a current page before any auth signal arrives.
    navigate(path_);
}

QWidget *Gate::buildLoadingPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("loadingPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *bar = new QProgressBar(page);
    // A 0..0 range makes QProgressBar show an indeterminate busy animation instead of a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    loadingLabel_ = new QLabel(page);
    loadingLabel_->setObjectName(QStringLiteral("loadingLabel"));
    loadingLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(loadingLabel_);
    layout->addStretch(1);
    // Kept so renderLoadingText can give the bar the label's wording as its accessible name.
    loadingBar_ = bar;
    onLanguageChange(loadingLabel_, [this] { renderLoadingText(); });
    return page;
}

QWidget *Gate::buildWrongRolePage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("wrongRolePage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *title = new QLabel(page);
    title->setObjectName(QStringLiteral("wrongRoleTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("heading"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *body = new QLabel(page);
    body->setObjectName(QStringLiteral("wrongRoleBodyLabel"));
    body->setProperty("kitRole", QStringLiteral("muted"));
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    layout->addWidget(body);
    wrongRoleLogOutButton_ = new Button(QStringLiteral("auth.logout"), Button::Variant::Primary, page);
    wrongRoleLogOutButton_->setObjectName(QStringLiteral("wrongRoleLogOutButton"));
    layout->addWidget(wrongRoleLogOutButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // The title and body get their text only from this language callback.
    onLanguageChange(title, [title, body] {
        title->setText(i18n::tr(QStringLiteral("quillane.wrongRoleTitle")));
        body->setText(i18n::tr(QStringLiteral("quillane.wrongRoleBody")));
    });
    // Nothing to lose here: no editor, no question.
    connect(wrongRoleLogOutButton_, &QPushButton::clicked, this, [this] {
        // The button stays busy until signOut settles either way; a failure also raises a toast
        // with the user-facing message.
        wrongRoleLogOutButton_->setBusy(true);
        runFor<void>(
            this, d_.auth.signOut(), [this] { wrongRoleLogOutButton_->setBusy(false); },
            [this](std::exception_ptr error) {
                wrongRoleLogOutButton_->setBusy(false);
                d_.toasts.error(stores::userMessage(error));
            });
    });
    return page;
}

QWidget *Gate::buildDatabaseErrorPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("databaseErrorPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *title = new QLabel(page);
    title->setProperty("kitRole", QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    databaseErrorLabel_ = new QLabel(page);
    databaseErrorLabel_->setObjectName(QStringLiteral("databaseErrorLabel"));
    // Plain text keeps the message and log path from being read as rich text, and mouse selection
    // lets the user copy the path.
    databaseErrorLabel_->setTextFormat(Qt::PlainText);
    databaseErrorLabel_->setWordWrap(true);
    databaseErrorLabel_->setAlignment(Qt::AlignCenter);
    databaseErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(databaseErrorLabel_);
    // Without a way out the page would come back at every launch (the stored session restores
    // it): Log Out forgets the session, Try Again opens the database anew.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    databaseRetryButton_ = new Button(QStringLiteral("common.tryAgain"), Button::Variant::Primary, page);
    databaseRetryButton_->setObjectName(QStringLiteral("databaseRetryButton"));
    databaseLogOutButton_ = new Button(QStringLiteral("auth.logout"), Button::Variant::Secondary, page);
    databaseLogOutButton_->setObjectName(QStringLiteral("databaseLogOutButton"));
    buttons->addWidget(databaseRetryButton_);
    buttons->addWidget(databaseLogOutButton_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(databaseRetryButton_, &QPushButton::clicked, this, [this] {
        // The flag is cleared and the page redrawn before reopening. If the store reports failure
        // again through localDatabaseFailed, showDatabaseError brings this page back.
        databaseFailed_ = false;
        render();
        runFor<void>(this, d_.auth.retryLocalDatabase());
    });
    connect(databaseLogOutButton_, &QPushButton::clicked, this, [this] {
        databaseLogOutButton_->setBusy(true);
        // The flag is cleared whether signOut succeeds or fails, so the user always leaves the
        // error page.
        auto done = [this] {
            databaseLogOutButton_->setBusy(false);
            databaseFailed_ = false;
            render();
        };
        runFor<void>(this, d_.auth.signOut(), done, [done](std::exception_ptr) { done(); });
    });
    onLanguageChange(title, [this, title] {
        title->setText(i18n::tr(QStringLiteral("errors.boundaryTitle")));
        QString text = i18n::tr(QStringLiteral("errors.localDatabaseUnavailable"));
        // The log location is added after a blank line only when a log path was given.
        if (!d_.logPath.isEmpty())
            text += QStringLiteral("\n\n")
                + i18n::tr(QStringLiteral("errors.logLocation"), { { QStringLiteral("path"), d_.logPath } });
        databaseErrorLabel_->setText(text);
    });
    return page;
}

// The same spinner serves start-up, sign-in and the wipe of a sign-out; only its words differ.
void Gate::renderLoadingText()
{
    // The accessible name copies the label, so a screen reader announces the same words the
    // spinner shows.
    const bool signingOut = d_.auth.state().isSigningOut;
    loadingLabel_->setText(
        i18n::tr(signingOut ? QStringLiteral("auth.signingOut") : QStringLiteral("common.loading")));
    loadingBar_->setAccessibleName(loadingLabel_->text());
}

void Gate::showDatabaseError()
{
    databaseFailed_ = true;
    render();
}

void Gate::navigate(const QString &path)
{
    // Any path other than sign-up becomes login; for example, "/foo" shows Login and currentPath()
    // returns the login path.
    path_ = path == paths::signUp() ? path : paths::login();
    // navigate can be called from inside the old screen through go, so its deletion is deferred
    // rather than done while its handler may still be running.
    if (authPage_) {
        pages_->removeWidget(authPage_);
        authPage_->deleteLater();
    }
    auto go = [this](const QString &to) { navigate(to); };
    const bool registering = path_ == paths::signUp();
    // registering is captured by value, so this boundary's factory always builds the screen kind
    // it was made for.
    authPage_ = new ErrorBoundary(
        [this, go, registering](QWidget *parent) -> QWidget * {
            if (registering)
                return new RegisterScreen({ d_.auth, d_.toasts, go }, parent);
            return new LoginScreen({ d_.auth, d_.browserSignIn, d_.toasts, go }, parent);
        },
        this);
    pages_->addWidget(authPage_);
    render();
}

void Gate::render()
{
    const auto &state = d_.auth.state();
    // An authenticated account counts as wrong-role only when a profile exists and its role is not
    // "nutritionist"; for example, role "admin" gets the Log Out page.
    const bool wrongRole =
        state.isAuthenticated && state.profile && state.profile->role != QLatin1String("nutritionist");
    QWidget *page = nullptr;
    renderLoadingText();
    // The order sets precedence: database failure, then sign-out, then loading, then wrong role,
    // then signed in, else the auth form.
    if (databaseFailed_) {
        page = databaseErrorPage_;
    } else if (state.isSigningOut) {
        // Nothing of the account is usable while it is wiped, and sign-in waits for the end.
        mountSignedIn(false);
        page = loadingPage_;
    } else if (state.isLoading) {
        page = loadingPage_;
    } else if (wrongRole) {
        mountSignedIn(false);
        page = wrongRolePage_;
    } else if (state.isAuthenticated) {
        mountSignedIn(true);
        page = signedInPage_;
    } else {
        page = authPage_;
    }
    // Unmounting on any unauthenticated render also covers the database-error and loading
    // branches, which do not unmount themselves.
    if (!state.isAuthenticated)
        mountSignedIn(false);

    // Sign-in and sign-up hand the screen to the spinner; the form comes back empty, and a
    // signed-in session keeps no typed password behind the scenes.
    if ((wasLoading_ && !state.isLoading && !state.isAuthenticated && !databaseFailed_)
        || state.isAuthenticated) {
        // authPage_ is a QPointer and may be gone; navigate only ever stores an ErrorBoundary
        // there, which the static_cast relies on.
        QWidget *screen = authPage_ ? static_cast<ErrorBoundary *>(authPage_.data())->content() : nullptr;
        if (auto *login = qobject_cast<LoginScreen *>(screen))
            login->clearForm();
        else if (auto *reg = qobject_cast<RegisterScreen *>(screen))
            reg->clearForm();
    }
    // Remembered for the next render's transition check; starting at true makes the first
    // unauthenticated, non-loading render clear the form too.
    wasLoading_ = state.isLoading;

    // Login is the only place a browser sign-in may finish: any other page (a password sign-in's
    // spinner, the signed-in app, sign-up) ends an attempt still waiting for the browser.
    if (page != authPage_ || path_ == paths::signUp())
        d_.browserSignIn.cancel();

    // page is null only when authPage_ is gone; the current page then stays.
    if (page && pages_->currentWidget() != page)
        pages_->setCurrentWidget(page);
}

// The signed-in area lives from sign-in to sign-out.
void Gate::mountSignedIn(bool signedIn)
{
    // The area is built only when missing, so repeated authenticated renders keep one instance.
    // The factory is copied into the lambda, so building it does not need this.
    if (signedIn && !signedInPage_) {
        auto factory = d_.signedInArea;
        signedInPage_ = new ErrorBoundary([factory](QWidget *parent) { return factory(parent); }, this);
        signedInPage_->setObjectName(QStringLiteral("signedInPage"));
        pages_->addWidget(signedInPage_);
    } else if (!signedIn && signedInPage_) {
        pages_->removeWidget(signedInPage_);
        signedInPage_->deleteLater();
        // Nulling the pointer makes the next sign-in build a fresh area instead of reusing the
        // deleted one.
        signedInPage_ = nullptr;
    }
}

} // namespace menvo::ui
