/*
 * Builds the patients screen: a header with a count and an add button, the folded
 * pending-invitation and link-invitation cards, a search field with an All/Active/Inactive filter,
 * and a stack that shows the patients table, an empty state or a load-error state. A patient-store
 * change runs render(), which splits pending patients from the rest, feeds the pending panel and
 * the count, and asks the activity store for the rest's activity only when that list changed.
 * renderTable() then rebuilds the model from triage-ordered, filtered and searched rows. Search,
 * filter and activity changes rerun only renderTable(). load() reads the patients once per
 * professional id, and the retry action clears that memory so it reads again.
 */
#include "ui/screens/patients_screen.h"

#include "host/clock.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/activity_store.h"
#include "stores/invite_store.h"
#include "stores/triage.h"
#include "ui/kit/collapsible_card.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/add_patient_dialog.h"
#include "ui/screens/link_invites.h"
#include "ui/screens/patients_table.h"
#include "ui/screens/pending_invitations.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace menvo::ui {

// The stores in Deps are references, so the screen must not outlive them.
PatientsScreen::PatientsScreen(Deps deps, QWidget *parent) : QWidget(parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("patientsScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);

    // The header supplies both the count label, which render() rewrites, and the action button,
    // which is wired to the add dialog below.
    auto *header =
        new ScreenHeader(QStringLiteral("quillane.myPatients"), QStringLiteral("quillane.addPatient"), this);
    count_ = header->countLabel();
    count_->setObjectName(QStringLiteral("patientCountLabel"));
    Button *add = header->actionButton();
    add->setObjectName(QStringLiteral("addPatientButton"));
    column->addWidget(header);

    // The panel gets no rows from the store itself; render() hands it the pending ones.
    pending_ = new PendingInvitations({ d_.context, d_.patients, d_.invites }, this);
    column->addWidget(pending_);
    links_ = new LinkInvitePanel(d_.invites, d_.context.toasts, this);
    column->addWidget(links_);
    // The invitation panels open folded (their headings keep the counts) so the patients come
    // first; whatever the nutritionist opens stays open on this device.
    pending_->card()->rememberIn(d_.context.preferences, QStringLiteral("quillane-pending-invitations-open"),
                                 false);
    links_->card()->rememberIn(d_.context.preferences, QStringLiteral("quillane-link-invites-open"), false);

    auto *tools = new QHBoxLayout;
    search_ = new TextField(QStringLiteral("common.search"), TextField::Kind::Search, this);
    search_->setObjectName(QStringLiteral("patientSearchField"));
    search_->setPlaceholderKey(QStringLiteral("search.placeholder"));
    tools->addWidget(search_, 1);
    filter_ = new SegmentedChoice(QStringLiteral("common.filter"), this);
    filter_->setObjectName(QStringLiteral("patientFilterChoice"));
    filter_->addOption(QStringLiteral("all"), QStringLiteral("common.all"));
    filter_->addOption(QStringLiteral("active"), QStringLiteral("common.active"));
    filter_->addOption(QStringLiteral("inactive"), QStringLiteral("common.inactive"));
    // Starting at "all" matters: renderTable() skips the status test only for that exact value,
    // and any other value must equal a row's status string.
    filter_->setValue(QStringLiteral("all"));
    tools->addWidget(filter_);
    column->addLayout(tools);

    // content_ holds the three alternatives, and renderTable() picks the current one by widget,
    // not by index.
    content_ = new QStackedWidget(this);
    // At narrow widths the name gives way first (elided), then the measurements fold away into
    // the row's tooltip: the table never scrolls sideways.
    table_ = new SortableTable(QStringLiteral("quillane.myPatients"),
                               { { .titleKey = QStringLiteral("auth.fullName"), .minimumWidth = 220 },
                                 { .titleKey = QStringLiteral("goal.label"), .foldOrder = 3 },
                                 { .titleKey = QStringLiteral("patientsTable.lastLog") },
                                 { .titleKey = QStringLiteral("patientsTable.adherence7"), .foldOrder = 5 },
                                 { .titleKey = QStringLiteral("anthropometry.bodyFat"), .foldOrder = 4 },
                                 { .titleKey = QStringLiteral("anthropometry.muscleMass"), .foldOrder = 2 },
                                 { .titleKey = QStringLiteral("anthropometry.sumSkinfolds"), .foldOrder = 1 },
                                 { .titleKey = QStringLiteral("status.label") } },
                               content_);
    table_->setObjectName(QStringLiteral("patientsTable"));
    table_->setEmptyMessageKey(QStringLiteral("search.noResults"));
    table_->setRowsActivatable(true);
    model_ = new PatientsTableModel(this);
    table_->setSourceModel(model_);
    // The Name column gets its own delegate, which paints the avatar, the name, the badge and the
    // e-mail on two lines. The 52-pixel rows leave room for those two lines.
    table_->view()->setItemDelegateForColumn(PatientsTableModel::Name,
                                             new PatientNameDelegate(table_->view()));
    table_->view()->verticalHeader()->setDefaultSectionSize(52);
    table_->setFitToWidth(true);
    // The page scrolls; the table keeps room for a useful number of rows.
    table_->setMinimumHeight(440);
    empty_ = new EmptyState(QStringLiteral("quillane.noPatients"), QStringLiteral("quillane.invitePatient"),
                            QStringLiteral("quillane.addPatient"), content_);
    empty_->setObjectName(QStringLiteral("patientsEmptyState"));
    // A list that could not be read is not an empty one: say so, and offer to read it again.
    loadError_ = new EmptyState(QStringLiteral("quillane.patientsLoadFailed"), {},
                                QStringLiteral("common.tryAgain"), content_);
    loadError_->setObjectName(QStringLiteral("patientsLoadErrorState"));
    content_->addWidget(table_);
    content_->addWidget(empty_);
    content_->addWidget(loadError_);
    column->addWidget(content_, 1);

    addDialog_ = new AddPatientDialog({ d_.context, d_.patients, d_.invites }, this);

    // A language change reruns render(), which rebuilds the translated count as well as the table
    // texts.
    onLanguageChange(this, [this] { render(); });
    connect(add, &QPushButton::clicked, addDialog_, &AddPatientDialog::openDialog);
    connect(empty_, &EmptyState::actionTriggered, addDialog_, &AddPatientDialog::openDialog);
    // Clearing loadedFor_ first is required: with the same id still stored, load() would return
    // without reading.
    connect(loadError_, &EmptyState::actionTriggered, this, [this] {
        loadedFor_.clear();
        load();
    });
    // Search and filter work only on rows already in the store, so renderTable() is enough and
    // nothing is read again.
    connect(search_, &QLineEdit::textChanged, this, &PatientsScreen::renderTable);
    connect(filter_, &SegmentedChoice::valueChanged, this, &PatientsScreen::renderTable);
    // The activated row is used as an index into the model's own rows, so it names the patient
    // that the model holds at that index.
    connect(table_, &SortableTable::rowActivated, this, [this](int sourceRow) {
        d_.context.navigate(paths::patient(model_->row(sourceRow).patient.clientId));
    });
    // A patient change needs the full render() (pending panel, count, activity request). An
    // activity change affects only the table.
    connect(&d_.patients, &stores::PatientStore::changed, this, &PatientsScreen::render);
    connect(&d_.activity, &stores::ActivityStore::changed, this, &PatientsScreen::renderTable);
    load();
}

// On arrival (the screen is built anew in every session); a failure stays in the store's error.
void PatientsScreen::load()
{
    // An empty id means nothing is read. A repeated id also returns, so each professional is read
    // once until the retry clears loadedFor_.
    const QString id = d_.context.professionalId;
    if (id.isEmpty() || id == loadedFor_)
        return;
    // The id is stored before the request ends, so a second call while it runs does not read
    // again. After a failure it stays stored too, so only the retry reads again.
    loadedFor_ = id;
    // Failures are ignored here because renderTable() reads state.loadFailed and shows the error
    // state from it.
    runFor<void>(this, d_.patients.loadPatients(id), {}, [](std::exception_ptr) {});
}

void PatientsScreen::render()
{
    const auto &state = d_.patients.state();
    QList<stores::PatientRow> pending;
    QStringList others;
    // Pending rows go whole to the panel. The others are kept only as client ids, which the
    // activity request needs.
    for (const stores::PatientRow &row : state.patients) {
        if (row.status == QLatin1String("pending"))
            pending << row;
        else
            others << row.clientId;
    }
    pending_->setRows(pending);
    // The count is hidden while loading, so a zero from an unfinished read is not shown.
    count_->setVisible(!state.isLoading);
    count_->setText(
        i18n::tr(QStringLiteral("count.patients"), { { QStringLiteral("count"), others.size() } }));
    // The activity follows the listed patients; the same list is not read again.
    const QString key = others.join(QLatin1Char(','));
    if (key != activityKey_) {
        activityKey_ = key;
        runFor<void>(this, d_.activity.load(others), {}, [](std::exception_ptr) {});
    }
    renderTable();
}

// Triage order first, then the filter and the search; the table's own sort applies on top.
void PatientsScreen::renderTable()
{
    const auto &state = d_.patients.state();
    QList<stores::PatientRow> others;
    for (const stores::PatientRow &row : state.patients)
        if (row.status != QLatin1String("pending"))
            others << row;
    // The table shows loading only while nothing is listed yet, so a reload keeps the existing
    // rows visible.
    const bool loading = state.isLoading && others.isEmpty();
    table_->setLoading(loading);
    QWidget *shown = table_;
    // With loading over and no non-pending rows, a failed read shows the error state and a
    // successful one shows the invite-first empty state.
    if (!loading && others.isEmpty())
        shown = state.loadFailed ? static_cast<QWidget *>(loadError_) : empty_;
    content_->setCurrentWidget(shown);

    const QDateTime now = d_.context.clock.now();
    const QTimeZone zone = d_.context.clock.timeZone();
    // Patients without loaded activity are simply absent from the hash and stay without a snapshot
    // below.
    const QHash<QString, stores::ActivitySnapshot> snapshots = d_.activity.snapshotsFor(others);
    const QList<stores::PatientRow> ordered = stores::sortByTriage(
        others, [](const stores::PatientRow &row) { return row.clientId; }, snapshots, now, zone);

    const QString filter = filter_->value();
    const QString search = search_->text();
    // Whitespace alone counts as no search. The needle itself is not trimmed, so " ann" must match
    // with its leading space.
    const bool searching = !search.trimmed().isEmpty();
    const QString needle = search.toLower();
    QList<PatientsTableModel::Row> rows;
    for (const stores::PatientRow &row : ordered) {
        if (filter != QLatin1String("all") && row.status != filter)
            continue;
        if (searching) {
            // A row without a profile has an empty name and e-mail, and since the needle is never
            // empty while searching, such a row is dropped from any search.
            const QString name =
                row.profile ? row.profile->fullName.value_or(QString()).toLower() : QString();
            const QString email = row.profile ? row.profile->email.value_or(QString()).toLower() : QString();
            if (!name.contains(needle) && !email.contains(needle))
                continue;
        }
        // Rows without a snapshot keep std::nullopt and no reasons, and the model then shows
        // placeholder dashes in the activity columns.
        PatientsTableModel::Row entry { row, std::nullopt, {} };
        const auto snapshot = snapshots.constFind(row.clientId);
        if (snapshot != snapshots.cend()) {
            entry.snapshot = *snapshot;
            entry.reasons = stores::triageReasons(*snapshot, now, zone);
        }
        rows << entry;
    }
    // Today is the clock's date in its own zone, which the model uses to count the days since the
    // last log.
    model_->setRows(std::move(rows), now.toTimeZone(zone).date());
}

} // namespace menvo::ui
