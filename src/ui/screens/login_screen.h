#pragma once

#include "ui/screens/auth_frame.h"

#include <functional>

namespace menvo::stores {
class AuthStore;
class BrowserSignIn;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class TextField;
class ToastStack;

// Sign-in: Apple and Google in the browser, or e-mail and password; the password-reset request;
// the way to the Register screen.
class LoginScreen : public AuthFrame
{
    Q_OBJECT
public:
    struct Deps
    {
        stores::AuthStore &auth;
        stores::BrowserSignIn &browserSignIn;
        ToastStack &toasts;
        std::function<void(const QString &path)> navigate;
    };

    explicit LoginScreen(Deps deps, QWidget *parent = nullptr);
    ~LoginScreen() override;

    // Empties the fields and the message (the screen shown again after a sign-in).
    void clearForm();

private:
    void submit();
    void requestReset();
    void startBrowserSignIn(const QString &provider, Button *pressed);
    void refreshBusy();

    Deps d_;
    Button *appleButton_;
    Button *googleButton_;
    QWidget *waitingRow_;
    Button *cancelBrowserButton_;
    TextField *emailField_;
    TextField *passwordField_;
    Button *loginButton_;
};

} // namespace menvo::ui
