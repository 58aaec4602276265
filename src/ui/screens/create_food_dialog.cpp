/*
 * Runs the create-food modal: a two-column grid with name, brand, serving size and unit, then six
 * numeric fields, each with its own error line, stored in numbers_ and errors_ by Field. Every
 * edit of a number reruns validate, which turns fieldError's verdict into the error text, the
 * field's invalid property and its accessible description. refreshButtons then enables Create only
 * for a non-blank name with no errors. submit parses the numbers, fills in defaults and sends them
 * to the food store; serial_, raised by each reset, lets a late reply see that its form is gone.
 * Closing resets the form, and openDialog resets it and fills in the name.
 */
#include "ui/screens/create_food_dialog.h"

#include "host/log.h"
#include "i18n/number_input.h"
#include "i18n/translator.h"
#include "stores/food_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// The serving size each reset puts back.
const QString kDefaultServingSize = QStringLiteral("100");

struct Range
{
    double min;
    double max;
};

// Calories accept 0 to 10000 and every other checked field 0 to 1000; serving size never gets
// here, because fieldError handles it first.
Range rangeOf(CreateFoodDialog::Field field)
{
    return field == CreateFoodDialog::Field::Calories ? Range { 0, 10000 } : Range { 0, 1000 };
}

// A label above its control, naming it for assistive technology too.
QLabel *fieldLabel(QWidget *buddy, const QString &key, bool grams, QWidget *parent)
{
    // With grams set, a key whose text is "Protein" shows "Protein (g)", rebuilt on each language
    // change.
    auto *label = new QLabel(parent);
    label->setBuddy(buddy);
    onLanguageChange(label, [label, key, grams] {
        const QString text = i18n::tr(key);
        label->setText(grams ? text + QStringLiteral(" (g)") : text);
    });
    return label;
}

QLabel *errorLine(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Plain text, so a message is shown as written and never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Hidden until validate gives it a message.
    label->hide();
    return label;
}

// Places a label, its control and the control's error line in one cell of the grid.
QWidget *cell(QWidget *parent, QLabel *label, QWidget *control, QLabel *error)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(label);
    column->addWidget(control);
    // Name, brand and unit pass no error line, so their cells hold just a label and a control.
    if (error)
        column->addWidget(error);
    // The stretch keeps label and control at the top when a neighbour in the same row is taller
    // because its error line shows.
    column->addStretch(1);
    return box;
}

} // namespace

CreateFoodDialog::CreateFoodDialog(Deps deps, QWidget *window)
    : ModalDialog(window, QStringLiteral("food.createFood"), Size::Medium), d_(deps)
{
    setObjectName(QStringLiteral("createFoodDialog"));
    auto *form = new QWidget(panel());
    grid_ = new QGridLayout(form);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(12);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);

    name_ = new TextField(QStringLiteral("food.name"), TextField::Kind::Text, form);
    name_->setObjectName(QStringLiteral("foodNameField"));
    name_->setPlaceholderKey(QStringLiteral("food.namePlaceholder"));
    // Name and brand span both columns; the number fields below take one column each.
    grid_->addWidget(cell(form, fieldLabel(name_, QStringLiteral("food.name"), false, form), name_, nullptr),
                     0, 0, 1, 2);
    brand_ = new TextField(QStringLiteral("food.brand"), TextField::Kind::Text, form);
    brand_->setObjectName(QStringLiteral("foodBrandField"));
    brand_->setPlaceholderKey(QStringLiteral("food.brandPlaceholder"));
    grid_->addWidget(
        cell(form, fieldLabel(brand_, QStringLiteral("food.brand"), false, form), brand_, nullptr), 1, 0, 1,
        2);

    // Serving size and unit share row 2, then the six nutrient fields fill rows 3 to 5 in pairs.
    addNumberField(Field::ServingSize, QStringLiteral("food.servingSize"), false, 2, 0);
    unit_ = new Select(QStringLiteral("food.servingUnit"), form);
    unit_->setObjectName(QStringLiteral("foodUnitChoice"));
    // The unit choice offers exactly the store's units, each shown through its label key.
    for (const stores::FoodUnit &unit : stores::foodUnits())
        unit_->addOption(unit.value, unit.labelKey);
    grid_->addWidget(
        cell(form, fieldLabel(unit_, QStringLiteral("food.servingUnit"), false, form), unit_, nullptr), 2, 1);
    addNumberField(Field::Calories, QStringLiteral("food.calories"), false, 3, 0);
    addNumberField(Field::Protein, QStringLiteral("food.protein"), true, 3, 1);
    addNumberField(Field::Carbs, QStringLiteral("food.carbs"), true, 4, 0);
    addNumberField(Field::Fat, QStringLiteral("food.fat"), true, 4, 1);
    addNumberField(Field::Fiber, QStringLiteral("food.fiber"), true, 5, 0);
    addNumberField(Field::Sugar, QStringLiteral("food.sugar"), true, 5, 1);
    contentLayout()->addWidget(form);

    cancel_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("createFoodCancelButton"));
    create_ = new Button(QStringLiteral("food.createFood"), Button::Variant::Primary, panel());
    create_->setObjectName(QStringLiteral("createFoodButton"));
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(create_);

    connect(cancel_, &QPushButton::clicked, this, &Overlay::close);
    connect(create_, &QPushButton::clicked, this, &CreateFoodDialog::submit);
    // The name has no error line; only whether it is blank matters, so it refreshes the buttons
    // and skips validate.
    connect(name_, &QLineEdit::textChanged, this, &CreateFoodDialog::refreshButtons);
    connect(name_, &QLineEdit::returnPressed, this, &CreateFoodDialog::submit);
    connect(brand_, &QLineEdit::returnPressed, this, &CreateFoodDialog::submit);
    // Any close, whether Cancel, dismissal or success, clears the form for the next opening.
    connect(this, &Overlay::closed, this, &CreateFoodDialog::resetForm);
    // The messages follow the language like every other text.
    onLanguageChange(this, [this] { validate(); });
    // Puts in the defaults and runs validate, so the buttons start out right.
    resetForm();
}

void CreateFoodDialog::addNumberField(Field field, const QString &labelKey, bool grams, int row, int column)
{
    QWidget *form = grid_->parentWidget();
    auto *input = new TextField(labelKey, TextField::Kind::Text, form);
    // Derives object names from the key: "food.servingSize" gives "foodServingSizeField", and
    // chopped(5) drops "Field" to give "foodServingSizeErrorLabel".
    const QString base = labelKey.section(QLatin1Char('.'), 1);
    input->setObjectName(QStringLiteral("food") + base.left(1).toUpper() + base.mid(1)
                         + QStringLiteral("Field"));
    input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    QLabel *error = errorLine(input->objectName().chopped(5) + QStringLiteral("ErrorLabel"), form);
    numbers_.insert(field, input);
    errors_.insert(field, error);
    grid_->addWidget(cell(form, fieldLabel(input, labelKey, grams, form), input, error), row, column);
    connect(input, &QLineEdit::textChanged, this, &CreateFoodDialog::validate);
    connect(input, &QLineEdit::returnPressed, this, &CreateFoodDialog::submit);
}

// Serving size has to be above zero, so "0" gives the above-zero message; the others must fall
// within their range, so calories of "12000" name 0 and 10000. Text that i18n::isBlankOrValid
// accepts with the check gets no message.
std::optional<QString> CreateFoodDialog::fieldError(Field field, const QString &text)
{
    if (field == Field::ServingSize) {
        if (i18n::isBlankOrValid(text, [](double v) { return v > 0; }))
            return std::nullopt;
        return i18n::tr(QStringLiteral("errors.numberAboveZero"));
    }
    const Range range = rangeOf(field);
    if (i18n::isBlankOrValid(text, [range](double v) { return v >= range.min && v <= range.max; }))
        return std::nullopt;
    return i18n::tr(QStringLiteral("errors.numberBetween"),
                    { { QStringLiteral("min"), range.min }, { QStringLiteral("max"), range.max } });
}

void CreateFoodDialog::validate()
{
    // The danger colour is read on every run, so a theme change shows at the next validation.
    const QColor danger = ThemeController::tokens().danger;
    for (auto it = numbers_.cbegin(); it != numbers_.cend(); ++it) {
        const std::optional<QString> message = fieldError(it.key(), it.value()->text());
        QLabel *label = errors_.value(it.key());
        label->setText(message.value_or(QString()));
        label->setVisible(message.has_value());
        label->setStyleSheet(QStringLiteral("color: %1;").arg(danger.name()));
        // The invalid property lets styling mark the field; the accessible description carries the
        // same message.
        it.value()->setProperty("invalid", message.has_value());
        it.value()->setAccessibleDescription(message.value_or(QString()));
    }
    // A message appearing or going changes the form's height; the panel follows it.
    if (isOpen()) {
        if (QLayout *layout = panel()->layout())
            layout->activate();
        panel()->setGeometry(panelGeometry());
    }
    refreshButtons();
}

// Works from the current texts rather than the labels, so it holds even when validate has not run
// since the last edit.
bool CreateFoodDialog::hasErrors() const
{
    for (auto it = numbers_.cbegin(); it != numbers_.cend(); ++it)
        if (fieldError(it.key(), it.value()->text()))
            return true;
    return false;
}

void CreateFoodDialog::refreshButtons()
{
    // While the food is being written the form can be neither sent again nor closed: closing
    // would reset it under a write that still lands.
    create_->setBusy(submitting_);
    // While submitting, Create is left to its busy state; it is enabled again only after
    // submitting_ clears.
    if (!submitting_)
        create_->setEnabled(!name_->text().trimmed().isEmpty() && !hasErrors());
    cancel_->setEnabled(!submitting_);
    setDismissible(!submitting_);
}

void CreateFoodDialog::submit()
{
    const QString name = name_->text().trimmed();
    // With no profile id there is nowhere to write, so the press does nothing.
    if (submitting_ || name.isEmpty() || hasErrors() || !d_.foods.profileId())
        return;
    // A field that gives no number takes the default below: serving size 100, calories and macros
    // 0, while fiber and sugar stay unset.
    const auto read = [this](Field field) { return i18n::parseNumberInput(numbers_.value(field)->text()); };
    stores::NewFood values;
    values.name = name;
    const QString brand = brand_->text().trimmed();
    if (!brand.isEmpty())
        values.brand = brand;
    values.servingSize = read(Field::ServingSize).value_or(100);
    const QString unit = unit_->currentValue();
    // An empty unit choice falls back to grams.
    values.servingUnit = unit.isEmpty() ? QStringLiteral("g") : unit;
    values.calories = read(Field::Calories).value_or(0);
    values.protein = read(Field::Protein).value_or(0);
    values.carbs = read(Field::Carbs).value_or(0);
    values.fat = read(Field::Fat).value_or(0);
    values.fiber = read(Field::Fiber);
    values.sugar = read(Field::Sugar);

    submitting_ = true;
    refreshButtons();
    // The serial captured here is compared when the reply comes, to tell whether the form was
    // reset in the meantime.
    const quint64 serial = serial_;
    runFor<QString>(
        this, d_.foods.addFood(values),
        [this, serial](QString id) {
            // Cleared even for a stale reply; resetForm has already cleared it for the new form
            // anyway.
            submitting_ = false;
            if (serial != serial_)
                return;
            // The success toast reuses the dialog's title text.
            d_.toasts.success(i18n::tr(QStringLiteral("food.createFood")));
            close(); // resets the form
            Q_EMIT created(id);
        },
        [this, serial](std::exception_ptr error) {
            // The failure is logged even when the form it came from is gone; only the toast and
            // the buttons are skipped then.
            submitting_ = false;
            log::error(log::foods(), QStringLiteral("Failed to create food:"), log::describe(error));
            if (serial != serial_)
                return;
            d_.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
            refreshButtons();
        });
}

void CreateFoodDialog::openDialog(const QString &name)
{
    // Resets first so the name filled in survives; setting it fires textChanged, which refreshes
    // the buttons.
    resetForm();
    name_->setText(name);
    open(name_);
}

void CreateFoodDialog::resetForm()
{
    ++serial_; // a create still in flight no longer touches the form
    submitting_ = false;
    name_->clear();
    brand_->clear();
    // Each reset puts the unit back to grams.
    unit_->setCurrentValue(QStringLiteral("g"));
    for (auto it = numbers_.cbegin(); it != numbers_.cend(); ++it)
        it.value()->setText(it.key() == Field::ServingSize ? kDefaultServingSize : QString());
    // Clears any shown messages and sets the buttons for the fresh form.
    validate();
}

} // namespace menvo::ui
