#pragma once

#include "host/paths.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace menvo::stores {
class AuthStore;
class BrowserSignIn;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class LoginScreen;
class RegisterScreen;
class ToastStack;

// What the window shows for the session: a spinner while the session is decided (start-up,
// sign-in, sign-up), the Login or Register screen when signed out, a page with only "Log Out" for
// an account that is not a nutritionist's, the signed-in area otherwise (also when the profile
// could not be read), and a plain error page when the local database could not be opened. The
// signed-in area is built at each sign-in and dropped at sign-out, so nothing of one account's
// screens survives into the next.
class Gate : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        stores::AuthStore &auth;
        stores::BrowserSignIn &browserSignIn;
        ToastStack &toasts;
        QString logPath; // named on the database error page
        // Builds the signed-in area (the layout with its screens), afresh at every sign-in.
        std::function<QWidget *(QWidget *parent)> signedInArea;
    };

    explicit Gate(Deps deps, QWidget *parent = nullptr);

    // The signed-out route: "/login" or "/register" (anything else shows Login).
    void navigate(const QString &path);
    QString currentPath() const { return path_; }

private:
    void render();
    void showDatabaseError();
    void renderLoadingText();
    QWidget *buildLoadingPage();
    QWidget *buildWrongRolePage();
    QWidget *buildDatabaseErrorPage();
    void mountSignedIn(bool signedIn);

    Deps d_;
    QStackedWidget *pages_;
    QWidget *loadingPage_;
    QLabel *loadingLabel_ = nullptr;
    QWidget *loadingBar_ = nullptr;
    QWidget *wrongRolePage_;
    QWidget *databaseErrorPage_;
    QLabel *databaseErrorLabel_ = nullptr;
    Button *wrongRoleLogOutButton_ = nullptr;
    Button *databaseRetryButton_ = nullptr;
    Button *databaseLogOutButton_ = nullptr;
    QPointer<QWidget> authPage_;
    QPointer<QWidget> signedInPage_;
    QString path_ = paths::login();
    bool wasLoading_ = true;
    bool databaseFailed_ = false;
};

} // namespace menvo::ui
