/*
 * Builds the editable meal cards of the plan builder. MealCard and each ItemRow hold a reference
 * to the PlanWorkingCopy plus day, meal and item indexes, and they read their data through those
 * indexes on each access. Those indexes must therefore keep naming the same entries for as long as
 * the widgets live. Edits write straight into the working copy: the meal type from the card and
 * the quantity text from a row. Signals report these edits, while adding or removing items and
 * meals is only requested by signal. The free helpers map stored meal-type and weekday keys to
 * icons and translated labels.
 */
#include "ui/screens/meal_plan_builder/meal_card.h"

#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace menvo::ui {

QString mealTypeIcon(const QString &mealType)
{
    // Function-local static, built once on the first call and shared by every later call.
    static const QHash<QString, QString> icons {
        { QStringLiteral("breakfast"), QStringLiteral("coffee") },
        { QStringLiteral("morning_snack"), QStringLiteral("apple") },
        { QStringLiteral("afternoon_snack"), QStringLiteral("cookie") },
        { QStringLiteral("dinner"), QStringLiteral("drumstick") },
        { QStringLiteral("evening_snack"), QStringLiteral("moon") },
    };
    // Types missing from the table, lunch among them, get the crossed cutlery; if the icon set
    // lacks the chosen name, the plain cutlery icon is used instead.
    const QString name = icons.value(mealType, QStringLiteral("utensils-crossed"));
    return hasIcon(name) ? name : QStringLiteral("utensils");
}

QString mealTypeLabel(const QString &mealType)
{
    // Only keys listed by mealTypeKeys are translated, as "mealTypes." plus the key; any other
    // stored value is returned unchanged.
    return stores::mealTypeKeys().contains(mealType) ? i18n::tr(QStringLiteral("mealTypes.") + mealType)
                                                     : mealType;
}

QString dayLabel(const QString &dayName)
{
    // Same rule as mealTypeLabel, checked against weekdayKeys with the "days." prefix.
    return stores::weekdayKeys().contains(dayName) ? i18n::tr(QStringLiteral("days.") + dayName) : dayName;
}

ItemRow::ItemRow(stores::PlanWorkingCopy &copy, int day, int meal, int item, QWidget *parent)
    : QWidget(parent), copy_(copy), day_(day), meal_(meal), item_(item)
{
    setObjectName(QStringLiteral("itemRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    auto *line = new QHBoxLayout;
    line->setSpacing(10);
    // The food name and unit are set once here; only the quantity and the values follow edits.
    QLabel *name = plainLabel(QStringLiteral("itemFoodLabel"), this, {}, this->item().foodName);
    name->setWordWrap(false);
    line->addWidget(name, 1);
    quantity_ = new TextField(QStringLiteral("mealPlan.quantity"), TextField::Kind::Text, this);
    quantity_->setObjectName(QStringLiteral("quantityField"));
    quantity_->setFixedWidth(90);
    // setText does not emit textEdited, so filling the field neither writes back to the item nor
    // emits quantityEdited.
    quantity_->setText(this->item().quantity);
    line->addWidget(quantity_);
    line->addWidget(
        plainLabel(QStringLiteral("itemUnitLabel"), this, QStringLiteral("muted"), this->item().servingUnit));
    values_ = plainLabel(QStringLiteral("itemValuesLabel"), this, QStringLiteral("muted"));
    values_->setWordWrap(false);
    values_->setMinimumWidth(230);
    line->addWidget(values_);
    auto *remove = new IconButton(QStringLiteral("trash-2"), QStringLiteral("common.delete"), this);
    remove->setObjectName(QStringLiteral("deleteItemButton"));
    line->addWidget(remove);
    column->addLayout(line);
    error_ = plainLabel(QStringLiteral("itemQuantityErrorLabel"), this);
    error_->hide();
    column->addWidget(error_);

    // The quantity is stored exactly as typed, even when it is not a valid number, and
    // refreshValues then computes the scaled values from it through itemMacros.
    connect(quantity_, &QLineEdit::textEdited, this, [this](const QString &text) {
        this->item().quantity = text;
        refreshValues();
        // The row re-validates by itself only while the range message is visible, so a shown
        // message clears as soon as the quantity becomes valid; the first check must come from a
        // caller of showProblem.
        if (!error_->isHidden())
            showProblem(copy_.quantityProblem(this->item()));
        Q_EMIT quantityEdited();
    });
    connect(remove, &QToolButton::clicked, this, &ItemRow::removeRequested);
    onLanguageChange(values_, [this] { refreshValues(); });
}

stores::WorkingItem &ItemRow::item() const
{
    // Re-indexed on every call rather than cached, so it reflects the current working copy as long
    // as day_, meal_ and item_ stay in range.
    return copy_.days[day_].meals[meal_].items[item_];
}

QString ItemRow::itemId() const
{
    return item().id;
}

void ItemRow::refreshValues()
{
    const QString language = i18n::currentLanguage();
    const stores::Macros m = stores::PlanWorkingCopy::itemMacros(item());
    const auto g = [&](double v) { return i18n::formatFixed(v, 1, language); };
    values_->setText(i18n::formatFixed(m.calories, 0, language) + QStringLiteral(" kcal  P: ") + g(m.protein)
                     + QStringLiteral("g  C: ") + g(m.carbs) + QStringLiteral("g  F: ") + g(m.fat)
                     + QStringLiteral("g"));
}

// Three states: no value clears the mark, true gives the field a danger border without a message,
// and false marks it and shows the 0 to kMaxItemQuantity range message.
void ItemRow::showProblem(std::optional<bool> problem)
{
    quantity_->setProperty("invalid", problem.has_value());
    quantity_->setStyleSheet(
        problem ? QStringLiteral("border-color: %1;").arg(ThemeController::tokens().danger.name())
                : QString());
    error_->setVisible(problem && !*problem);
    if (problem && !*problem)
        error_->setText(
            i18n::tr(QStringLiteral("errors.numberBetween"),
                     { { QStringLiteral("min"), 0 }, { QStringLiteral("max"), stores::kMaxItemQuantity } }));
    // The message doubles as the field's accessible description, so assistive technology reads it
    // with the field.
    quantity_->setAccessibleDescription(problem && !*problem ? error_->text() : QString());
}

MealCard::MealCard(stores::PlanWorkingCopy &copy, int day, int meal, bool expanded, QWidget *parent)
    : QFrame(parent), copy_(copy), day_(day), meal_(meal), expanded_(expanded)
{
    setObjectName(QStringLiteral("mealCard"));
    setProperty("kitCard", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("mealToggle"));
    toggle_->setProperty("kitSectionToggle", true);
    toggle_->setCheckable(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFocusPolicy(Qt::StrongFocus);
    header->addWidget(toggle_);
    typeIcon_ = new QLabel(this);
    typeIcon_->setObjectName(QStringLiteral("mealTypeIconLabel"));
    header->addWidget(typeIcon_);
    count_ = plainLabel(QStringLiteral("mealItemCountLabel"), this, QStringLiteral("muted"));
    count_->setWordWrap(false);
    header->addWidget(count_);
    header->addStretch(1);
    auto *add = new Button(QStringLiteral("mealPlan.addItem"), Button::Variant::Secondary, this);
    add->setObjectName(QStringLiteral("addItemButton"));
    header->addWidget(add);
    auto *remove = new IconButton(QStringLiteral("trash-2"), QStringLiteral("mealPlan.deleteMeal"), this);
    remove->setObjectName(QStringLiteral("deleteMealButton"));
    header->addWidget(remove);
    column->addLayout(header);

    body_ = new QWidget(this);
    auto *bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(4, 0, 0, 4);
    bodyColumn->setSpacing(4);
    auto *typeLine = new QHBoxLayout;
    QLabel *typeLabel = plainLabel(QStringLiteral("mealTypeLabel"), body_, QStringLiteral("muted"));
    typeLabel->setWordWrap(false);
    type_ = new Select(QStringLiteral("mealPlan.mealType"), body_);
    type_->setObjectName(QStringLiteral("mealTypeSelect"));
    // Options follow the order of mealTypeKeys, each labeled by its "mealTypes." translation key.
    for (const QString &key : stores::mealTypeKeys())
        type_->addOption(key, QStringLiteral("mealTypes.") + key);
    typeLabel->setBuddy(type_);
    typeLine->addWidget(typeLabel);
    typeLine->addWidget(type_);
    typeLine->addStretch(1);
    bodyColumn->addLayout(typeLine);
    const stores::WorkingMeal &m = copy_.days[day_].meals[meal_];
    // Set before currentIndexChanged is connected below, so the initial value neither writes back
    // to the copy nor emits typeChanged.
    type_->setCurrentValue(m.mealType);
    // The hint is built only for a meal that has no items at construction; nothing in the card
    // adds or removes rows later.
    if (m.items.isEmpty()) {
        QLabel *hint = plainLabel(QStringLiteral("mealEmptyHint"), body_, QStringLiteral("muted"));
        onLanguageChange(hint, [hint] { hint->setText(i18n::tr(QStringLiteral("mealPlan.addItem"))); });
        bodyColumn->addWidget(hint);
    }
    for (int i = 0; i < m.items.size(); ++i) {
        auto *row = new ItemRow(copy_, day_, meal_, i, body_);
        rows_ << row;
        bodyColumn->addWidget(row);
        connect(row, &ItemRow::quantityEdited, this, &MealCard::quantityEdited);
        // The index is captured when the card is built, so removeItemRequested reports the item's
        // position at that time.
        connect(row, &ItemRow::removeRequested, this, [this, i] { Q_EMIT removeItemRequested(i); });
    }
    column->addWidget(body_);
    onLanguageChange(typeLabel,
                     [typeLabel] { typeLabel->setText(i18n::tr(QStringLiteral("mealPlan.mealType"))); });

    // toggled drives setExpanded, and refreshHeader blocks the toggle's signals while syncing its
    // checked state, so the two never loop.
    connect(toggle_, &QToolButton::toggled, this, &MealCard::setExpanded);
    connect(add, &QPushButton::clicked, this, &MealCard::addItemRequested);
    connect(remove, &QToolButton::clicked, this, &MealCard::removeRequested);
    connect(type_, &QComboBox::currentIndexChanged, this, [this] {
        // The type is written to the working copy before the header refresh, because refreshHeader
        // reads it from there.
        copy_.days[day_].meals[meal_].mealType = type_->currentValue();
        refreshHeader();
        Q_EMIT typeChanged();
    });
    onLanguageChange(this, [this] { refreshHeader(); });
    refreshHeader();
}

void MealCard::setExpanded(bool expanded)
{
    // The header is always refreshed, but expandedChanged fires only on a real change, not when
    // the current state is set again.
    const bool changed = expanded != expanded_;
    expanded_ = expanded;
    refreshHeader();
    if (changed)
        Q_EMIT expandedChanged(expanded);
}

void MealCard::refreshHeader()
{
    const stores::WorkingMeal &m = copy_.days[day_].meals[meal_];
    toggle_->setText(mealTypeLabel(m.mealType));
    // Icons are tinted with the palette's window text color as it is at each refresh.
    const QColor ink = palette().color(QPalette::WindowText);
    typeIcon_->setPixmap(iconPixmap(mealTypeIcon(m.mealType), ink, 16, devicePixelRatioF()));
    toggle_->setIcon(
        icon(expanded_ ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), ink, 16));
    {
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(expanded_);
    }
    // The count is retranslated with the current number of items on each refresh, including
    // language changes.
    count_->setText(
        i18n::tr(QStringLiteral("count.foodItems"), { { QStringLiteral("count"), m.items.size() } }));
    // Collapsing only hides the body; the rows and their data stay in place.
    body_->setVisible(expanded_);
}

} // namespace menvo::ui
