#pragma once

#include <QLabel>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace menvo::ui {

class Button;
class Card;
class TextField;

// The frame the Login and Register screens share: a centred card on the application background
// with the application icon, a title and a subtitle, and the field-error line.
class AuthFrame : public QWidget
{
    Q_OBJECT
public:
    AuthFrame(const QString &titleKey, const QString &subtitleKey, QWidget *parent = nullptr);

    QVBoxLayout *body() const { return body_; }
    // A text under the form's last field, announced to assistive technology; empty hides it.
    QLabel *fieldErrorLabel() const { return fieldError_; }
    void setFieldError(const QString &text);
    // A button that looks like a link ("Sign up", "Forgot Password?"), showing the catalogue text
    // of `textKey`: one Tab stop, pressed with Enter or Space like any button.
    static QPushButton *makeLink(const QString &objectName, const QString &textKey, QWidget *parent);
    // A labelled field of the form: its visible label above it (the label's buddy, so Alt+letter
    // reaches it); a password field hides its text behind the show/hide toggle.
    enum class FieldRole
    {
        Text,
        Email,
        Password
    };
    TextField *addField(const QString &labelKey, const QString &placeholderKey, const QString &objectName,
                        FieldRole role);
    // The form's primary button, pressed by Enter in any field.
    Button *addSubmitButton(const QString &textKey, const QString &objectName);
    // The closing line: a muted question and a link ("Don't have an account?" "Sign up").
    QPushButton *addPromptRow(const QString &questionKey, const QString &linkKey,
                              const QString &linkObjectName);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QVBoxLayout *body_;
    QLabel *fieldError_;
};

} // namespace menvo::ui
