#pragma once

#include "stores/food_store.h"
#include "ui/kit/sortable_table.h"

#include <QAbstractTableModel>

namespace menvo::ui {

// The food library's rows: name (localized, with the brand and, when it differs, the base name),
// serving, calories, protein, carbs, fat and the kind badge. Display texts in Qt::DisplayRole,
// sort values in TableSortProxy::kSortRole; catalogue foods sort before custom ones.
class FoodsTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Name,
        Serving,
        Calories,
        Protein,
        Carbs,
        Fat,
        Kind,
        ColumnCount
    };
    enum Role
    {
        BrandRole = Qt::UserRole + 10,
        BaseNameRole, // the base name when the localized one differs, else empty
    };

    explicit FoodsTableModel(QObject *parent = nullptr);

    void setFoods(QList<stores::Food> foods);
    const stores::Food &food(int row) const { return foods_.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // A number as the table shows it in the interface language ("12.5", "12,5").
    static QString formatNumber(double value);

private:
    QList<stores::Food> foods_;
};

// Paints the name cell: the name, the brand in small muted text after it, and the base name on a
// second muted line when it differs. Everything is drawn as plain text.
class FoodNameDelegate : public CellDelegate
{
    Q_OBJECT
public:
    using CellDelegate::CellDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace menvo::ui
