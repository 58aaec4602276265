/*
 * Shows the training another professional shares for a patient, read-only. setView stores a
 * CrossTrainingView and render rebuilds the card from its kind. Loading shows a placeholder bar.
 * Unavailable, no professional and sharing disabled each show a title and a description. Visible
 * shows the professional's name and one box per routine with its status badge and day chips.
 * Routine boxes are deleted and rebuilt on every render, including on language change.
 */
#include "ui/screens/patient_detail/training_card.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Plain text keeps names from other people from being read as rich text; an empty role leaves the
// kitRole property unset.
QLabel *plainLabel(const QString &text, const QString &role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!role.isEmpty())
        label->setProperty("kitRole", role);
    return label;
}

} // namespace

TrainingCard::TrainingCard(QWidget *parent)
    : Card(QStringLiteral("crossVisibility.trainingTitle"), {}, parent)
{
    setObjectName(QStringLiteral("trainingCard"));
    auto *top = new QHBoxLayout;
    // Its text is set in render so it follows language changes.
    readOnly_ = new Badge({}, Badge::Variant::Neutral, this);
    readOnly_->setObjectName(QStringLiteral("trainingReadOnlyBadge"));
    top->addWidget(readOnly_);
    top->addStretch(1);
    contentLayout()->addLayout(top);
    placeholder_ = new PlaceholderBar(14, this);
    contentLayout()->addWidget(placeholder_);
    title_ = plainLabel({}, QStringLiteral("title"), this);
    title_->setObjectName(QStringLiteral("trainingStateTitle"));
    contentLayout()->addWidget(title_);
    description_ = plainLabel({}, QStringLiteral("muted"), this);
    description_->setObjectName(QStringLiteral("trainingStateDescription"));
    contentLayout()->addWidget(description_);
    routines_ = new QWidget(this);
    routineList_ = new QVBoxLayout(routines_);
    routineList_->setContentsMargins(0, 0, 0, 0);
    routineList_->setSpacing(10);
    contentLayout()->addWidget(routines_);
    onLanguageChange(this, [this] { render(); });
}

void TrainingCard::setView(const stores::CrossTrainingView &view)
{
    view_ = view;
    render();
}

void TrainingCard::render()
{
    using Kind = stores::CrossTrainingView::Kind;
    readOnly_->setText(i18n::tr(QStringLiteral("crossVisibility.readOnly")));
    // While loading the badge is hidden and the title and description stay empty, so both are
    // hidden too.
    const bool loading = view_.kind == Kind::Loading;
    placeholder_->setVisible(loading);
    readOnly_->setVisible(!loading);
    QString title, description;
    switch (view_.kind) {
    case Kind::Loading:
        break;
    case Kind::Unavailable:
        title = i18n::tr(QStringLiteral("crossVisibility.unavailable"));
        description = i18n::tr(QStringLiteral("crossVisibility.unavailableDesc"));
        break;
    case Kind::NoProfessional:
        title = i18n::tr(QStringLiteral("crossVisibility.noTrainer"));
        description = i18n::tr(QStringLiteral("crossVisibility.noTrainerDesc"));
        break;
    case Kind::SharingDisabled:
        title = i18n::tr(QStringLiteral("crossVisibility.sharingDisabled"));
        description = i18n::tr(QStringLiteral("crossVisibility.sharingDisabledDesc"));
        break;
    case Kind::Visible:
        title = i18n::tr(QStringLiteral("crossVisibility.trainer"));
        // An absent name leaves the description empty and therefore hidden.
        description = view_.professionalName.value_or(QString());
        break;
    }
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    description_->setText(description);
    description_->setVisible(!description.isEmpty());

    // Each taken item's widget and the item itself are deleted, so the old routine boxes, or the
    // "no routines" line, never pile up.
    while (QLayoutItem *item = routineList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Outside Visible the list stays empty and hidden.
    routines_->setVisible(view_.kind == Kind::Visible);
    if (view_.kind != Kind::Visible)
        return;
    // A Visible view with no routines shows a single muted line instead of boxes.
    if (view_.routines.isEmpty()) {
        routineList_->addWidget(plainLabel(i18n::tr(QStringLiteral("crossVisibility.noRoutines")),
                                           QStringLiteral("muted"), routines_));
        return;
    }
    // Lower-cased once for all chips; each chip joins the day's label, given its 1-based position,
    // a middle dot, the exercise count and this word.
    const QString exercises = i18n::tr(QStringLiteral("routine.exercises")).toLower();
    for (const stores::Routine &routine : view_.routines) {
        auto *box = new QWidget(routines_);
        box->setObjectName(QStringLiteral("trainingRoutine"));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *head = new QHBoxLayout;
        head->addWidget(plainLabel(routine.name, QStringLiteral("strong"), box), 1);
        head->addWidget(new Badge(
            i18n::tr(routine.isActive ? QStringLiteral("common.active") : QStringLiteral("common.inactive")),
            routine.isActive ? Badge::Variant::Success : Badge::Variant::Neutral, box));
        column->addLayout(head);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (int i = 0; i < routine.days.size(); ++i) {
            const stores::RoutineDay &day = routine.days.at(i);
            auto *chip = new Badge(stores::routineDayLabel(day, i + 1) + QStringLiteral(" · ")
                                       + QString::number(day.exerciseCount) + QLatin1Char(' ') + exercises,
                                   Badge::Variant::Neutral, box);
            // Day labels may come from other people too, so the chip is set to plain text.
            chip->setTextFormat(Qt::PlainText);
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
        routineList_->addWidget(box);
    }
}

QStringList TrainingCard::shownTexts() const
{
    QStringList texts;
    // Takes every QLabel descendant in findChildren order; isVisibleTo(this) counts a label as
    // shown even while the card itself is hidden.
    for (const QLabel *label : findChildren<QLabel *>())
        if (label->isVisibleTo(this) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

} // namespace menvo::ui
