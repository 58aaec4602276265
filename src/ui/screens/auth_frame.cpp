/*
 * Lays out the card shared by the sign-in and sign-up screens and gives builders that append
 * widgets to its body_ layout. addField puts a buddy label above each TextField, addSubmitButton
 * adds the default button, and addPromptRow adds a centred question with a link. Every visible
 * text is set from its catalogue key in an onLanguageChange callback, so a language switch
 * rewrites them with no help from the screens. The error line takes the theme's danger colour and
 * takes it again on each palette change.
 */
#include "ui/screens/auth_frame.h"

#include "host/identity.h"
#include "i18n/translator.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace menvo::ui {

// The stretches above and below centre the card of fixed width 420 vertically; AlignHCenter
// centres it across.
AuthFrame::AuthFrame(const QString &titleKey, const QString &subtitleKey, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *card = new Card;
    card->setObjectName(QStringLiteral("authCard"));
    card->setFixedWidth(420);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto *content = card->contentLayout();
    content->setSpacing(10);
    auto *icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("appIconLabel"));
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64)); // the application icon, set at start
    icon->setAlignment(Qt::AlignCenter);
    content->addWidget(icon);

    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setProperty("kitRole", QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    QFont f = title->font();
    // 1.6 times the inherited point size, so 10 pt becomes 16 pt, in bold.
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    title->setFont(f);
    content->addWidget(title);

    auto *subtitle = new QLabel(card);
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    subtitle->setProperty("kitRole", QStringLiteral("muted"));
    subtitle->setAlignment(Qt::AlignCenter);
    content->addWidget(subtitle);

    // The product name is a brand, the same in every language; other titles are catalogue texts.
    onLanguageChange(this, [title, subtitle, titleKey, subtitleKey] {
        // An empty titleKey selects the product name; any other key is looked up in the catalogue.
        title->setText(titleKey.isEmpty() ? host::Identity::productName : i18n::tr(titleKey));
        subtitle->setText(i18n::tr(subtitleKey));
    });

    body_ = new QVBoxLayout;
    body_->setSpacing(8);
    content->addLayout(body_);

    fieldError_ = new QLabel(card);
    fieldError_->setObjectName(QStringLiteral("fieldErrorLabel"));
    fieldError_->setWordWrap(true);
    fieldError_->setVisible(false);
    fieldError_->setAccessibleDescription(QStringLiteral("alert"));
    // Sets the first colour; changeEvent applies it again whenever the palette changes.
    restyle();
}

void AuthFrame::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Runs the base handler first, then picks up the new danger colour for the error line.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void AuthFrame::restyle()
{
    fieldError_->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeController::tokens().danger.name()));
}

// Empty text both hides the line and clears its accessible name, so no stale message stays
// announced.
void AuthFrame::setFieldError(const QString &text)
{
    fieldError_->setText(text);
    fieldError_->setVisible(!text.isEmpty());
    fieldError_->setAccessibleName(text);
}

QPushButton *AuthFrame::makeLink(const QString &objectName, const QString &textKey, QWidget *parent)
{
    // autoDefault off keeps the link from ever becoming the button that Enter presses; that stays
    // the form's submit button.
    auto *link = new QPushButton(parent);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setAutoDefault(false);
    // The theme's link colour, underlined; the focus shows as the usual outline.
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; background: transparent; "
                                       "color: palette(link); text-decoration: underline; }"));
    // The text callback is tied to the link itself, so it stops when the link is destroyed.
    onLanguageChange(link, [link, textKey] { link->setText(i18n::tr(textKey)); });
    return link;
}

TextField *AuthFrame::addField(const QString &labelKey, const QString &placeholderKey,
                               const QString &objectName, FieldRole role)
{
    // Only the Email role picks the Email kind; Text and Password both use the Text kind, and
    // Password also hides the echo and adds the toggle.
    auto *field = new TextField(
        labelKey, role == FieldRole::Email ? TextField::Kind::Email : TextField::Kind::Text, this);
    field->setObjectName(objectName);
    field->setPlaceholderKey(placeholderKey);
    if (role == FieldRole::Password) {
        field->setEchoMode(QLineEdit::Password);
        addPasswordToggle(field);
    }
    // A separate label shows above the field; as its buddy, the field gets the focus for the
    // label's mnemonic.
    auto *label = new QLabel(this);
    label->setBuddy(field);
    onLanguageChange(label, [label, labelKey] { label->setText(i18n::tr(labelKey)); });
    body_->addWidget(label);
    body_->addWidget(field);
    return field;
}

Button *AuthFrame::addSubmitButton(const QString &textKey, const QString &objectName)
{
    auto *button = new Button(textKey, Button::Variant::Primary, this);
    button->setObjectName(objectName);
    // Made the default button so Enter in the form presses it.
    button->setDefault(true);
    body_->addWidget(button);
    return button;
}

QPushButton *AuthFrame::addPromptRow(const QString &questionKey, const QString &linkKey,
                                     const QString &linkObjectName)
{
    // Stretches on both sides centre the question and link as one group.
    auto *row = new QHBoxLayout;
    auto *question = new QLabel(this);
    question->setProperty("kitRole", QStringLiteral("muted"));
    onLanguageChange(question, [question, questionKey] { question->setText(i18n::tr(questionKey)); });
    auto *link = makeLink(linkObjectName, linkKey, this);
    row->addStretch(1);
    row->addWidget(question);
    row->addWidget(link);
    row->addStretch(1);
    body_->addLayout(row);
    return link;
}

} // namespace menvo::ui
