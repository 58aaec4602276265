/*
 * Builds the search palette's data and its widget. PaletteModel turns patient and plan records,
 * plus a fixed list of actions, into items, then filters them by the query into rows with a
 * heading in front of each group; PaletteDelegate paints those rows. SearchPalette puts a query
 * field over a list view of the model. Data flows from the palette's sources into setSources on
 * each opening, then through setQuery on each keystroke, then to select, which picks the first
 * item row, and to updateResultsShown, which sizes the list. The field keeps the focus: the
 * palette filters its key presses to move the selection and run items, and filters the list's
 * mouse moves to select by hover.
 */
#include "ui/shell/search_palette.h"

#include "host/paths.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace menvo::ui {

namespace {

// Row heights the delegate reports. updateResultsShown sums the same two values to size the list,
// so they must stay in step with sizeHint.
constexpr int kHeadingHeight = 28;
constexpr int kItemHeight = 38;
// Cap on the list's height in pixels, the frame and the 4-pixel margin included.
constexpr int kMaxResultsHeight = 360;
// Widest the panel gets; panelGeometry narrows it further to the window width less 32.
constexpr int kPanelWidth = 600;

// Maps a group to the catalogue key of its heading. Actions breaks out to the key after the
// switch, which also covers any value outside the enum.
QString headingKey(PaletteModel::Item::Group group)
{
    switch (group) {
    case PaletteModel::Item::Group::Patients:
        return QStringLiteral("search.patients");
    case PaletteModel::Item::Group::Plans:
        return QStringLiteral("search.mealPlans");
    case PaletteModel::Item::Group::Actions:
        break;
    }
    return QStringLiteral("search.actions");
}

// Heading rows in small muted capitals; item rows with the label at the left and the description,
// muted, at the right; the selected row on a soft background.
class PaletteDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width follows the view; only the height depends on whether the row is a heading.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool heading = index.data(PaletteModel::HeadingRole).toBool();
        return { option.rect.width(), heading ? kHeadingHeight : kItemHeight };
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ThemeTokens &tokens = ThemeController::tokens();
        painter->save();
        // Text area inset 12 pixels on each side; the selection background below uses its own
        // 4-pixel inset, so it reaches past the text.
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        QFont font = option.font;
        // Heading rows are smaller, demi-bold, upper-case and muted, drawn 6 pixels below centre
        // so they sit close to the first item under them. The painter is restored before the early
        // return so save and restore stay paired.
        if (index.data(PaletteModel::HeadingRole).toBool()) {
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setWeight(QFont::DemiBold);
            font.setCapitalization(QFont::AllUppercase);
            painter->setFont(font);
            painter->setPen(tokens.mutedText);
            painter->drawText(r.adjusted(0, 6, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        if (option.state & QStyle::State_Selected) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tokens.neutralSoft);
            painter->drawRoundedRect(option.rect.adjusted(4, 1, -4, -1), 6, 6);
        }
        const QString description = index.data(PaletteModel::DescriptionRole).toString();
        const QFontMetrics metrics(font);
        // The description column is its text width plus 24 pixels of gap, at most half the row.
        // For example, with r 560 wide and a description measuring 300: min(324, 280) = 280, so
        // the label keeps the other 280.
        const int descriptionWidth =
            description.isEmpty() ? 0 : std::min(metrics.horizontalAdvance(description) + 24, r.width() / 2);
        painter->setFont(font);
        painter->setPen(tokens.text);
        const QRect labelRect = r.adjusted(0, 0, -descriptionWidth, 0);
        painter->drawText(
            labelRect, Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, labelRect.width()));
        if (!description.isEmpty()) {
            painter->setPen(tokens.mutedText);
            // Right-aligned across the whole row but elided to its column less 16, so it never
            // runs into the label.
            painter->drawText(r, Qt::AlignRight | Qt::AlignVCenter,
                              metrics.elidedText(description, Qt::ElideRight, descriptionWidth - 16));
        }
        painter->restore();
    }
};

} // namespace

// Starts with only the action items, since no patients or plans are known yet; no reset signals
// are needed because no view is attached.
PaletteModel::PaletteModel(QObject *parent) : QAbstractListModel(parent)
{
    rebuildItems();
    refilter();
}

// The sources are kept so retranslate can rebuild the items later. The reset brackets the
// filtering, so attached views re-read every row.
void PaletteModel::setSources(QList<PalettePatient> patients, QList<PalettePlan> plans)
{
    patients_ = std::move(patients);
    plans_ = std::move(plans);
    beginResetModel();
    rebuildItems();
    refilter();
    endResetModel();
}

// A whole reset on each query change, because rows and headings can appear or vanish anywhere in
// the list.
void PaletteModel::setQuery(const QString &query)
{
    beginResetModel();
    query_ = query;
    refilter();
    endResetModel();
}

// Items hold translated texts (plan status, action labels), so they are built again, then filtered
// with the current query.
void PaletteModel::retranslate()
{
    beginResetModel();
    rebuildItems();
    refilter();
    endResetModel();
}

// Appending patients, then plans, then actions fixes the group order; refilter depends on each
// group's items being contiguous to give every group one heading.
void PaletteModel::rebuildItems()
{
    items_.clear();
    for (const PalettePatient &p : std::as_const(patients_)) {
        // A patient with an empty full name is labelled by the e-mail.
        const QString label = !p.fullName.isEmpty() ? p.fullName : p.email;
        items_.append({ Item::Group::Patients, label, p.email, paths::patient(p.clientId) });
    }
    for (const PalettePlan &plan : std::as_const(plans_)) {
        items_.append(
            { Item::Group::Plans, plan.name,
              i18n::tr(plan.isActive ? QStringLiteral("common.active") : QStringLiteral("common.inactive")),
              paths::mealPlan(plan.id) });
    }
    // Each fixed action is a catalogue key and the path it goes to; the key is translated again on
    // every rebuild.
    const QList<std::pair<const char16_t *, QString>> actions {
        { u"quillane.newMealPlan", paths::newMealPlan() }, { u"quillane.patients", paths::patients() },
        { u"quillane.mealPlans", paths::mealPlans() },     { u"quillane.foods", paths::foods() },
        { u"settings.title", paths::settings() },
    };
    for (const auto &[key, path] : actions)
        items_.append({ Item::Group::Actions, i18n::tr(QString::fromUtf16(key)), QString(), path });
}

bool PaletteModel::keeps(const Item &item) const
{
    // An empty or all-space query keeps every item.
    if (query_.trimmed().isEmpty())
        return true;
    const QString needle = query_.toLower();
    return item.label.toLower().contains(needle) || item.description.toLower().contains(needle);
}

void PaletteModel::refilter()
{
    // rows_ is rebuilt from scratch. Each kept item row stores its index in items_; heading rows
    // store -1.
    rows_.clear();
    // Items are built group by group, so a heading goes in front of the first kept item of a group.
    std::optional<Item::Group> current;
    for (int i = 0; i < items_.size(); ++i) {
        const Item &item = items_.at(i);
        if (!keeps(item))
            continue;
        // A heading goes in only when the group changes, so a group with no kept items gets none.
        // For example, a query keeping one patient and no plan or action gives two rows: the
        // Patients heading, then that patient.
        if (current != item.group) {
            current = item.group;
            rows_.append({ true, item.group, -1 });
        }
        rows_.append({ false, item.group, i });
    }
}

// Counts item rows only, so a heading can never make the results look non-empty.
int PaletteModel::resultCount() const
{
    return static_cast<int>(
        std::count_if(rows_.cbegin(), rows_.cend(), [](const Row &r) { return !r.heading; }));
}

// Null for rows out of range and for headings, which is what lets select and runRow use it as a
// guard.
const PaletteModel::Item *PaletteModel::itemAt(int row) const
{
    if (row < 0 || row >= rows_.size() || rows_.at(row).heading)
        return nullptr;
    return &items_.at(rows_.at(row).item);
}

bool PaletteModel::isHeading(int row) const
{
    return row >= 0 && row < rows_.size() && rows_.at(row).heading;
}

// Walks from row in the step's direction and stops at either end. For example, with rows
// heading(0), item(1), heading(2), item(3): selectableFrom(2, 1) = 3, selectableFrom(2, -1) = 1,
// selectableFrom(0, -1) = -1.
int PaletteModel::selectableFrom(int row, int step) const
{
    for (int r = row; r >= 0 && r < rows_.size(); r += step) {
        if (!rows_.at(r).heading)
            return r;
    }
    return -1;
}

int PaletteModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PaletteModel::data(const QModelIndex &index, int role) const
{
    // Rejects child indexes and rows past the end, which a view can ask for during a reset.
    if (!index.isValid() || index.parent().isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    if (row.heading) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The heading text is translated on each request, so it follows the language without a
            // rebuild.
            return i18n::tr(headingKey(row.group));
        case HeadingRole:
            return true;
        default:
            return {};
        }
    }
    const Item &item = items_.at(row.item);
    switch (role) {
    case Qt::DisplayRole:
        return item.label;
    case Qt::AccessibleTextRole:
        // Screen readers get the label and the description in one phrase.
        return item.description.isEmpty() ? item.label : item.label + QStringLiteral(", ") + item.description;
    case DescriptionRole:
        return item.description;
    case PathRole:
        return item.path;
    case HeadingRole:
        return false;
    default:
        return {};
    }
}

Qt::ItemFlags PaletteModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= rows_.size())
        return Qt::NoItemFlags;
    // Headings are neither selectable nor clickable.
    if (rows_.at(index.row()).heading)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// The panel holds a header row (the query field and the ESC key cap) above the results list and
// the no-results label, which takes the list's place when nothing matches.
SearchPalette::SearchPalette(QWidget *window, PatientSource patients, PlanSource plans, Navigate navigate)
    : Overlay(window), patients_(std::move(patients)), plans_(std::move(plans)),
      navigate_(std::move(navigate)), model_(new PaletteModel(this))
{
    setObjectName(QStringLiteral("searchPalette"));
    panel()->setProperty("kitPanel", true);
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    field_ = new TextField(QStringLiteral("common.search"), TextField::Kind::Search, panel());
    field_->setObjectName(QStringLiteral("paletteQueryField"));
    field_->setPlaceholderKey(QStringLiteral("search.placeholder"));
    field_->setFrame(false);
    field_->addAction(icon(QStringLiteral("search"), ThemeController::tokens().mutedText, 16),
                      QLineEdit::LeadingPosition);
    // Key presses in the field reach eventFilter first, where the arrows and Enter are taken.
    field_->installEventFilter(this);
    // A key cap, the same in every language.
    auto *escHint = new QLabel(QStringLiteral("ESC"), panel());
    escHint->setObjectName(QStringLiteral("paletteEscHintLabel"));
    escHint->setProperty("kitRole", QStringLiteral("muted"));
    escHint->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 4px;"
                                          " padding: 1px 5px; font-size: 10px; }"));
    header->addWidget(field_, 1);
    header->addWidget(escHint);
    layout->addLayout(header);

    view_ = new QListView(panel());
    view_->setObjectName(QStringLiteral("paletteResultsView"));
    view_->setModel(model_);
    view_->setItemDelegate(new PaletteDelegate(view_));
    view_->setFrameShape(QFrame::NoFrame);
    view_->setFocusPolicy(Qt::NoFocus); // the focus stays in the query field
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Mouse tracking makes the viewport report moves with no button held, which hover selection
    // needs.
    view_->setMouseTracking(true);
    view_->viewport()->setAutoFillBackground(false);
    layout->addWidget(view_);

    noResults_ = new QLabel(panel());
    noResults_->setObjectName(QStringLiteral("paletteNoResultsLabel"));
    noResults_->setProperty("kitRole", QStringLiteral("muted"));
    noResults_->setAlignment(Qt::AlignCenter);
    noResults_->setMinimumHeight(64);
    noResults_->hide();
    layout->addWidget(noResults_);

    connect(field_, &QLineEdit::textChanged, this, &SearchPalette::onQueryChanged);
    // Mouse moves over the rows also go through eventFilter.
    view_->viewport()->installEventFilter(this);
    connect(view_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { runRow(index.row()); });

    // On a language change the texts and the model are translated again; the model reset drops the
    // selection, so the first item is selected again and the list resized.
    onLanguageChange(this, [this] {
        noResults_->setText(i18n::tr(QStringLiteral("search.noResults")));
        view_->setAccessibleName(i18n::tr(QStringLiteral("common.search")));
        model_->retranslate();
        select(model_->selectableFrom(0, 1));
        updateResultsShown();
    });
}

void SearchPalette::openPalette()
{
    // The sources are read on every opening; a missing source counts as an empty list.
    model_->setSources(patients_ ? patients_() : QList<PalettePatient> {},
                       plans_ ? plans_() : QList<PalettePlan> {});
    // Clearing an already empty field emits no textChanged, so the filtering is run directly in
    // that case.
    if (field_->text().isEmpty())
        onQueryChanged(QString());
    else
        field_->clear(); // refilters and selects the first result
    // Sized before opening, so the panel takes its height from the list as it is now.
    updateResultsShown();
    open(field_);
}

int SearchPalette::selectedRow() const
{
    const QModelIndex current = view_->currentIndex();
    // -1 unless the current index is also selected, so a current index left over without a
    // selection does not count.
    return current.isValid() && view_->selectionModel()->isSelected(current) ? current.row() : -1;
}

void SearchPalette::select(int row)
{
    // Headings and out-of-range rows, -1 included, clear the selection instead of selecting.
    if (row < 0 || !model_->itemAt(row)) {
        view_->selectionModel()->clear();
        return;
    }
    const QModelIndex index = model_->index(row);
    // ClearAndSelect keeps the selection to a single row and moves the current index with it,
    // which is what selectedRow reads.
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // The first result shows its group's heading above it.
    if (row == model_->selectableFrom(0, 1))
        view_->scrollToTop();
    else
        view_->scrollTo(index);
}

void SearchPalette::runRow(int row)
{
    // A heading row or -1 runs nothing.
    const PaletteModel::Item *item = model_->itemAt(row);
    if (!item)
        return;
    const QString path = item->path;
    // Closed first, so a dialog the navigation may raise (unsaved changes) gets the focus.
    close();
    if (navigate_)
        navigate_(path);
}

void SearchPalette::onQueryChanged(const QString &text)
{
    // Filtering first, then selecting the first item, then resizing: select and updateResultsShown
    // both read the new rows.
    model_->setQuery(text);
    select(model_->selectableFrom(0, 1));
    updateResultsShown();
}

void SearchPalette::updateResultsShown()
{
    // Exactly one of the list and the no-results label is visible at a time.
    const bool any = model_->resultCount() > 0;
    view_->setVisible(any);
    noResults_->setVisible(!any);
    // As tall as the rows, up to the cap, and always ending on a whole row: the list scrolls for
    // the rest, and no row is cut by the panel's edge.
    int contentHeight = 0;
    // Worked example with the view's frame at zero: a heading and eight items give 28 + 304 = 332,
    // plus 4 = 336, within 360; a ninth item would give 370 + 4 = 374, so the loop stops and the
    // list is 336 high.
    for (int row = 0; row < model_->rowCount(); ++row) {
        const int next = contentHeight + (model_->isHeading(row) ? kHeadingHeight : kItemHeight);
        if (next + 2 * view_->frameWidth() + 4 > kMaxResultsHeight)
            break;
        contentHeight = next;
    }
    view_->setFixedHeight(contentHeight + 2 * view_->frameWidth() + 4);
    // Only repositioned while open, since the panel's height follows the list.
    if (isOpen())
        panel()->setGeometry(panelGeometry());
}

QRect SearchPalette::panelGeometry() const
{
    // Centred; at most 600 wide with 16 pixels kept on each side. For example, in a 1000 by 800
    // window: w = 600, x = 200, top = 100, and the height is capped at 684.
    const int w = std::min(kPanelWidth, width() - 32);
    const int top = std::max(16, height() / 8);
    const int h = std::min(panel()->sizeHint().height(), height() - top - 16);
    return QRect((width() - w) / 2, top, w, h);
}

bool SearchPalette::eventFilter(QObject *watched, QEvent *event)
{
    // Hover selects on a real pointer move only: the view also reports the row under a resting
    // pointer when the keyboard scrolls the list, which would take the selection back.
    if (view_ && watched == view_->viewport() && event->type() == QEvent::MouseMove) {
        const auto *move = static_cast<QMouseEvent *>(event);
        const QPointF global = move->globalPosition();
        if (global != lastPointer_) {
            lastPointer_ = global;
            const QModelIndex index = view_->indexAt(move->position().toPoint());
            if (index.flags() & Qt::ItemIsSelectable)
                select(index.row());
        }
    }
    // Only key presses in the query field are handled here.
    if (view_ && watched == field_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Any modifier other than the keypad one passes through untouched, so combinations such as
        // Shift+Down are not taken, while the keypad's own arrows and Enter still count.
        if (key->modifiers() & ~(Qt::KeypadModifier)) {
            return Overlay::eventFilter(watched, event);
        }
        const int current = selectedRow();
        switch (key->key()) {
        case Qt::Key_Down: {
            // With nothing selected, Down starts from the top; at the last item it finds nothing
            // and the selection stays.
            const int next = model_->selectableFrom(current < 0 ? 0 : current + 1, 1);
            if (next >= 0)
                select(next);
            // Consumed even when the selection does not move, so the field never gets the arrow
            // keys.
            return true;
        }
        case Qt::Key_Up: {
            // With nothing selected, Up does nothing; at the first item the selection stays.
            const int previous = current < 0 ? -1 : model_->selectableFrom(current - 1, -1);
            if (previous >= 0)
                select(previous);
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // runRow does nothing for -1 or a heading.
            runRow(current);
            return true;
        default:
            break;
        }
    }
    // Every other event goes to the overlay's own filter.
    return Overlay::eventFilter(watched, event);
}

} // namespace menvo::ui
