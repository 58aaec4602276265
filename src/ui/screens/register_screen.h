#pragma once

#include "ui/screens/auth_frame.h"

#include <functional>

namespace menvo::stores {
class AuthStore;
}

namespace menvo::ui {

class Button;
class TextField;
class ToastStack;

// Account creation for nutritionists: name, e-mail and password.
class RegisterScreen : public AuthFrame
{
    Q_OBJECT
public:
    struct Deps
    {
        stores::AuthStore &auth;
        ToastStack &toasts;
        std::function<void(const QString &path)> navigate;
    };

    explicit RegisterScreen(Deps deps, QWidget *parent = nullptr);

    // Empties the fields and the message (the screen shown again after a sign-up).
    void clearForm();

private:
    void submit();

    Deps d_;
    TextField *nameField_;
    TextField *emailField_;
    TextField *passwordField_;
    Button *signUpButton_;
};

} // namespace menvo::ui
