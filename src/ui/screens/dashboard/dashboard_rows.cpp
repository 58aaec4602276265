/*
 * Builds the widgets the start page fills: text cut to fit, figure cards and clickable list rows.
 * ElidedLabel keeps the whole text and cuts the shown copy again at each resize. Its size hints
 * let layouts shrink it down to one letter. FigureCard routes each setter through one refresh, so
 * the value, the hint and their placeholder bars always match loading_. LinkRow turns a left click
 * outside its buttons, or Return, Enter or Space, into activated(). ShortListRow and AttentionRow
 * add their widgets to LinkRow's layout. AttentionRow rebuilds every text, icon and button state
 * in refreshTexts whenever its data, the language or the palette changes.
 */
#include "ui/screens/dashboard/dashboard_rows.h"

#include "i18n/translator.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace menvo::ui {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Plain text, so a name containing tag-like characters is shown as typed and not read as rich
    // text.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    full_ = text;
    setToolTip(text);
    // The tooltip and accessible name carry the whole text, because the shown text may end in "…".
    setAccessibleName(text);
    refresh();
    // Both size hints depend on full_, so the layout has to ask for them again.
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    // Asks for the whole text's width, so the text is only cut when the layout cannot give it that
    // much room.
    return { fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height() };
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The minimum is one wide letter plus the ellipsis, so a narrow row still shows something
    // rather than nothing.
    return { fontMetrics().horizontalAdvance(QStringLiteral("M…")), QLabel::minimumSizeHint().height() };
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The cut is redone after the base handler, when width() already holds the new size.
    refresh();
}

void ElidedLabel::refresh()
{
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
}

FigureCard::FigureCard(const QString &labelKey, QWidget *parent) : QFrame(parent), labelKey_(labelKey)
{
    setProperty("kitCard", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(6);
    label_ = new QLabel(this);
    label_->setProperty("kitRole", QStringLiteral("muted"));
    column->addWidget(label_);
    auto *figure = new QHBoxLayout;
    figure->setSpacing(10);
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("figureValue"));
    value_->setProperty("kitRole", QStringLiteral("heading"));
    figure->addWidget(value_);
    valueGhost_ = new PlaceholderBar(26, this);
    valueGhost_->setMaximumWidth(72);
    figure->addWidget(valueGhost_);
    chip_ = new Badge({}, Badge::Variant::Neutral, this);
    chip_->setObjectName(QStringLiteral("figureChip"));
    chip_->hide();
    figure->addWidget(chip_, 0, Qt::AlignVCenter);
    figure->addStretch(1);
    column->addLayout(figure);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("figureHint"));
    hint_->setProperty("kitRole", QStringLiteral("muted"));
    column->addWidget(hint_);
    hintGhost_ = new PlaceholderBar(12, this);
    hintGhost_->setMaximumWidth(120);
    hintGhost_->hide();
    column->addWidget(hintGhost_);
    column->addStretch(1);
    // The label text is translated from its key on every refresh, so a language change only has to
    // call refresh.
    onLanguageChange(this, [this] { refresh(); });
}

void FigureCard::setLoading(bool loading)
{
    loading_ = loading;
    refresh();
}

void FigureCard::setValue(const QString &value)
{
    value_->setText(value);
    refresh();
}

void FigureCard::setHint(const QString &hint)
{
    hint_->setText(hint);
    refresh();
}

void FigureCard::refresh()
{
    label_->setText(i18n::tr(labelKey_));
    value_->setVisible(!loading_);
    valueGhost_->setVisible(loading_);
    // The hint line and its placeholder only appear when a hint text is set, so a card without a
    // hint shows no empty ghost line while it loads.
    hint_->setVisible(!loading_ && !hint_->text().isEmpty());
    hintGhost_->setVisible(loading_ && !hint_->text().isEmpty());
    // The chip is only hidden here, never shown; whoever owns the card decides when to show it
    // again after loading.
    if (loading_)
        chip_->hide();
    // Read as one sentence: "Total Patients 12".
    setAccessibleName(loading_ ? label_->text() : label_->text() + QLatin1Char(' ') + value_->text());
}

LinkRow::LinkRow(QWidget *parent) : QFrame(parent)
{
    setProperty("kitListRow", true);
    // StrongFocus lets the row take focus by Tab and by click, so keyPressEvent receives Return,
    // Enter and Space.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 6, 8, 6);
    layout_->setSpacing(12);
}

void LinkRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A click on a button of the row is the button's, also when the button is disabled (Qt hands
    // a disabled widget's clicks to its parent).
    const QPoint at = event->position().toPoint();
    // The release must still fall inside the row, so a press dragged off the row and released does
    // not activate it.
    if (event->button() == Qt::LeftButton && rect().contains(at)
        && !qobject_cast<QAbstractButton *>(childAt(at)))
        Q_EMIT activated();
    QFrame::mouseReleaseEvent(event);
}

void LinkRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT activated();
        // Returning without calling the base class consumes the key, so it does not also reach
        // parent widgets.
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

ShortListRow::ShortListRow(bool withAvatar, QWidget *parent) : LinkRow(parent)
{
    if (withAvatar) {
        avatar_ = new Avatar(32, this);
        // The avatar is added first so it sits at the left; without it avatar_ stays null, and
        // setPerson checks for that.
        rowLayout()->addWidget(avatar_);
    }
    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("shortRowTitle"));
    text->addWidget(title_);
    subtitle_ = new ElidedLabel(this);
    subtitle_->setObjectName(QStringLiteral("shortRowSubtitle"));
    subtitle_->setProperty("kitRole", QStringLiteral("muted"));
    text->addWidget(subtitle_);
    // Stretch 1 gives the text column all spare width, which pushes the badge to the right edge.
    rowLayout()->addLayout(text, 1);
    badge_ = new Badge({}, Badge::Variant::Neutral, this);
    badge_->hide();
    rowLayout()->addWidget(badge_);
}

void ShortListRow::setPerson(const QString &fullName, const QString &email)
{
    // The name is trimmed, so a name of only spaces counts as empty: the e-mail then becomes the
    // title and the subtitle is hidden so it is not repeated.
    const QString name = fullName.trimmed();
    if (avatar_)
        avatar_->setPerson(name, email);
    title_->setFullText(name.isEmpty() ? email : name);
    subtitle_->setFullText(email);
    subtitle_->setVisible(!email.isEmpty() && !name.isEmpty());
    setAccessibleName(title_->fullText());
}

void ShortListRow::setPlan(const QString &name, const QString &badgeText, int badgeVariant)
{
    title_->setFullText(name);
    subtitle_->hide();
    badge_->setText(badgeText);
    // The variant arrives as an int and is cast back to Badge::Variant, so callers pass
    // int(Badge::Variant::…).
    badge_->setVariant(Badge::Variant(badgeVariant));
    badge_->show();
    setAccessibleName(name + QStringLiteral(", ") + badgeText);
}

AttentionRow::AttentionRow(QWidget *parent) : LinkRow(parent)
{
    setObjectName(QStringLiteral("attentionRow"));
    avatar_ = new Avatar(36, this);
    rowLayout()->addWidget(avatar_);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    name_ = new ElidedLabel(this);
    name_->setObjectName(QStringLiteral("attentionName"));
    name_->setProperty("kitRole", QStringLiteral("title"));
    text->addWidget(name_);
    auto *why = new QHBoxLayout;
    why->setSpacing(6);
    warning_ = new QLabel(this);
    why->addWidget(warning_, 0, Qt::AlignTop);
    reasons_ = new QLabel(this);
    reasons_->setObjectName(QStringLiteral("attentionReasons"));
    reasons_->setTextFormat(Qt::PlainText);
    // Reasons wrap onto more lines instead of being cut, so every reason stays readable.
    reasons_->setWordWrap(true);
    reasons_->setProperty("kitRole", QStringLiteral("muted"));
    why->addWidget(reasons_, 1);
    text->addLayout(why);
    rowLayout()->addLayout(text, 1);
    // "Create plan" left of the reminder, which keeps its place when hidden: the reminders of all
    // rows line up in one column at the right.
    createPlan_ = new Button(QStringLiteral("triage.createPlan"), Button::Variant::Secondary, this);
    createPlan_->setObjectName(QStringLiteral("createPlanButton"));
    rowLayout()->addWidget(createPlan_);
    remind_ = new Button(QStringLiteral("triage.remind"), Button::Variant::Secondary, this);
    remind_->setObjectName(QStringLiteral("remindButton"));
    QSizePolicy keepPlace = remind_->sizePolicy();
    // With retainSizeWhenHidden, a row without a reminder keeps an empty slot, so "Create plan"
    // does not shift right.
    keepPlace.setRetainSizeWhenHidden(true);
    remind_->setSizePolicy(keepPlace);
    rowLayout()->addWidget(remind_);
    // Both buttons only forward their clicks as signals; the screen decides what each one does.
    connect(remind_, &QPushButton::clicked, this, &AttentionRow::remindRequested);
    connect(createPlan_, &QPushButton::clicked, this, &AttentionRow::createPlanRequested);
    onLanguageChange(this, [this] { refreshTexts(); });
}

void AttentionRow::setRow(const stores::TriageRow &row)
{
    row_ = row;
    // The reminder reason is worked out once per row here; refreshTexts uses it only to show or
    // hide the reminder button.
    reason_ = stores::reminderReason(row.reasons);
    refreshTexts();
}

void AttentionRow::setReminder(const stores::ReminderButton &button)
{
    reminder_ = button;
    refreshTexts();
}

void AttentionRow::changeEvent(QEvent *event)
{
    LinkRow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) // the theme changed: the sign takes its colour
        refreshTexts();
}

QString AttentionRow::reasonsText() const
{
    QStringList texts;
    for (const stores::TriageReason &reason : row_.reasons)
        texts << stores::reasonText(reason);
    // For example, two reasons read "first · second".
    return texts.join(QStringLiteral(" · "));
}

void AttentionRow::refreshTexts()
{
    avatar_->setPerson(row_.name);
    name_->setFullText(row_.name);
    const QString reasons = reasonsText();
    reasons_->setText(reasons);
    // The icon is drawn at 14 px in the current warning colour and at the screen's pixel ratio,
    // which is why a palette change calls refreshTexts.
    warning_->setPixmap(iconPixmap(QStringLiteral("triangle-alert"), ThemeController::tokens().warning, 14,
                                   devicePixelRatioF()));
    setAccessibleName(
        i18n::tr(QStringLiteral("triage.rowLabel"),
                 { { QStringLiteral("name"), row_.name }, { QStringLiteral("reasons"), reasons } }));

    remind_->setVisible(reason_.has_value());
    // Once reminded, the button shows the hours from the reminder state and drops its bell icon;
    // otherwise it reads "remind" with the bell.
    if (reminder_.reminded) {
        remind_->setTextKey(QStringLiteral("triage.reminded"),
                            { { QStringLiteral("hours"), reminder_.hours } });
        remind_->setIconName({});
    } else {
        remind_->setTextKey(QStringLiteral("triage.remind"));
        remind_->setIconName(QStringLiteral("bell"));
    }
    remind_->setEnabled(reminder_.enabled);
    // When not offline, an empty string clears any earlier offline tooltip and description.
    const QString offline = reminder_.offline ? i18n::tr(QStringLiteral("triage.remindOffline")) : QString();
    remind_->setToolTip(offline);
    remind_->setAccessibleDescription(offline);
    // "Create plan" appears only when at least one of the row's reasons is of kind NoPlan.
    createPlan_->setVisible(std::any_of(row_.reasons.cbegin(), row_.reasons.cend(),
                                        [](const auto &r) { return r.kind == stores::ReasonKind::NoPlan; }));
}

} // namespace menvo::ui
