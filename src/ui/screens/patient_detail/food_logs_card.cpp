/*
 * Builds the food logs card: a date field with an export button, a muted "no logs" label and a
 * sortable table over a model the card owns. The page pushes the shown day through setDate and the
 * day's logs through setLogs. render rebuilds every row from the stored logs, or shows
 * placeholders while the logs are absent. Only a date the user confirms or picks goes back out, as
 * dateChosen; the export press is forwarded as exportRequested. A language change re-renders,
 * because every label and unit text is built in render.
 */
#include "ui/screens/patient_detail/food_logs_card.h"

#include "i18n/translator.h"
#include "stores/plan_working_copy.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/sortable_table.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

namespace menvo::ui {

namespace {

// Column positions in table order; they follow the seven column specs given to SortableTable in
// the constructor.
enum Column
{
    MealType,
    Name,
    Quantity,
    Calories,
    Protein,
    Carbs,
    Fat
};

// Rounds to one decimal, then prints with up to 15 significant digits so the rounded value shows
// without padding zeros: 12.34 becomes "12.3" and 40.0 becomes "40".
QString number(double value)
{
    return QString::number(std::round(value * 10) / 10, 'g', 15);
}

// The sort value is stored apart from the text under the table's sort role, so numeric columns
// sort by number rather than by strings like "250 kcal". An empty QVariant is the sort value for a
// missing number. Cells are read-only.
QStandardItem *cell(const QString &text, const QVariant &sortValue)
{
    auto *item = new QStandardItem(text);
    item->setData(sortValue, TableSortProxy::kSortRole);
    item->setEditable(false);
    return item;
}

} // namespace

// Only known keys are translated under "mealTypes."; any other value, including an empty one, is
// shown as stored.
QString FoodLogsCard::mealTypeLabel(const QString &mealType)
{
    return stores::mealTypeKeys().contains(mealType) ? i18n::tr(QStringLiteral("mealTypes.") + mealType)
                                                     : mealType;
}

FoodLogsCard::FoodLogsCard(QWidget *parent) : Card(QStringLiteral("quillane.foodLogs"), {}, parent)
{
    setObjectName(QStringLiteral("foodLogsCard"));
    auto *row = new QHBoxLayout;
    date_ = new DateField(QStringLiteral("quillane.foodLogs"), this);
    date_->setObjectName(QStringLiteral("foodLogsDateField"));
    row->addWidget(date_);
    row->addStretch(1);
    export_ = new Button(QStringLiteral("quillane.exportCSV"), Button::Variant::Secondary, this);
    export_->setObjectName(QStringLiteral("exportCsvButton"));
    row->addWidget(export_);
    contentLayout()->addLayout(row);
    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("foodLogsEmptyLabel"));
    empty_->setProperty("kitRole", QStringLiteral("muted"));
    contentLayout()->addWidget(empty_);
    table_ = new SortableTable(QStringLiteral("quillane.foodLogs"),
                               { { QStringLiteral("mealPlan.mealType") },
                                 { QStringLiteral("food.name"), true, false, 160 },
                                 { QStringLiteral("mealPlan.quantity"), true, true },
                                 { QStringLiteral("macros.calories"), true, true },
                                 { QStringLiteral("macros.protein"), true, true, 0, 3 },
                                 { QStringLiteral("macros.carbs"), true, true, 0, 2 },
                                 { QStringLiteral("macros.fat"), true, true, 0, 1 } },
                               this);
    table_->setObjectName(QStringLiteral("foodLogsTable"));
    // The table shows the card's own member model, so the model lives exactly as long as the card.
    table_->setSourceModel(&model_);
    table_->setFitToWidth(true);
    contentLayout()->addWidget(table_);

    // A day typed and confirmed, or picked in the calendar: only the user's choice reloads.
    const auto chosen = [this] { Q_EMIT dateChosen(date_->date()); };
    connect(date_, &QDateEdit::editingFinished, this, chosen);
    connect(date_->calendarWidget(), &QCalendarWidget::clicked, this, chosen);
    connect(date_->calendarWidget(), &QCalendarWidget::activated, this, chosen);
    connect(export_, &QPushButton::clicked, this, &FoodLogsCard::exportRequested);
    // Every text is set in render, so re-rendering is all a language change needs.
    onLanguageChange(this, [this] { render(); });
    // logs_ is still empty here, so the first render shows the loading state.
    render();
}

void FoodLogsCard::setDate(const QDate &date, const QDate &latest)
{
    // The maximum is raised before the date is set, so a new day past the old maximum is not
    // clamped to it.
    date_->setMaximumDate(latest);
    // A day being typed is left alone until the user confirms it.
    if (!date_->hasFocus())
        date_->setDate(date);
}

void FoodLogsCard::setLogs(const std::optional<QList<stores::DailyLog>> &logs)
{
    // The page passes its state at every change of any store: the rows, their order and the focus
    // in the table stay as they are unless the logs changed.
    if (logs == logs_)
        return;
    logs_ = logs;
    render();
}

void FoodLogsCard::render()
{
    // Three states: no value means loading (table placeholders, export visible but disabled); an
    // empty list shows only the empty label; otherwise the table has one row per log.
    const bool loading = !logs_.has_value();
    const bool none = !loading && logs_->isEmpty();
    export_->setVisible(!none);
    export_->setEnabled(!loading);
    empty_->setVisible(none);
    empty_->setText(i18n::tr(QStringLiteral("quillane.noFoodLogs")));
    table_->setVisible(!none);
    table_->setLoading(loading);
    // Rows are rebuilt from scratch each render; setLogs skips this when the logs did not change.
    model_.removeRows(0, model_.rowCount());
    // While loading, the table is sized for five placeholder rows.
    table_->setHeightForRows(loading ? 5 : int(logs_->size()));
    if (loading)
        return;
    const QString language = i18n::currentLanguage();
    const QString grams = i18n::tr(QStringLiteral("macros.grams"));
    const QString kcal = QStringLiteral(" ") + i18n::tr(QStringLiteral("macros.kcal"));
    for (const stores::DailyLog &log : *logs_) {
        // A missing meal type becomes an empty string, which mealTypeLabel returns unchanged.
        const QString type = log.log.mealType.value_or(QString());
        QString name = stores::foodName(log, language);
        if (name.isEmpty())
            name = i18n::tr(QStringLiteral("food.unknownFood"));
        // A present value gets its text from number() plus the unit: the kcal text carries a
        // leading space, the grams text is appended as translated. A missing value shows "-" with
        // no sort value.
        const auto nutrient = [&](const std::optional<double> &value, const QString &unit) {
            return value ? cell(number(*value) + unit, *value) : cell(QStringLiteral("-"), QVariant());
        };
        // Quantity sorts by the raw quantity, while its text comes from quantityText.
        QList<QStandardItem *> items {
            cell(mealTypeLabel(type), mealTypeLabel(type)),
            cell(name, name),
            cell(stores::quantityText(log), log.log.quantity ? QVariant(*log.log.quantity) : QVariant()),
            nutrient(log.log.calories, kcal),
            nutrient(log.log.protein, grams),
            nutrient(log.log.carbs, grams),
            nutrient(log.log.fat, grams),
        };
        model_.appendRow(items);
    }
}

} // namespace menvo::ui
