#pragma once

#include "db/records.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

class QStackedWidget;

namespace menvo::stores {
class AnthropometryStore;
}

namespace menvo::ui {

class ConfirmDialog;
class EmptyState;
class SkeletonRows;
class SortableTable;
class ToastStack;

// A patient's sessions as stored (newest first): display texts in Qt::DisplayRole, sort values in
// TableSortProxy::kSortRole (the instant for the date; numbers for the measurements).
class AnthropometrySessionsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        MeasuredAt,
        Weight,
        BodyFat,
        Muscle,
        SumSkinfolds,
        Formula,
        Waist,
        Actions,
        ColumnCount
    };
    static constexpr int kIdRole = Qt::UserRole + 20;

    explicit AnthropometrySessionsModel(QObject *parent = nullptr);

    void setSessions(QList<db::Anthropometry> sessions, const QTimeZone &zone);
    const db::Anthropometry &session(int row) const { return sessions_.at(row); }
    // Texts follow the language: the views are told to read them again.
    void retranslate();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<db::Anthropometry> sessions_;
    QTimeZone zone_;
};

// The sessions table of the "Anthropometry" card: four skeleton rows while the first load runs,
// the empty state with "Add Measurement" without sessions, otherwise the sortable table whose rows
// each carry a "Delete measurement" button (Delete on a selected row does the same). Deleting asks
// a danger confirmation first.
class AnthropometrySessions : public QWidget
{
    Q_OBJECT
public:
    AnthropometrySessions(stores::AnthropometryStore &store, ToastStack &toasts, QWidget *parent = nullptr);
    ~AnthropometrySessions() override;

    // Loading is shown only while there is nothing to show yet.
    void setSessions(const QList<db::Anthropometry> &sessions, bool loading, const QTimeZone &zone);

    SortableTable *table() const { return table_; }
    AnthropometrySessionsModel *model() const { return model_; }
    EmptyState *emptyState() const { return empty_; }
    SkeletonRows *skeleton() const { return skeleton_; }
    ConfirmDialog *confirmDialog() const { return confirm_; }

    // Asks before deleting the session with that id.
    void requestDelete(const QString &sessionId);

Q_SIGNALS:
    void addRequested();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeDeleteButtons();
    void deleteConfirmed(const QString &sessionId);

    stores::AnthropometryStore &store_;
    ToastStack &toasts_;
    QStackedWidget *stack_;
    SkeletonRows *skeleton_;
    SortableTable *table_;
    AnthropometrySessionsModel *model_;
    EmptyState *empty_;
    QPointer<ConfirmDialog> confirm_;
    QString clientId_;
    QStringList shownIds_;
    QTimeZone shownZone_;
};

} // namespace menvo::ui
