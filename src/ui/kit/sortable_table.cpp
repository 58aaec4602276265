/*
 * Shows a model's rows in a QTableView through TableSortProxy, which sorts on kSortRole and keeps
 * empty values last. While loading, or when there are no rows, the view is switched to an internal
 * QStandardItemModel that holds placeholder rows or one message row. refreshState decides which
 * model the view shows and reapplies the sort, because the proxy does not re-sort by itself.
 * activateHeader advances the sort state for clicks and for keys caught in eventFilter. With
 * fit-to-width on, fitColumns sizes, shrinks and folds columns, then tells the proxy which columns
 * are folded so their values appear in tooltips and spoken text.
 */
#include "ui/kit/sortable_table.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace menvo::ui {

namespace {

// Set on every state-model cell, true only while loading; PlaceholderDelegate checks it to draw a
// bar instead of the cell.
constexpr int kPlaceholderRole = Qt::UserRole + 2;

// Decides whether two values are compared numerically. Strings holding digits are not numbers
// here, so they go through the collator.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Builds one collator per language the first time it is asked for and caches it in a
// function-local static map, so each later comparison is a map lookup.
icu::Collator *collatorFor(const QString &language)
{
    static std::map<QString, std::unique_ptr<icu::Collator>> cache;
    auto it = cache.find(language);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray name = language.toUtf8();
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale(name.constData()), status));
        // An unknown or failing locale falls back to an English collator.
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu::Collator::createInstance(icu::Locale("en"), status));
        }
        // Primary strength: base letters only, so case and accents do not count.
        collator->setStrength(icu::Collator::PRIMARY);
        // Numeric collation compares runs of digits by value: "item 2" sorts before "item 10",
        // where plain text order would put "item 10" first.
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        it = cache.emplace(language, std::move(collator)).first;
    }
    return it->second.get();
}

// Draws the loading rows as pulsing bars.
class PlaceholderDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Data rows take the normal styled path; only state-model cells flagged while loading get
        // a bar.
        if (!index.data(kPlaceholderRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ThemeController::tokens().skeleton);
        // The rectangle is inset 10 px on each side and trimmed to a band 10 px tall in the
        // middle. For a 30 px row, top moves down 30/2-5 = 10 and bottom moves up 10, which leaves
        // 10 px.
        const QRect bar =
            option.rect.adjusted(10, option.rect.height() / 2 - 5, -10, -(option.rect.height() / 2 - 5));
        painter->drawRoundedRect(bar, 4, 4);
        painter->restore();
    }
};

} // namespace

TableSortProxy::TableSortProxy(QObject *parent) : QSortFilterProxyModel(parent)
{
    // sort() orders by this role rather than by display text, so a cell can show "1,200" and still
    // sort as the number 1200.
    setSortRole(kSortRole);
    // Dynamic sorting is off, so rows added later stay where the source put them until sortBy runs
    // again; SortableTable::refreshState does that.
    setDynamicSortFilter(false);
}

void TableSortProxy::setHeaders(const QStringList &headers)
{
    headers_ = headers;
    // Only sections that exist may be announced: without a source (or with fewer columns than
    // headers) the model has fewer sections than the list.
    const int shown = std::min(columnCount(), int(headers_.size()));
    // Covers the sections that exist. With two columns and three headers only 0–1 are announced,
    // and with no source model nothing is.
    if (shown > 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, shown - 1);
}

QVariant TableSortProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The view only sees header text from this list; the source model's own header text shows only
    // for sections beyond it.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) && section >= 0
        && section < headers_.size())
        return headers_.at(section);
    // A header sits over its data: right over numbers, left over text.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            Qt::Alignment((numeric_.contains(section) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

void TableSortProxy::setFoldedColumns(const QList<int> &columns)
{
    // An unchanged list emits nothing, so repeated fitting at the same width does not repaint the
    // whole table.
    if (columns == folded_)
        return;
    folded_ = columns;
    // Tooltips and accessible text of every cell depend on the folded set, so the whole grid is
    // announced as changed, for those two roles only.
    if (rowCount() > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                           { Qt::ToolTipRole, Qt::AccessibleTextRole });
}

QVariant TableSortProxy::data(const QModelIndex &index, int role) const
{
    // Numeric columns are right-aligned whatever the source model returns for alignment.
    if (role == Qt::TextAlignmentRole && numeric_.contains(index.column()))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    // A cell's full text is its tooltip (elided cells), followed by the folded columns' values.
    const bool tip = role == Qt::ToolTipRole;
    // Only the first column speaks the folded values, so a screen reader hears them once per row
    // rather than once per cell.
    const bool spoken = role == Qt::AccessibleTextRole && index.column() == 0 && !folded_.isEmpty();
    if (tip || spoken) {
        QStringList lines;
        const QVariant own = QSortFilterProxyModel::data(index, role);
        // A cell without its own tooltip starts with its display text, so an elided cell can still
        // be read in full.
        lines << (own.isValid() ? own.toString() : index.data(Qt::DisplayRole).toString());
        for (int column : folded_) {
            const QString value = index.siblingAtColumn(column).data(Qt::DisplayRole).toString();
            // The cell's own column is skipped. Empty values add no line, which keeps "Header: "
            // lines without a value out.
            if (column != index.column() && !value.isEmpty())
                lines << headerData(column, Qt::Horizontal).toString() + QStringLiteral(": ") + value;
        }
        // Drops an empty first line, so a blank cell with folded values starts straight at the
        // "Header: value" lines.
        lines.removeAll(QString());
        // Tooltips list one value per line; spoken text joins them with commas. For example, with
        // column 2 folded, a tooltip might read "Apple\nCalories: 52".
        return lines.isEmpty() ? QVariant()
                               : QVariant(lines.join(spoken ? QStringLiteral(", ") : QStringLiteral("\n")));
    }
    return QSortFilterProxyModel::data(index, role);
}

bool TableSortProxy::isEmptyValue(const QVariant &value)
{
    // Checks validity before anything else: a cell with no kSortRole data gives an invalid
    // QVariant and counts as empty.
    if (!value.isValid() || value.isNull())
        return true;
    // NaN and infinities count as empty, so they sort last with absent values instead of breaking
    // the order.
    if (isNumber(value))
        return !std::isfinite(value.toDouble());
    return value.toString().isEmpty();
}

int TableSortProxy::compareValues(const QVariant &a, const QVariant &b)
{
    // Two numbers compare by value through double; equal values give 0, which keeps the rows in
    // data order.
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // A number next to text goes through i18n::plainNumber and is then collated together with the
    // text.
    const QString left = isNumber(a) ? i18n::plainNumber(a) : a.toString();
    const QString right = isNumber(b) ? i18n::plainNumber(b) : b.toString();
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collatorFor(i18n::currentLanguage())
            ->compare(reinterpret_cast<const UChar *>(left.utf16()), static_cast<int32_t>(left.size()),
                      reinterpret_cast<const UChar *>(right.utf16()), static_cast<int32_t>(right.size()),
                      status);
    // If ICU reports an error, QString::compare gives a plain code-unit order; it returns
    // negative, zero or positive just as the collator result does.
    return U_FAILURE(status) ? left.compare(right) : static_cast<int>(result);
}

void TableSortProxy::sortBy(int column, Qt::SortOrder order)
{
    descending_ = order == Qt::DescendingOrder;
    // Always sorted "ascending" under lessThan, which already knows the direction, so empty
    // values stay last either way. Qt's proxy sort is stable, which keeps ties in data order.
    sort(column, Qt::AscendingOrder);
}

// The empty-last rule and the direction both live here, because sortBy always asks Qt for
// ascending.
bool TableSortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = left.data(kSortRole), b = right.data(kSortRole);
    const bool emptyA = isEmptyValue(a), emptyB = isEmptyValue(b);
    // Empty sorts after non-empty, and two empties are never less than each other, so they keep
    // data order. This holds in either direction.
    if (emptyA || emptyB)
        return !emptyA && emptyB;
    const int order = compareValues(a, b);
    // Descending flips only the comparison of two non-empty values, which keeps empty values at
    // the end in both directions.
    return descending_ ? order > 0 : order < 0;
}

SortableTable::SortableTable(const QString &labelKey, QList<Column> columns, QWidget *parent)
    : QWidget(parent), columns_(std::move(columns))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("sortableTableView"));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table in one step; the arrow keys move between rows.
    view_->setTabKeyNavigation(false);
    view_->verticalHeader()->hide();
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->horizontalHeader()->setSectionsClickable(true);
    // The header needs its own focus for the Left/Right and Enter/Space handling in eventFilter.
    view_->horizontalHeader()->setFocusPolicy(Qt::StrongFocus);
    // Both the header and the table are filtered: one for header keys, the other for Enter/Space
    // on a row.
    view_->horizontalHeader()->installEventFilter(this);
    view_->installEventFilter(this);
    view_->setItemDelegate(new PlaceholderDelegate(view_));
    layout->addWidget(view_);

    // The proxy gets its source only in setSourceModel. Until then hasRows in refreshState is
    // false and the message row shows.
    proxy_ = new TableSortProxy(this);
    QList<int> numeric;
    for (int c = 0; c < columns_.size(); ++c)
        if (columns_.at(c).numeric)
            numeric << c;
    proxy_->setNumericColumns(numeric);
    // The state model needs as many columns as the table so the headers and the message span cover
    // every column.
    stateModel_.setColumnCount(columns_.size());
    connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, &SortableTable::activateHeader);
    connect(view_, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // Clicks on placeholder or message rows emit nothing. Rows are reported in source
        // numbering, so a sorted view still names the right data row.
        if (activatable_ && view_->model() == proxy_)
            Q_EMIT rowActivated(proxy_->mapToSource(index).row());
    });
    // The callback re-reads the label and header texts through i18n::tr and fits the columns
    // again, since new headers can change widths.
    onLanguageChange(this, [this, labelKey] {
        setAccessibleName(i18n::tr(labelKey));
        view_->setAccessibleName(accessibleName());
        retranslate();
        fitColumns();
    });
    refreshState();
}

void SortableTable::retranslate()
{
    QStringList headers;
    for (int c = 0; c < columns_.size(); ++c) {
        headers.append(i18n::tr(columns_.at(c).titleKey));
        // Headers are set on both models, because the view shows one or the other.
        stateModel_.setHeaderData(c, Qt::Horizontal, headers.last());
    }
    proxy_->setHeaders(headers);
    // The message cell is rewritten only when the state model holds the single message row; during
    // loading it holds five placeholder rows.
    if (!loading_ && !emptyKey_.isEmpty() && stateModel_.rowCount() == 1)
        stateModel_.setData(stateModel_.index(0, 0), i18n::tr(emptyKey_));
}

void SortableTable::setSourceModel(QAbstractItemModel *model)
{
    proxy_->setSourceModel(model);
    // Rows added or removed, and resets, re-run refreshState. This re-sorts the new data and
    // switches between the message and the data when the count crosses zero. A changed cell value
    // alone triggers none of this.
    connect(model, &QAbstractItemModel::rowsInserted, this, &SortableTable::refreshState);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &SortableTable::refreshState);
    connect(model, &QAbstractItemModel::modelReset, this, &SortableTable::refreshState);
    refreshState();
}

void SortableTable::setLoading(bool loading)
{
    loading_ = loading;
    refreshState();
}

void SortableTable::setEmptyMessageKey(const QString &key)
{
    emptyKey_ = key;
    refreshState();
}

void SortableTable::refreshState()
{
    // Counted through the proxy, which forwards the source's rows, so an unset source counts as no
    // rows.
    const bool hasRows = proxy_->sourceModel() && proxy_->rowCount() > 0;
    // Spans are cleared on every pass, so the message span never carries over to data rows.
    view_->clearSpans();
    if (!loading_ && hasRows) {
        // setModel is skipped when the proxy is already shown, which keeps the selection and
        // scroll position on updates.
        if (view_->model() != proxy_)
            view_->setModel(proxy_);
        // Re-sorts by the current header state, because dynamic sorting is off in the proxy.
        proxy_->sortBy(sortColumn_, order_);
        if (fitToWidth_)
            fitColumns();
        else
            view_->resizeColumnsToContents();
        return;
    }
    // The old state rows are dropped before new ones are built, so switching from loading to empty
    // leaves one row, not six.
    stateModel_.removeRows(0, stateModel_.rowCount());
    // Five bars while loading and one message row otherwise. Every cell is flagged with the
    // loading state so the delegate tells them apart.
    const int rows = loading_ ? 5 : 1;
    for (int r = 0; r < rows; ++r) {
        QList<QStandardItem *> items;
        for (int c = 0; c < columns_.size(); ++c) {
            auto *item = new QStandardItem;
            // Enabled only: placeholder and message cells cannot be selected or edited.
            item->setFlags(Qt::ItemIsEnabled);
            item->setData(loading_, kPlaceholderRole);
            items.append(item);
        }
        stateModel_.appendRow(items);
    }
    // Called after the rows exist, because it writes the message into the single row.
    retranslate();
    view_->setModel(&stateModel_);
    // The message cell spans every column, so long text is not cut at the first column's width.
    if (!loading_)
        view_->setSpan(0, 0, 1, columns_.size());
}

bool SortableTable::isShowingPlaceholders() const
{
    // Both checks read the view's current model, so they are false whenever real rows are shown,
    // even while loading_ is set.
    return view_->model() == &stateModel_ && loading_;
}

bool SortableTable::isShowingEmptyMessage() const
{
    return view_->model() == &stateModel_ && !loading_;
}

void SortableTable::activateHeader(int column)
{
    // Out-of-range and non-sortable columns do nothing, which also covers the -1 a header click
    // can give.
    if (column < 0 || column >= columns_.size() || !columns_.at(column).sortable)
        return;
    // One column cycles ascending, descending, unsorted: a third press sets -1, and sortBy(-1)
    // returns the source order. Pressing another column starts it at ascending.
    if (sortColumn_ != column) {
        sortColumn_ = column;
        order_ = Qt::AscendingOrder;
    } else if (order_ == Qt::AscendingOrder) {
        order_ = Qt::DescendingOrder;
    } else {
        sortColumn_ = -1;
        order_ = Qt::AscendingOrder;
    }
    // Keyboard focus follows the last header activated, so a mouse click also moves where
    // Enter/Space will act.
    headerFocus_ = column;
    // With no sort column the indicator is hidden rather than pointing at a stale header.
    view_->horizontalHeader()->setSortIndicatorShown(sortColumn_ >= 0);
    view_->horizontalHeader()->setSortIndicator(sortColumn_, order_);
    proxy_->sortBy(sortColumn_, order_);
}

std::optional<int> SortableTable::sortColumn() const
{
    return sortColumn_ < 0 ? std::nullopt : std::optional(sortColumn_);
}

int SortableTable::sourceRowAt(int visualRow) const
{
    // The row is looked up in the proxy's first column and mapped to source numbering; an
    // out-of-range row gives -1.
    return proxy_->mapToSource(proxy_->index(visualRow, 0)).row();
}

void SortableTable::setHeightForRows(int rows)
{
    const int heading = view_->horizontalHeader()->sizeHint().height();
    const int row = view_->verticalHeader()->defaultSectionSize();
    // The extra 2 px plus twice the frame keep the last row from scrolling. For example, a 30 px
    // header, 28 px rows, 3 rows and a 1 px frame give 30 + 84 + 2 + 2 = 118.
    setFixedHeight(heading + std::max(1, rows) * row + 2 * view_->frameWidth() + 2);
}

void SortableTable::setFitToWidth(bool fit)
{
    fitToWidth_ = fit;
    QHeaderView *header = view_->horizontalHeader();
    if (fit) {
        // The horizontal scroll bar is turned off, since the columns are made to fit and a scroll
        // bar would change the viewport width being fitted to.
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Fixed mode stops the header resizing sections by itself, so the widths set in fitColumns
        // stay as set.
        header->setSectionResizeMode(QHeaderView::Fixed);
        // Viewport resizes come to eventFilter, which fits the columns again. Turning fitting off
        // changes none of these settings.
        view_->viewport()->installEventFilter(this);
        fitColumns();
    }
}

// Each column wants the wider of its header and its contents. When the sum is over the view's
// width, the shrinkable columns give way down to their minimums, then columns fold away in their
// order. What is left over goes to the last visible column.
void SortableTable::fitColumns()
{
    // Returns unless the proxy is on screen, because the state rows would give meaningless widths.
    // fitting_ stops a refit started from inside this one, for example by a viewport resize while
    // sections change.
    if (!fitToWidth_ || fitting_ || view_->model() != proxy_)
        return;
    fitting_ = true;
    QHeaderView *header = view_->horizontalHeader();
    const int count = int(columns_.size());
    QList<int> wanted(count, 0);
    for (int c = 0; c < count; ++c) {
        // Every column is shown again before measuring, so a column folded at a narrow width comes
        // back once there is room.
        header->setSectionHidden(c, false);
        wanted[c] = std::max(static_cast<const QAbstractItemView *>(view_)->sizeHintForColumn(c),
                             header->sectionSizeHint(c));
    }
    // The viewport width is used rather than the widget's, so the frame and the vertical scroll
    // bar are already taken off.
    const int available = view_->viewport()->width();
    const auto total = [&] {
        int sum = 0;
        for (int c = 0; c < count; ++c)
            if (!header->isSectionHidden(c))
                sum += wanted.at(c);
        return sum;
    };
    QList<int> widths = wanted;
    // A positive value is how many pixels the visible wanted widths exceed the viewport.
    int over = total() - available;
    // Fold columns (lowest order first) while even the shrunk table would not fit.
    const auto shrinkable = [&] {
        int room = 0;
        for (int c = 0; c < count; ++c)
            if (!header->isSectionHidden(c) && columns_.at(c).minimumWidth > 0)
                room += std::max(0, wanted.at(c) - columns_.at(c).minimumWidth);
        return room;
    };
    QList<int> order;
    for (int c = 0; c < count; ++c)
        if (columns_.at(c).foldOrder > 0)
            order << c;
    // The stable sort keeps columns with equal fold orders in column order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return columns_.at(a).foldOrder < columns_.at(b).foldOrder; });
    QList<int> folded;
    for (int c : order) {
        // Stops once shrinking alone can absorb the overflow, so a column folds only when
        // shrinking is not enough.
        if (over <= shrinkable())
            break;
        header->setSectionHidden(c, true);
        folded << c;
        // Both totals are recomputed after each fold, because the folded column's width and its
        // room no longer count.
        over = total() - available;
    }
    // Then the shrinkable columns give way in proportion to their room.
    if (over > 0) {
        const int room = shrinkable();
        for (int c = 0; c < count && room > 0; ++c) {
            if (header->isSectionHidden(c) || columns_.at(c).minimumWidth <= 0)
                continue;
            const int own = std::max(0, wanted.at(c) - columns_.at(c).minimumWidth);
            // Each column gives a share of the overflow in proportion to its room, rounded up by
            // the +1 and capped at its room. With wanted widths 200 + 150 + 100 in 400 px, over is
            // 50; if only the middle column has room, 50 (minimum 100), it shrinks by min(50,
            // 50·50/50+1) = 50 to 100.
            widths[c] = wanted.at(c) - std::min(own, int(qint64(over) * own / room + 1));
        }
    }
    for (int c = 0; c < count; ++c)
        if (!header->isSectionHidden(c))
            header->resizeSection(c, widths.at(c));
    // Sorted so the folded columns' lines follow column order rather than fold order.
    std::sort(folded.begin(), folded.end());
    proxy_->setFoldedColumns(folded);
    fitting_ = false;
}

bool SortableTable::eventFilter(QObject *watched, QEvent *event)
{
    if (fitToWidth_ && watched == view_->viewport() && event->type() == QEvent::Resize) {
        fitColumns();
        // The resize is only observed; it still goes on to the viewport.
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool activate = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (watched == view_->horizontalHeader()) {
        if (activate) {
            // Enter or Space on the header acts like a click on the header that last had keyboard
            // focus.
            activateHeader(headerFocus_);
            return true;
        }
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            const int step = key == Qt::Key_Right ? 1 : -1;
            // Moves to the next sortable header in that direction and skips the others. At either
            // end the focus stays where it was.
            for (int c = headerFocus_ + step; c >= 0 && c < columns_.size(); c += step) {
                if (columns_.at(c).sortable) {
                    headerFocus_ = c;
                    break;
                }
            }
            // Left/Right are consumed even when focus does not move, so the header never handles
            // them itself.
            return true;
        }
    } else if (watched == view_ && activate && activatable_ && view_->model() == proxy_
               && view_->currentIndex().isValid()) {
        // Enter/Space on the current row emits it in source numbering, just as a click does.
        Q_EMIT rowActivated(proxy_->mapToSource(view_->currentIndex()).row());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CellDelegate::paintCellBackground(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The text is cleared so the style draws only the background, selection and focus frame, and
    // the subclass draws the content.
    opt.text.clear();
    const QWidget *widget = option.widget;
    // Uses the view's own style when there is one, which keeps any proxy style set on the
    // application.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

namespace {

QFont badgeFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

void BadgeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const
{
    // The background is drawn even for an empty cell, so selection and focus still show on rows
    // without a badge.
    paintCellBackground(painter, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return;
    const ThemeTokens &tokens = ThemeController::tokens();
    QColor fill = tokens.neutralSoft;
    QColor ink = tokens.mutedText;
    const QVariant tone = index.data(kToneRole);
    // A cell without a tone is neutral.
    switch (tone.isValid() ? Badge::Variant(tone.toInt()) : Badge::Variant::Neutral) {
    case Badge::Variant::Success:
        fill = tokens.successSoft;
        ink = tokens.success;
        break;
    case Badge::Variant::Warning:
        fill = tokens.warningSoft;
        ink = tokens.warning;
        break;
    case Badge::Variant::Danger:
        fill = tokens.dangerSoft;
        ink = tokens.dangerText;
        break;
    case Badge::Variant::Neutral:
        break;
    }
    const QFont font = badgeFont(option.font);
    const QFontMetrics metrics(font);
    // The pill is 6 px taller than the text line, and its corner radius is half its height, which
    // makes it a capsule.
    const int height = metrics.height() + 6;
    // Text width plus 18 px padding, capped at the cell width minus 8 px margin on each side. A 40
    // px text gives 58; in a 50 px cell it is capped at 34.
    const int width = std::min(metrics.horizontalAdvance(text) + 18, option.rect.width() - 16);
    const QRect pill(option.rect.left() + 8, option.rect.center().y() - height / 2, width, height);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(pill, height / 2.0, height / 2.0);
    painter->setPen(ink);
    painter->setFont(font);
    // Text is elided to the pill less 8 px, so long values end in an ellipsis inside the capsule.
    painter->drawText(pill, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, pill.width() - 8));
    painter->restore();
}

QSize BadgeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics metrics(badgeFont(option.font));
    // Matches paint: 18 px of pill padding and 16 px of cell margin across, and the pill's 6 px
    // extra plus 6 px of space up and down.
    return { metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 18 + 16,
             metrics.height() + 12 };
}

} // namespace menvo::ui
