#pragma once

#include "stores/intake_store.h"
#include "ui/kit/widgets.h"

#include <QDate>
#include <QList>
#include <QStandardItemModel>

namespace menvo::ui {

class DateField;
class SortableTable;

// "Food Logs": the chosen day, its logs in a sortable table and "Export CSV" when there are any.
// The card shows placeholders until the page hands it the logs of the day it shows.
class FoodLogsCard : public Card
{
    Q_OBJECT
public:
    explicit FoodLogsCard(QWidget *parent = nullptr);

    void setDate(const QDate &date, const QDate &latest);
    // Nothing: the day's logs are still loading.
    void setLogs(const std::optional<QList<stores::DailyLog>> &logs);
    DateField *dateField() const { return date_; }
    Button *exportButton() const { return export_; }
    SortableTable *table() const { return table_; }
    QStandardItemModel *model() { return &model_; }

    // The meal type's label, or the stored value when it is none of the six.
    static QString mealTypeLabel(const QString &mealType);

Q_SIGNALS:
    // The user picked another day.
    void dateChosen(const QDate &date);
    void exportRequested();

private:
    void render();

    DateField *date_;
    Button *export_;
    QLabel *empty_;
    SortableTable *table_;
    QStandardItemModel model_;
    std::optional<QList<stores::DailyLog>> logs_;
};

} // namespace menvo::ui
