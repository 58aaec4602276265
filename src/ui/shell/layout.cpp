/*
 * Builds the signed-in frame: a fixed-width sidebar beside a scroll area that holds the router,
 * with the palette, the sync and inbox drawers and the leave dialog created over it. Every route
 * request from the sidebar, palette, shortcuts and inbox goes through requestRoute, which asks the
 * NavigationGuard and navigates only when it agrees. A request the guard holds back comes back
 * later from the LeaveDialog to carryOut, which acts on it without asking again. The sidebar
 * highlight is recomputed from the router's current path on each navigated signal, and icons are
 * rebuilt when the dark-mode setting or the widget palette changes. Window shortcuts and the close
 * guard are attached on show and detached when the layout is destroyed or moves to another window.
 */
#include "ui/shell/layout.h"

#include "host/identity.h"
#include "host/log.h"
#include "host/main_window.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/inbox_store.h"
#include "stores/settings_store.h"
#include "stores/sync_store.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/shortcuts.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/shell/inbox_drawer.h"
#include "ui/shell/leave_dialog.h"
#include "ui/shell/sync_status.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Applied through setFixedWidth, so the sidebar neither grows nor shrinks with the window.
constexpr int kSidebarWidth = 248;

// One sidebar section. The icon name is stored on the button as the "iconName" property, where
// refreshIcons reads it.
struct NavEntry
{
    QString path;
    const char *labelKey;
    const char *icon;
    const char *objectName;
};

// The four sections in sidebar order. Settings is added separately in buildSidebar and is not part
// of this list.
QList<NavEntry> navigation()
{
    return {
        { paths::dashboard(), "quillane.dashboard", "layout-dashboard", "dashboardNavButton" },
        { paths::patients(), "quillane.patients", "users", "patientsNavButton" },
        { paths::mealPlans(), "quillane.mealPlans", "clipboard-list", "mealPlansNavButton" },
        { paths::foods(), "quillane.foods", "apple", "foodsNavButton" },
    };
}

// "/" is highlighted only on exactly "/"; the others on their path and everything below it.
bool highlights(const QString &entry, const QString &currentPath)
{
    // QUrl::path drops the query and fragment. For example, entry "/patients" with current
    // "/patients/7?tab=notes" gives true, while "/patientsX" gives false because the prefix must
    // end in a slash.
    const QString path = QUrl(currentPath).path();
    if (entry == QLatin1String("/"))
        return path == entry;
    return path == entry || path.startsWith(entry + QLatin1Char('/'));
}

// Checkable, so the checked state carries the highlight and selects the On icon that refreshIcons
// adds. The icon itself is not set here, and the label is set from labelKey through
// onLanguageChange.
QPushButton *navButton(const QString &labelKey, const QString &iconName, const QString &objectName,
                       QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("kitNav", true);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(18, 18));
    button->setProperty("iconName", iconName);
    onLanguageChange(button, [button, labelKey] { button->setText(i18n::tr(labelKey)); });
    return button;
}

} // namespace

// The sidebar is built first because the connects and refreshIcons below use bell_, syncButton_,
// darkModeButton_ and navButtons_, which buildSidebar creates.
Layout::Layout(Deps deps, QWidget *parent) : QWidget(parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("layout"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("mainArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The Router reads the guard's discard epoch through this lambda, so routes keyed by it get a
    // new key after every discard.
    NavigationGuard *guard = &d_.guard;
    // The dashboard is also the fallback that replaces any path no route matches.
    router_ = new Router(d_.routes, paths::dashboard(), [guard] { return guard->discardEpoch(); });
    scroll->setWidget(router_);
    row->addWidget(scroll, 1);

    // Palette picks go through requestRoute, so they are guarded like sidebar clicks.
    palette_ =
        new SearchPalette(this, d_.patients, d_.plans, [this](const QString &path) { requestRoute(path); });
    syncDrawer_ = new SyncDrawer(d_.syncStore, d_.toasts, d_.patientName, this);
    stores::AuthStore *auth = &d_.auth;
    // The userId lambda reads the auth state at each call and returns nothing unless the user is
    // authenticated and has a profile.
    inboxDrawer_ = new InboxDrawer({ d_.inbox, d_.clock,
                                     [auth]() -> std::optional<QString> {
                                         const auto &state = auth->state();
                                         if (!state.isAuthenticated || !state.profile)
                                             return std::nullopt;
                                         return state.profile->id;
                                     },
                                     [this](const QString &path) { requestRoute(path); } },
                                   this);
    // bell_ already exists here because buildSidebar ran first.
    connect(bell_, &NotificationBell::openRequested, this, [this] { inboxDrawer_->openDrawer(); });
    // The LeaveDialog hands every approved request to carryOut.
    leaveDialog_ =
        new LeaveDialog(this, d_.guard, [this](const LeaveRequest &request) { carryOut(request); });
    connect(syncButton_, &SyncStatusButton::openRequested, this, [this] { syncDrawer_->open(); });

    // The highlight is redrawn after every real navigation, including one carried out later by the
    // leave dialog.
    connect(router_, &Router::navigated, this, &Layout::renderNavigation);
    connect(&d_.auth, &stores::AuthStore::changed, this, &Layout::renderProfile);
    connect(&d_.settings, &stores::SettingsStore::changed, this, &Layout::refreshIcons);
    refreshIcons();
    renderProfile();
    // This first navigation goes straight to the router and skips the guard.
    router_->navigate(paths::dashboard());
}

// Undoes what installWindowHooks attached. hookedWindow_ is a QPointer, so if the window is
// already destroyed it yields null and the close-guard reset is skipped.
Layout::~Layout()
{
    if (removeShortcuts_)
        removeShortcuts_();
    if (auto *window = qobject_cast<host::MainWindow *>(hookedWindow_.data()))
        window->setCloseGuard({});
}

// Besides returning the frame, this sets userLabel_, bell_, syncButton_, darkModeButton_,
// logOutButton_ and navButtons_, which the constructor and refreshIcons rely on.
QWidget *Layout::buildSidebar()
{
    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setProperty("kitSidebar", true);
    sidebar->setFixedWidth(kSidebarWidth);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(4);

    // Header: icon, the application's name and the user, the bell at the right.
    auto *header = new QHBoxLayout;
    auto *appIcon = new QLabel(sidebar);
    appIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    header->addWidget(appIcon, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *title = new QLabel(host::Identity::productName, sidebar);
    title->setObjectName(QStringLiteral("appTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("title"));
    names->addWidget(title);
    userLabel_ = new QLabel(sidebar);
    userLabel_->setObjectName(QStringLiteral("userLabel"));
    userLabel_->setProperty("kitRole", QStringLiteral("muted"));
    userLabel_->setTextFormat(Qt::PlainText);
    userLabel_->setWordWrap(true);
    names->addWidget(userLabel_);
    header->addLayout(names, 1);
    bell_ = new NotificationBell(d_.inbox, sidebar);
    header->addWidget(bell_, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(16);

    for (const NavEntry &entry : navigation()) {
        // The path is copied so the lambda captures its own QString.
        const QString path = entry.path;
        QPushButton *button = navButton(QString::fromLatin1(entry.labelKey), QString::fromLatin1(entry.icon),
                                        QString::fromLatin1(entry.objectName), sidebar);
        // Clicking a checkable button toggles it, so the highlight is reset from the router first.
        // If the guard then holds the request back, the previous section stays highlighted.
        connect(button, &QPushButton::clicked, this, [this, path] {
            renderNavigation(); // the highlight follows the route, not the click
            requestRoute(path);
        });
        // renderNavigation and refreshIcons both walk these button-and-path pairs.
        navButtons_.append({ button, path });
        column->addWidget(button);
    }
    column->addStretch(1);

    syncButton_ = new SyncStatusButton(d_.syncStore, d_.patientName, sidebar);
    column->addWidget(syncButton_);

    syncButton_->setProperty("kitNav", true);
    darkModeButton_ = navButton(QStringLiteral("settings.darkMode"), QStringLiteral("moon"),
                                QStringLiteral("darkModeButton"), sidebar);
    // Unchecked, so the theme toggle never takes the highlight or its On icon.
    darkModeButton_->setCheckable(false);
    connect(darkModeButton_, &QPushButton::clicked, this, [this] { d_.settings.toggleDarkMode(); });
    column->addWidget(darkModeButton_);

    QPushButton *settings = navButton(QStringLiteral("settings.title"), QStringLiteral("settings"),
                                      QStringLiteral("settingsNavButton"), sidebar);
    connect(settings, &QPushButton::clicked, this, [this] {
        renderNavigation();
        requestRoute(paths::settings());
    });
    // Listed with the sections so it is highlighted on the settings path and below it.
    navButtons_.append({ settings, paths::settings() });
    column->addWidget(settings);

    // Not added to navButtons_, so it is never highlighted. refreshIcons still redraws its icon.
    logOutButton_ = new Button(QStringLiteral("auth.logout"), Button::Variant::Ghost, sidebar);
    logOutButton_->setObjectName(QStringLiteral("logOutButton"));
    logOutButton_->setProperty("kitButton", false); // laid out like the entries above it
    logOutButton_->setProperty("kitNav", true);
    logOutButton_->setIconSize(QSize(18, 18));
    logOutButton_->setProperty("iconName", QStringLiteral("log-out"));
    connect(logOutButton_, &QPushButton::clicked, this, &Layout::requestSignOut);
    column->addWidget(logOutButton_);
    return sidebar;
}

// Icons are drawn in the text colour of the theme: redrawn when it changes. The theme toggle
// shows a sun while dark and a moon while light.
void Layout::refreshIcons()
{
    // The property is updated before the loop so the toggle's icon is drawn from the new name in
    // the same pass. For example, darkMode true gives "sun".
    darkModeButton_->setProperty(
        "iconName", d_.settings.state().darkMode ? QStringLiteral("sun") : QStringLiteral("moon"));
    const ThemeTokens &tokens = ThemeController::tokens();
    // Collects the two extra buttons plus every entry in navButtons_.
    QList<QAbstractButton *> buttons { darkModeButton_, logOutButton_ };
    for (const auto &[button, path] : std::as_const(navButtons_))
        buttons << button;
    for (QAbstractButton *button : buttons) {
        const QString name = button->property("iconName").toString();
        // The highlighted entry draws its icon in the highlight's text colour.
        QIcon both = icon(name, tokens.text, 18);
        // The On pixmap is used while a button is checked. It is drawn at the widget's device
        // pixel ratio.
        both.addPixmap(iconPixmap(name, tokens.primaryText, 18, devicePixelRatioF()), QIcon::Normal,
                       QIcon::On);
        button->setIcon(both);
    }
}

// A palette change can alter the theme's colours, so the icons are redrawn in the new text colour.
void Layout::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
}

void Layout::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on every show. installWindowHooks returns at once when the window has not changed.
    installWindowHooks();
}

// The shortcuts and the close guard belong to the window the layout is shown in, for as long as
// the layout lives.
void Layout::installWindowHooks()
{
    QWidget *window = this->window();
    // hookedWindow_ is null on the first show, so the hooks are installed then.
    if (window == hookedWindow_)
        return;
    // The previous window's shortcuts and close guard are removed before the new window's are
    // attached.
    if (removeShortcuts_)
        removeShortcuts_();
    if (auto *previous = qobject_cast<host::MainWindow *>(hookedWindow_.data()))
        previous->setCloseGuard({});
    hookedWindow_ = window;
    // "n" asks for a new meal plan through the guard, and "k" opens the search palette.
    removeShortcuts_ = registerShortcuts(
        window,
        {
            { QStringLiteral("n"), true, false, [this] { requestRoute(paths::newMealPlan()); } },
            { QStringLiteral("k"), true, false, [this] { openPalette(); } },
        });
    // A true answer from requestClose holds the close back while the leave dialog asks. Windows
    // other than MainWindow get shortcuts but no close guard.
    if (auto *mainWindow = qobject_cast<host::MainWindow *>(window))
        mainWindow->setCloseGuard([guard = &d_.guard] { return guard->requestClose(); });
}

void Layout::requestRoute(const QString &path)
{
    // On false the guard now holds the request and the leave dialog opens. The navigation happens
    // only if the user approves it, via carryOut.
    if (d_.guard.requestNavigation(path))
        router_->navigate(path);
}

void Layout::requestSignOut()
{
    if (d_.guard.requestSignOut())
        signOut();
}

void Layout::openPalette()
{
    palette_->openPalette();
}

// Called by the LeaveDialog with a request the guard has approved. For Navigate and SignOut the
// guard has already cleared the dirty flag, so the router is called directly rather than through
// requestRoute.
void Layout::carryOut(const LeaveRequest &request)
{
    switch (request.kind) {
    case LeaveRequest::Kind::Navigate:
        router_->navigate(request.path);
        break;
    case LeaveRequest::Kind::SignOut:
        signOut();
        break;
    // The guard leaves the editor dirty for a close. It is cleared through windowClosed only once
    // the window is no longer visible, so a close that fails keeps the edits guarded. Without a
    // hooked MainWindow, nothing happens.
    case LeaveRequest::Kind::Close: {
        auto *window = qobject_cast<host::MainWindow *>(hookedWindow_.data());
        if (!window)
            break;
        window->destroyWindow();
        if (window->isVisible())
            log::warning(log::shell(), QStringLiteral("Failed to close the window"));
        else
            d_.guard.windowClosed();
        break;
    }
    }
}

// The question counts what has not reached the account; "Ok" signs out. Failures of the sign-out
// itself are left to the auth store (it always ends signed out on this device).
void Layout::signOut()
{
    // signingOut_ blocks a second sign-out while the question or the sign-out is still running.
    // finish resets the flag and the busy state on every outcome: declined, completed or failed.
    if (signingOut_)
        return;
    signingOut_ = true;
    logOutButton_->setBusy(true);
    auto finish = [this] {
        signingOut_ = false;
        logOutButton_->setBusy(false);
    };
    // The first callback takes the answer to the sign-out question, and the second handles a
    // failure of that question.
    runFor<bool>(
        this, confirmSignOut(d_.syncStore, d_.dialog),
        [this, finish](bool confirmed) {
            if (!confirmed) {
                finish();
                return;
            }
            // Both the success and the failure of the sign-out end in finish.
            runFor<void>(this, d_.auth.signOut(), finish, [finish](std::exception_ptr) { finish(); });
        },
        [finish](std::exception_ptr) { finish(); });
}

// Shows the trimmed full name, or the email when the name is absent or blank. For example, a
// fullName of "  " shows the email. The label is cleared when there is no profile.
void Layout::renderProfile()
{
    const auto &state = d_.auth.state();
    if (!state.profile) {
        userLabel_->clear();
        return;
    }
    const QString name = state.profile->fullName.value_or(QString()).trimmed();
    userLabel_->setText(name.isEmpty() ? state.profile->email : name);
}

// Each button is checked exactly when highlights matches it. On "/meal-plans/new", only the meal
// plans button is checked.
void Layout::renderNavigation()
{
    const QString current = router_->currentPath();
    for (const auto &[button, path] : std::as_const(navButtons_))
        button->setChecked(highlights(path, current));
}

} // namespace menvo::ui
