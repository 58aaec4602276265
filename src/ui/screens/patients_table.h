#pragma once

#include "stores/patient_store.h"
#include "stores/triage.h"
#include "ui/kit/sortable_table.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <optional>

namespace menvo::ui {

// The patient list's rows in their triage order: name (with avatar, triage badge and e-mail),
// goal, last log, 7-day adherence, the three body-composition trends and the status. Display
// texts in Qt::DisplayRole, sort values in TableSortProxy::kSortRole (none: sorts last).
class PatientsTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Name,
        Goal,
        LastLog,
        Adherence,
        BodyFat,
        Muscle,
        Skinfolds,
        Status,
        ColumnCount
    };
    enum Role
    {
        EmailRole = Qt::UserRole + 10,
        AvatarRole,
        BadgeRole, // the triage badge text, empty without one
        ClientIdRole,
        ToneRole, // "toward", "away", "neutral" for a trend cell with a goal view; "success", "warning",
                  // "neutral" for the status badge
    };

    struct Row
    {
        stores::PatientRow patient;
        std::optional<stores::ActivitySnapshot> snapshot;
        QList<stores::TriageReason> reasons;
    };

    explicit PatientsTableModel(QObject *parent = nullptr);

    void setRows(QList<Row> rows, const QDate &today);
    const Row &row(int index) const { return rows_.at(index); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QVariant trendData(const Row &row, int column, int role) const;

    QList<Row> rows_;
    QDate today_;
};

// How a name and its triage badge share one line of `available` pixels. The badge is what needs
// attention, so it keeps its room and the name is elided to leave it (down to a few letters);
// only a line too short even for that elides the badge too. Widths include the badge's padding.
struct NameBadgeLine
{
    QString name;
    QString badge; // empty: no badge
    int badgeWidth = 0;
};
NameBadgeLine layoutNameAndBadge(const QString &name, const QString &badge, const QFontMetrics &nameMetrics,
                                 const QFontMetrics &badgeMetrics, int available);

// Paints the name cell: the avatar letter in a circle, the name, the triage badge, the e-mail
// under them. Everything is drawn as plain text.
class PatientNameDelegate : public CellDelegate
{
    Q_OBJECT
public:
    using CellDelegate::CellDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace menvo::ui
