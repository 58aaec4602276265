/*
 * Provides form controls that keep their accessible names and texts translated through callbacks
 * registered with onLanguageChange. TextField overlays a small clear button at its right edge. The
 * button shows only while the field is hovered or focused, non-empty, enabled and editable, and
 * clicking it empties the field as if the user had typed. DateField and Select are labelled date
 * and combo boxes; Select remembers each option's text key so its items can be retranslated.
 * addPasswordToggle attaches an action that switches between hidden and plain echo.
 */
#include "ui/kit/fields.h"

#include "i18n/translator.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"

#include <QAction>
#include <QCalendarWidget>
#include <QEvent>
#include <QStyle>
#include <QToolButton>

namespace menvo::ui {

TextField::TextField(const QString &labelKey, Kind kind, QWidget *parent) : QLineEdit(parent), kind_(kind)
{
    clear_ = new QToolButton(this);
    clear_->setObjectName(QStringLiteral("clearTextButton"));
    clear_->setProperty("kitIconButton", true);
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setFocusPolicy(Qt::NoFocus); // clicking it must not take the focus out of the field
    clear_->setIcon(icon(QStringLiteral("x"), palette().color(QPalette::PlaceholderText), 14));
    clear_->hide();
    // Reserves room at the right so typed text does not run under the clear button that
    // resizeEvent places there.
    setTextMargins(0, 0, 24, 0);
    if (kind == Kind::Email)
        setInputMethodHints(Qt::ImhEmailCharactersOnly);
    else if (kind == Kind::Telephone)
        setInputMethodHints(Qt::ImhDialableCharactersOnly);
    connect(clear_, &QToolButton::clicked, this, &TextField::clearAsTyped);
    connect(this, &QLineEdit::textChanged, this, &TextField::updateClearButton);
    onLanguageChange(this, [this, labelKey] {
        setAccessibleName(i18n::tr(labelKey));
        const QString clearLabel = i18n::tr(QStringLiteral("common.clearField"));
        clear_->setAccessibleName(clearLabel);
        clear_->setToolTip(clearLabel);
        // Only a placeholder set through setPlaceholderKey is retranslated; text passed straight
        // to setPlaceholderText stays as given.
        if (!placeholderKey_.isEmpty())
            setPlaceholderText(i18n::tr(placeholderKey_));
    });
}

void TextField::setPlaceholderKey(const QString &key)
{
    placeholderKey_ = key;
    setPlaceholderText(i18n::tr(key));
}

void TextField::clearAsTyped()
{
    // clear() emits textChanged but not textEdited, so the explicit textEdited lets listeners that
    // react only to user edits see the clearing. Focusing first returns the cursor to the field.
    setFocus(Qt::OtherFocusReason);
    clear();
    Q_EMIT textEdited(QString());
    updateClearButton();
}

bool TextField::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Enter:
        hovered_ = true;
        updateClearButton();
        break;
    case QEvent::Leave:
        hovered_ = false;
        updateClearButton();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // Runs after the base class has updated hasFocus().
        QMetaObject::invokeMethod(this, &TextField::updateClearButton, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QLineEdit::event(e);
}

void TextField::changeEvent(QEvent *e)
{
    QLineEdit::changeEvent(e);
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::ReadOnlyChange)
        updateClearButton();
}

void TextField::resizeEvent(QResizeEvent *e)
{
    QLineEdit::resizeEvent(e);
    // The button is a square of height minus 8, inset 4 pixels from the top and right; a
    // 32-pixel-tall field gets 24×24 at x = width − 28, y = 4.
    const int side = height() - 8;
    clear_->setGeometry(width() - side - 4, 4, side, side);
}

void TextField::updateClearButton()
{
    // All four conditions must hold; a read-only or disabled field never shows the button, even
    // with text and focus.
    clear_->setVisible((hasFocus() || hovered_) && !text().isEmpty() && isEnabled() && !isReadOnly());
}

DateField::DateField(const QString &labelKey, QWidget *parent) : QDateEdit(parent)
{
    setCalendarPopup(true);
    // The fixed pattern shows dates the same way whatever the locale.
    setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    calendarWidget()->setObjectName(QStringLiteral("dateCalendarWidget"));
    onLanguageChange(this, [this, labelKey] { setAccessibleName(i18n::tr(labelKey)); });
}

Select::Select(const QString &labelKey, QWidget *parent) : QComboBox(parent)
{
    onLanguageChange(this, [this, labelKey] {
        setAccessibleName(i18n::tr(labelKey));
        // Items are retranslated by position, so index i of keys_ stands for combo item i.
        for (int i = 0; i < keys_.size(); ++i)
            setItemText(i, i18n::tr(keys_.at(i)));
    });
}

void Select::addOption(const QString &value, const QString &textKey)
{
    keys_.append(textKey);
    addItem(i18n::tr(textKey), value);
}

void Select::setCurrentValue(const QString &value)
{
    // findData answers -1 for an unknown value, which leaves the combo with no current item.
    setCurrentIndex(findData(value));
}

void addPasswordToggle(QLineEdit *field)
{
    auto *toggle = field->addAction(iconPixmap(QStringLiteral("eye"), field->palette().color(QPalette::Text),
                                               16, field->devicePixelRatioF()),
                                    QLineEdit::TrailingPosition);
    toggle->setObjectName(QStringLiteral("passwordToggleAction"));
    toggle->setCheckable(true);
    // Derives echo mode, label, tooltip and icon from the checked state; the action starts
    // unchecked, so the password starts hidden with the eye icon.
    auto refresh = [field, toggle] {
        const bool shown = toggle->isChecked();
        field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setText(
            i18n::tr(shown ? QStringLiteral("auth.hidePassword") : QStringLiteral("auth.showPassword")));
        toggle->setToolTip(toggle->text());
        toggle->setIcon(iconPixmap(shown ? QStringLiteral("eye-off") : QStringLiteral("eye"),
                                   field->palette().color(QPalette::Text), 16, field->devicePixelRatioF()));
    };
    // The same refresh runs when the action is toggled and when the language changes, so the label
    // follows both.
    QObject::connect(toggle, &QAction::toggled, field, refresh);
    onLanguageChange(field, refresh);
}

} // namespace menvo::ui
