#pragma once

#include "ui/kit/overlay.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointF>
#include <QString>
#include <functional>

class QLabel;
class QListView;

namespace menvo::ui {

class TextField;

struct PalettePatient
{
    QString clientId;
    QString fullName;
    QString email;
};

struct PalettePlan
{
    QString id;
    QString name;
    bool isActive = false;
};

// The palette's results: patients, then meal plans, then the fixed actions, each group under a
// heading row that cannot be selected; a group with nothing in it loses its heading too.
//
// With a query whose trimmed text is not empty, an item stays when its label, lower-cased,
// contains the query lower-cased as typed (surrounding spaces included), or its description does.
// A patient is labelled by the full name, else the e-mail, and described by the e-mail; a plan is
// described as Active or Inactive.
class PaletteModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        DescriptionRole = Qt::UserRole + 1,
        PathRole,
        HeadingRole, // true on a group heading row
    };

    struct Item
    {
        enum class Group
        {
            Patients,
            Plans,
            Actions
        };
        Group group;
        QString label;
        QString description;
        QString path;
    };

    explicit PaletteModel(QObject *parent = nullptr);

    // Builds every item from the given records in the current language and filters them again.
    void setSources(QList<PalettePatient> patients, QList<PalettePlan> plans);
    void setQuery(const QString &query);
    // Rebuilds the texts that come from the catalogue (headings, actions, Active/Inactive).
    void retranslate();

    QString query() const { return query_; }
    // Items kept by the query, in display (and keyboard) order, without headings.
    int resultCount() const;
    const Item *itemAt(int row) const;
    bool isHeading(int row) const;
    // First item row at or after `row` going `step` (+1 or -1); -1 when there is none.
    int selectableFrom(int row, int step) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Row
    {
        bool heading = false;
        Item::Group group = Item::Group::Patients;
        int item = -1; // index into items_ for an item row
    };
    void rebuildItems();
    void refilter();
    bool keeps(const Item &item) const;

    QList<PalettePatient> patients_;
    QList<PalettePlan> plans_;
    QList<Item> items_;
    QList<Row> rows_;
    QString query_;
};

// The search palette: a dialog near the top of the window with a query field and the grouped
// results. Opening reads the patients and plans afresh, clears the query, selects the first
// result and puts the focus in the field. Down and Up move the selection (no wrap) while the
// focus stays in the field, Enter runs the selected item, Escape closes; hovering a row selects
// it and a click runs it. Running an item closes the palette, then hands its path to `navigate`.
class SearchPalette : public Overlay
{
    Q_OBJECT
public:
    using PatientSource = std::function<QList<PalettePatient>()>;
    using PlanSource = std::function<QList<PalettePlan>()>;
    using Navigate = std::function<void(const QString &path)>;

    SearchPalette(QWidget *window, PatientSource patients, PlanSource plans, Navigate navigate);

    void openPalette();

    PaletteModel *model() const { return model_; }
    QListView *resultsView() const { return view_; }
    TextField *queryField() const { return field_; }
    // The selected row of the model, or -1.
    int selectedRow() const;

protected:
    QRect panelGeometry() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void select(int row);
    void runRow(int row);
    void onQueryChanged(const QString &text);
    void updateResultsShown();

    PatientSource patients_;
    PlanSource plans_;
    Navigate navigate_;
    PaletteModel *model_;
    TextField *field_ = nullptr;
    QListView *view_ = nullptr;
    QLabel *noResults_ = nullptr;
    QPointF lastPointer_ { -1, -1 };
};

} // namespace menvo::ui
