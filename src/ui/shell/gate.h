#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace menvo::stores {
class AuthStore;
class BrowserSignIn;
class SettingsStore;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class LoginScreen;
class RegisterScreen;
class ToastStack;

// What the window shows for the session: a spinner while the session is decided (start-up,
// sign-in, sign-up), the Login or Register screen when signed out, the signed-in area otherwise,
// and a plain error page when the local database could not be opened.
class Gate : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        stores::AuthStore &auth;
        stores::BrowserSignIn &browserSignIn;
        stores::SettingsStore &settings;
        ToastStack &toasts;
        QString logPath; // named on the database error page
    };

    explicit Gate(Deps deps, QWidget *parent = nullptr);

    // The signed-out route: "/login" or "/register" (anything else shows Login).
    void navigate(const QString &path);
    QString currentPath() const { return path_; }

    // The presence report, when the window becomes visible again.
    void reportPresence();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void showDatabaseError();
    QWidget *buildLoadingPage();
    QWidget *buildSignedInPage();
    QWidget *buildDatabaseErrorPage();

    Deps d_;
    QStackedWidget *pages_;
    QWidget *loadingPage_;
    QWidget *signedInPage_;
    QWidget *databaseErrorPage_;
    QLabel *databaseErrorLabel_ = nullptr;
    QLabel *userLabel_ = nullptr;
    Button *logOutButton_ = nullptr;
    QPointer<QWidget> authPage_;
    QPointer<QWidget> watchedWindow_;
    QString path_ = QStringLiteral("/login");
    QString profileSeen_;
    bool wasLoading_ = true;
    bool databaseFailed_ = false;
};

} // namespace menvo::ui
