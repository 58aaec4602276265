/*
 * Shows a patient's sessions as a sortable table with a delete button on each row, as skeleton
 * rows while loading, or as an empty state. AnthropometrySessionsModel gives one session per row.
 * It returns formatted text for display, raw numbers under the sort role so columns sort
 * numerically, and the session id under kIdRole. AnthropometrySessions switches the stack page,
 * resets the model only when the ids or time zone change, and puts an IconButton into each row's
 * Actions cell, repairing them after every sort. A delete, from a button or the Delete key, asks
 * through a ConfirmDialog, then calls the store, and reports the outcome in the toasts.
 */
#include "ui/screens/anthropometry_sessions.h"

#include "anthropometry/indices.h"
#include "anthropometry/types.h"
#include "export/report_values.h"
#include "host/log.h"
#include "i18n/metric_format.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/body_metrics.h"
#include "ui/kit/icons.h"
#include "ui/kit/overlay.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace menvo::ui {

namespace {

using i18n::MetricKind;

QVariant number(std::optional<double> value)
{
    // Missing, NaN and infinite values become an empty QVariant, so they sort as no value instead
    // of as a number.
    return value && std::isfinite(*value) ? QVariant(*value) : QVariant();
}

QString metricText(std::optional<double> value, MetricKind kind, const char *unit)
{
    const QString language = i18n::currentLanguage();
    // A missing value is formatted without its unit.
    if (!value || !std::isfinite(*value))
        return i18n::formatMetric(std::nullopt, kind, language);
    return i18n::formatMetric(value, kind, language) + QString::fromUtf8(unit);
}

// Kerr's adipose share when the session has one, else the single-equation result.
std::optional<double> bodyFatOf(const db::Anthropometry &s)
{
    return s.adiposeMassPct ? s.adiposeMassPct : s.bodyFatPct;
}

// The formula's short name; an unknown key as stored; "-" without one.
QString formulaText(const std::optional<QString> &key)
{
    if (!key || key->isEmpty())
        return QStringLiteral("-");
    if (anthropometry::isFormulaKey(*key))
        return i18n::tr(QStringLiteral("anthropometry.formulas.") + *key);
    return *key;
}

QString trashIcon()
{
    // Falls back to the "x" icon when trash-2 is not available.
    return hasIcon(QStringLiteral("trash-2")) ? QStringLiteral("trash-2") : QStringLiteral("x");
}

} // namespace

// --- AnthropometrySessionsModel

AnthropometrySessionsModel::AnthropometrySessionsModel(QObject *parent) : QAbstractTableModel(parent) { }

void AnthropometrySessionsModel::setSessions(QList<db::Anthropometry> sessions, const QTimeZone &zone)
{
    // A full reset, since the whole list is replaced at once.
    beginResetModel();
    sessions_ = std::move(sessions);
    zone_ = zone;
    endResetModel();
}

void AnthropometrySessionsModel::retranslate()
{
    // Nothing is emitted when there are no rows; otherwise every cell is redrawn, picking up the
    // new language's text.
    if (!sessions_.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int AnthropometrySessionsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(sessions_.size());
}

int AnthropometrySessionsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AnthropometrySessionsModel::data(const QModelIndex &index, int role) const
{
    // The row check guards against an index that outlives a shorter list.
    if (!index.isValid() || index.row() >= sessions_.size())
        return {};
    const db::Anthropometry &s = sessions_.at(index.row());
    // The id is answered for any column: placeDeleteButtons reads it from Actions, eventFilter
    // from column 0.
    if (role == kIdRole)
        return s.id.value_or(QString());
    const bool sort = role == TableSortProxy::kSortRole;
    // A session whose patient lies outside the formula's derivation ages says so on its formula.
    if (index.column() == Formula && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)) {
        const QString note = exports::ageValidityNote(s.formulaUsed.value_or(QString()), s.sex, s.ageYears,
                                                      i18n::currentLanguage());
        if (note.isEmpty())
            return {};
        // The tooltip carries the formula's name and the note; the accessible description carries
        // only the note.
        return role == Qt::ToolTipRole ? formulaText(s.formulaUsed) + u'\n' + note : note;
    }
    // Only the display and sort roles reach the per-column values below.
    if (!sort && role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case MeasuredAt:
        if (sort)
            return s.measuredAt ? QVariant(double(s.measuredAt->toMSecsSinceEpoch())) : QVariant();
        return s.measuredAt ? i18n::formatDate(*s.measuredAt, i18n::currentLanguage(), zone_)
                            : QStringLiteral("-");
    case Weight:
        return sort ? number(s.weightKg) : metricText(s.weightKg, MetricKind::Weight, " kg");
    case BodyFat:
        return sort ? number(bodyFatOf(s)) : metricText(bodyFatOf(s), MetricKind::Percent, "%");
    case Muscle:
        return sort ? number(s.muscleMassPct) : metricText(s.muscleMassPct, MetricKind::Percent, "%");
    case SumSkinfolds:
        return sort ? number(stores::sumSixSkinfoldsOf(s))
                    : metricText(stores::sumSixSkinfoldsOf(s), MetricKind::SkinfoldSum, " mm");
    case Formula: {
        const QString text = formulaText(s.formulaUsed);
        if (sort)
            return s.formulaUsed && !s.formulaUsed->isEmpty() ? QVariant(text) : QVariant();
        const bool outside = !exports::ageValidityNote(s.formulaUsed.value_or(QString()), s.sex, s.ageYears,
                                                       i18n::currentLanguage())
                                  .isEmpty();
        // The warning mark flags the same age condition the tooltip explains.
        return outside ? text + QStringLiteral(" ⚠") : text;
    }
    case Waist:
        if (sort)
            return number(s.waistCm);
        // In the language's numbers, like the other columns ("80,6 cm" beside "77,3 kg").
        return s.waistCm && std::isfinite(*s.waistCm) ? metricText(s.waistCm, MetricKind::Weight, " cm")
                                                      : QStringLiteral("-");
    default:
        // Actions has no data of its own; its button is an index widget.
        return {};
    }
}

// --- AnthropometrySessions

AnthropometrySessions::AnthropometrySessions(stores::AnthropometryStore &store, ToastStack &toasts,
                                             QWidget *parent)
    : QWidget(parent), store_(store), toasts_(toasts)
{
    setObjectName(QStringLiteral("anthropometrySessions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    skeleton_ = new SkeletonRows(4, stack_);
    skeleton_->setObjectName(QStringLiteral("sessionsSkeletonRows"));
    // The last column has an empty header and holds the delete buttons.
    table_ = new SortableTable(QStringLiteral("quillane.anthropometry"),
                               { { QStringLiteral("anthropometry.measuredAt") },
                                 { QStringLiteral("anthropometry.weight"), true, true },
                                 { QStringLiteral("anthropometry.bodyFat"), true, true },
                                 { QStringLiteral("anthropometry.muscleMass"), true, true },
                                 { QStringLiteral("anthropometry.sumSkinfolds"), true, true },
                                 { QStringLiteral("anthropometry.isak.formulaLabel") },
                                 { QStringLiteral("anthropometry.waist"), true, true },
                                 { QString(), false } },
                               stack_);
    table_->setObjectName(QStringLiteral("sessionsTable"));
    model_ = new AnthropometrySessionsModel(this);
    table_->setSourceModel(model_);
    // The 40 px row height also feeds the height set in setSessions.
    table_->view()->verticalHeader()->setDefaultSectionSize(40);
    // With tab navigation off, Tab leaves the table instead of moving from cell to cell.
    table_->view()->setTabKeyNavigation(false);
    // The filter catches the Delete key on the view.
    table_->view()->installEventFilter(this);
    QHeaderView *columns = table_->view()->horizontalHeader();
    // Columns as wide as their header or values (the Italian headers are long); the formula's
    // name takes what is left.
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(AnthropometrySessionsModel::Formula, QHeaderView::Stretch);
    columns->setSectionResizeMode(AnthropometrySessionsModel::Actions, QHeaderView::Fixed);
    // The actions column is fixed at 48 px.
    columns->resizeSection(AnthropometrySessionsModel::Actions, 48);
    columns->setStretchLastSection(false);
    empty_ =
        new EmptyState(QStringLiteral("quillane.noMeasurements"), QStringLiteral("anthropometry.addFirst"),
                       QStringLiteral("anthropometry.addMeasurement"), stack_);
    empty_->setObjectName(QStringLiteral("sessionsEmptyState"));
    // The action button may be absent, so it is checked before naming.
    if (empty_->actionButton())
        empty_->actionButton()->setObjectName(QStringLiteral("emptyAddMeasurementButton"));
    stack_->addWidget(skeleton_);
    stack_->addWidget(table_);
    stack_->addWidget(empty_);

    connect(empty_, &EmptyState::actionTriggered, this, &AnthropometrySessions::addRequested);
    // A sort moves the rows under their buttons; the buttons follow their persistent indexes,
    // but the view sizes them again only on the next layout.
    connect(table_->proxy(), &QAbstractItemModel::layoutChanged, this,
            &AnthropometrySessions::placeDeleteButtons);
    onLanguageChange(this, [this] { model_->retranslate(); });
}

AnthropometrySessions::~AnthropometrySessions()
{
    // The question lives on the window; it must not outlive the table that asked it.
    delete confirm_.data();
}

void AnthropometrySessions::setSessions(const QList<db::Anthropometry> &sessions, bool loading,
                                        const QTimeZone &zone)
{
    // clientId_ comes from the first session and is used when deleting; an empty list leaves it
    // empty.
    clientId_ = sessions.isEmpty() ? QString() : sessions.first().clientId.value_or(QString());
    // Sessions are never edited: the same ids are the same rows, and the table is left alone so a
    // row or a button keeps the keyboard focus while the stores report other changes.
    QStringList ids;
    for (const db::Anthropometry &session : sessions)
        ids << session.id.value_or(QString());
    // The row-count check also resets when the model holds a different number of rows than the new
    // list.
    if (ids != shownIds_ || zone != shownZone_ || model_->rowCount() != sessions.size()) {
        shownIds_ = ids;
        shownZone_ = zone;
        model_->setSessions(sessions, zone);
    }
    if (sessions.isEmpty())
        stack_->setCurrentWidget(loading ? static_cast<QWidget *>(skeleton_) : empty_);
    else
        stack_->setCurrentWidget(table_);
    // The card grows with the list (the page scrolls) up to a dozen rows, then the table scrolls.
    // Without rows the table is hidden and must not keep the stack tall.
    QTableView *view = table_->view();
    if (sessions.isEmpty()) {
        table_->setMinimumHeight(0);
        table_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // Height is the header plus rows times the row size plus both frames; 20 sessions are
        // capped at 12 rows, i.e. 480 px of rows, and the rest scroll.
        const int rows = std::min(int(sessions.size()), 12);
        table_->setFixedHeight(view->horizontalHeader()->sizeHint().height()
                               + rows * view->verticalHeader()->defaultSectionSize()
                               + 2 * view->frameWidth());
    }
    // Runs even when the model was not reset, filling any row still missing its button.
    placeDeleteButtons();
}

void AnthropometrySessions::placeDeleteButtons()
{
    QTableView *view = table_->view();
    // Only while the view shows the proxy do these indexes line up with its rows.
    if (view->model() != table_->proxy())
        return;
    for (int r = 0; r < table_->proxy()->rowCount(); ++r) {
        const QModelIndex cell = table_->proxy()->index(r, AnthropometrySessionsModel::Actions);
        const QString id = cell.data(AnthropometrySessionsModel::kIdRole).toString();
        auto *button = qobject_cast<IconButton *>(view->indexWidget(cell));
        // A button already holding this row's id is kept; a missing or mismatched one is replaced,
        // and setIndexWidget deletes the one it replaces.
        if (button && button->property("sessionId").toString() == id)
            continue;
        button = new IconButton(trashIcon(), QStringLiteral("anthropometry.deleteMeasurement"));
        button->setObjectName(QStringLiteral("deleteMeasurementButton"));
        button->setProperty("sessionId", id);
        // The id is captured by value, so each button deletes the session it was made for.
        connect(button, &QAbstractButton::clicked, this, [this, id] { requestDelete(id); });
        view->setIndexWidget(cell, button);
    }
}

void AnthropometrySessions::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon is drawn in the text colour when made: a new theme draws it again.
    if (event->type() == QEvent::PaletteChange)
        for (IconButton *button : findChildren<IconButton *>(QStringLiteral("deleteMeasurementButton")))
            button->setIconName(trashIcon());
}

bool AnthropometrySessions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == table_->view() && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete
        && table_->view()->model() == table_->proxy()) {
        const QModelIndex current = table_->view()->currentIndex();
        if (current.isValid()) {
            // The id is read from column 0 of the current row, which kIdRole answers like any
            // other column.
            requestDelete(current.siblingAtColumn(0).data(AnthropometrySessionsModel::kIdRole).toString());
            // The event is consumed so the view does not act on Delete itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AnthropometrySessions::requestDelete(const QString &sessionId)
{
    // Any earlier question is deleted first, so only one is open at a time.
    delete confirm_.data();
    confirm_ = new ConfirmDialog(window(), QStringLiteral("anthropometry.deleteMeasurement"),
                                 QStringLiteral("anthropometry.deleteMeasurementConfirm"),
                                 ConfirmDialog::Variant::Danger, QStringLiteral("common.delete"),
                                 QStringLiteral("common.cancel"));
    confirm_->setObjectName(QStringLiteral("deleteMeasurementDialog"));
    confirm_->confirmButton()->setObjectName(QStringLiteral("deleteMeasurementConfirmButton"));
    confirm_->cancelButton()->setObjectName(QStringLiteral("deleteMeasurementCancelButton"));
    // sessionId is captured by value, so the confirmed delete targets the row that asked.
    connect(confirm_, &ConfirmDialog::confirmed, this, [this, sessionId] { deleteConfirmed(sessionId); });
    confirm_->open(confirm_->cancelButton());
}

void AnthropometrySessions::deleteConfirmed(const QString &sessionId)
{
    // The outcome is told through the toasts, which live as long as the window, even when the
    // screen has gone meanwhile.
    ToastStack &toasts = toasts_;
    // The task is tied to the toasts, not to this widget, and clientId_ is read at the moment of
    // the call.
    runFor<void>(
        &toasts, store_.deleteMeasurement(sessionId, clientId_),
        [&toasts] { toasts.success(i18n::tr(QStringLiteral("anthropometry.measurementDeleted"))); },
        [&toasts](std::exception_ptr error) {
            log::error(log::anthropometry(), QStringLiteral("Failed to delete measurement:"),
                       log::describe(error));
            toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        });
}

} // namespace menvo::ui
