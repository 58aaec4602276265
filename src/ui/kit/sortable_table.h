#pragma once

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>
#include <optional>

class QStackedLayout;

namespace menvo::ui {

// Row order of a sortable table: empty values (absent, or not a number where numbers are
// compared) after all others in both directions; two numbers numerically; anything else as text
// through an ICU collator for the interface language that ignores case and accents and compares
// runs of digits as numbers. Ties keep the data's order.
class TableSortProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    static constexpr int kSortRole = Qt::UserRole + 1;

    explicit TableSortProxy(QObject *parent = nullptr);
    void sortBy(int column, Qt::SortOrder order); // column -1: the data's own order
    // Negative, zero or positive like strcmp, for two non-empty sort values.
    static int compareValues(const QVariant &a, const QVariant &b);
    static bool isEmptyValue(const QVariant &value);

    void setHeaders(const QStringList &headers);
    // Columns left out of the view for want of room: every cell's tooltip and the first column's
    // accessible text carry their "Header: value" lines, so nothing of the row is lost.
    void setFoldedColumns(const QList<int> &columns);
    QList<int> foldedColumns() const { return folded_; }
    // Columns of numbers: their cells and headers align right, so digits line up.
    void setNumericColumns(const QList<int> &columns) { numeric_ = columns; }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    bool descending_ = false;
    QStringList headers_;
    QList<int> numeric_;
    QList<int> folded_;
};

// A table whose sortable columns cycle ascending → descending → unsorted by a click on the
// header or Enter/Space on it (Left/Right move between headers). While loading it shows five
// placeholder rows; without rows, the screen's empty message across all columns. Rows can be
// activated by a click or by Enter/Space.
class SortableTable : public QWidget
{
    Q_OBJECT
public:
    struct Column
    {
        QString titleKey;
        bool sortable = true;
        bool numeric = false; // right-aligned, header included
        // Fitting to the width (setFitToWidth): a column with a minimum width gives room down to
        // it, its text elided; columns with a fold order leave the view, lowest order first, when
        // the table is still too wide. Zero means neither.
        int minimumWidth = 0;
        int foldOrder = 0;
    };

    SortableTable(const QString &labelKey, QList<Column> columns, QWidget *parent = nullptr);

    // The source model: display text in Qt::DisplayRole, the sort value in TableSortProxy::kSortRole
    // (a cell without one is an empty value and sorts last).
    void setSourceModel(QAbstractItemModel *model);
    void setLoading(bool loading);
    void setEmptyMessageKey(const QString &key);
    void setRowsActivatable(bool activatable) { activatable_ = activatable; }
    // Sizes the columns to the view's width instead of scrolling sideways: each column takes its
    // contents' width; when they do not fit, shrinkable columns give way, then columns fold away.
    void setFitToWidth(bool fit);
    // Makes the table exactly as tall as its heading and `rows` rows (at least one), for short
    // lists inside a scrolling page: no inner scrolling, no empty space below the last row.
    void setHeightForRows(int rows);

    // Activates a header as a click or Enter/Space would.
    void activateHeader(int column);
    std::optional<int> sortColumn() const;
    Qt::SortOrder sortOrder() const { return order_; }

    QTableView *view() const { return view_; }
    TableSortProxy *proxy() const { return proxy_; }
    int sourceRowAt(int visualRow) const;
    bool isShowingPlaceholders() const;
    bool isShowingEmptyMessage() const;

Q_SIGNALS:
    void rowActivated(int sourceRow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshState();
    void retranslate();
    void fitColumns();

    QList<Column> columns_;
    QTableView *view_;
    TableSortProxy *proxy_;
    QStandardItemModel stateModel_;
    QString emptyKey_;
    bool loading_ = false;
    bool activatable_ = false;
    bool fitToWidth_ = false;
    bool fitting_ = false;
    int sortColumn_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    int headerFocus_ = 0;
};

// The base of delegates that draw a cell's content themselves: paintCellBackground draws the
// cell's background, selection and focus as the style does, without the text.
class CellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void paintCellBackground(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const;
};

// A cell drawn as a rounded badge holding its display text (elided to the column). The model gives
// the tone in kToneRole as an int of Badge::Variant; without one the badge is neutral.
class BadgeDelegate : public CellDelegate
{
    Q_OBJECT
public:
    static constexpr int kToneRole = Qt::UserRole + 90;
    using CellDelegate::CellDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace menvo::ui
