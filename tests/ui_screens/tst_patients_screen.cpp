// The Patients screen over a small local database: triage order, the filter and the search, the
// empty states, a row opening the patient; and AddPatientDialog's paths against a fake backend.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/db_error.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/activity_store.h"
#include "stores/invite_store.h"
#include "stores/patient_store.h"
#include "support/fake_client_options.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/collapsible_card.h"
#include "ui/kit/fields.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/add_patient_dialog.h"
#include "ui/screens/patients_screen.h"
#include "ui/screens/patients_table.h"
#include "ui/screens/pending_invitations.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

using namespace menvo;

namespace {

// The professional every relation row is created for and the screen runs as.
const QString kMe = QStringLiteral("me");

struct Fixture
{
    // Members are built in declaration order, so network, db, storage and connectivity must stay
    // declared above client and the stores that use them.
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          patients(stores::PatientStore::Services { db.local(), client, db.clock }),
          activity(stores::ActivityStore::Services { db.local(), db.clock }),
          invites(stores::InviteStore::Services { client, db.clock, connectivity })
    {
        // On failure QVERIFY records it and leaves the constructor at once, so the fallback is
        // left unset.
        QVERIFY(db.initialize());
        // Requests without their own route, such as invitation reads, get 200 with an empty JSON
        // array.
        network.setFallback(
            [](const test::FakeRequest &) { return test::FakeResponse::json(200, QJsonArray {}); });
    }

    // Adds a client whose email is the id at example.test, and a relation with the given status
    // invited 86400 seconds before the fake clock's now. If lastLogDaysAgo is left invalid there
    // is no food log; otherwise one lunch is dated that many days before today.
    void patient(const QString &client, const QString &name, const QString &status,
                 QVariant lastLogDaysAgo = {})
    {
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, ?, "
                               "?, 'client', 0)"),
                { client, client + QStringLiteral("@example.test"), name });
        db.exec(QStringLiteral(
                    "INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
                    "invited_at) VALUES (?, ?, ?, ?, 'nutrition', ?)"),
                { QStringLiteral("rel-") + client, kMe, client, status, db.clock.nowSeconds() - 86400 });
        if (lastLogDaysAgo.isValid())
            db.exec(QStringLiteral("INSERT INTO food_logs (id, client_id, logged_date, meal_type, logged_at) "
                                   "VALUES (?, ?, ?, 'lunch', 0)"),
                    { QStringLiteral("log-") + client, client,
                      db.clock.localDate().addDays(-lastLogDaysAgo.toInt()).toString(Qt::ISODate) });
    }

    void show()
    {
        // Assigning a new window destroys the previous one along with the screen inside it.
        // Calling show twice therefore rebuilds the screen, while preferences, a fixture member,
        // carry over.
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        auto *column = new QVBoxLayout(window.get());
        toasts = new ui::ToastStack(window.get());
        // The open callback records every path it receives, which rowOpensThePatient checks.
        screen =
            new ui::PatientsScreen({ { *toasts, dialog, db.clock,
                                       [this](const QString &path) { opened << path; }, kMe, preferences },
                                     patients,
                                     activity,
                                     invites },
                                   window.get());
        // Every change the screen makes to its model keeps the model's contract.
        new QAbstractItemModelTester(screen->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     window.get());
        // The proxy behind the view is checked the same way, since sorting, filtering and search
        // all change it.
        new QAbstractItemModelTester(screen->table()->proxy(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, window.get());
        column->addWidget(screen);
        window->show();
        // Geometry checks need the window mapped, so this waits until it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Reads names in the proxy's order, so the result reflects the current sort, filter and
    // search.
    QStringList names() const
    {
        QStringList out;
        const QAbstractItemModel *rows = screen->table()->proxy();
        for (int r = 0; r < rows->rowCount(); ++r)
            out << rows->index(r, ui::PatientsTableModel::Name).data().toString();
        return out;
    }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::FakeConnectivity connectivity;
    stores::PatientStore patients;
    stores::ActivityStore activity;
    stores::InviteStore invites;
    std::unique_ptr<QWidget> window;
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;
    ui::ToastStack *toasts = nullptr;
    ui::PatientsScreen *screen = nullptr;
    QStringList opened;
};

} // namespace

class TstPatientsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // init runs before every test function and restores English after the data-driven badge test
    // switched languages.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // Who needs attention comes first: never logged, then a week without a log, then on track.
    // The invitation panels open folded with their counts, so at 1200x800 the table shows at
    // least five patients without scrolling; what the nutritionist opens stays open next time.
    void invitationPanelsFoldSoPatientsComeFirst()
    {
        Fixture f;
        // Six active patients who all logged today.
        for (int i = 0; i < 6; ++i)
            f.patient(QStringLiteral("c%1").arg(i), QStringLiteral("Patient %1").arg(i),
                      QStringLiteral("active"), 0);
        // Pending relations stay out of the table, so only the six names are expected.
        for (int i = 0; i < 3; ++i)
            f.patient(QStringLiteral("p%1").arg(i), QStringLiteral("Pending %1").arg(i),
                      QStringLiteral("pending"));
        f.show();
        // Shrinks the window to 800 px high after showing it; this is the height the layout check
        // below measures against.
        f.window->resize(1200, 800);
        QTRY_COMPARE(f.names().size(), 6);
        ui::CollapsibleCard *card = f.screen->pending()->card();
        QTRY_VERIFY(card->isVisible());
        QVERIFY(!card->isExpanded());
        QCOMPARE(card->countBadge()->text(), QStringLiteral("3"));
        QVERIFY(!f.screen->pending()->findChild<QWidget *>(QStringLiteral("pendingRow"))->isVisible());
        // The viewport's top in window coordinates plus five default row heights must fit inside
        // the window's height.
        QTRY_VERIFY([&] {
            QTableView *view = f.screen->table()->view();
            const int top = view->viewport()->mapTo(f.window.get(), QPoint(0, 0)).y();
            return top + 5 * view->verticalHeader()->defaultSectionSize() <= f.window->height();
        }());

        card->toggle()->click();
        QVERIFY(f.screen->pending()->findChild<QWidget *>(QStringLiteral("pendingRow"))->isVisible());
        // Rebuilds the screen with the same preferences. The panel is expected to come back
        // expanded because its state was stored.
        f.show();
        QTRY_VERIFY(f.screen->pending()->card()->isExpanded());
    }

    void triageOrderFilterAndSearch()
    {
        Fixture f;
        // Ana logged today, Bea never logged, Cid logged seven days ago and is inactive, and Pia
        // is only pending.
        f.patient(QStringLiteral("a"), QStringLiteral("Ana Ok"), QStringLiteral("active"), 0);
        f.patient(QStringLiteral("b"), QStringLiteral("Bea Never"), QStringLiteral("active"));
        f.patient(QStringLiteral("c"), QStringLiteral("Cid Week"), QStringLiteral("inactive"), 7);
        f.patient(QStringLiteral("p"), QStringLiteral("Pia Pending"), QStringLiteral("pending"));
        f.show();
        QTRY_COMPARE(f.names().size(), 3);
        // Never logged comes first, then the week-old log, then today's; Pia stays out, leaving
        // three.
        QTRY_COMPARE(f.names(),
                     (QStringList { QStringLiteral("Bea Never"), QStringLiteral("Cid Week"),
                                    QStringLiteral("Ana Ok") }));
        QCOMPARE(f.screen->findChild<QLabel *>(QStringLiteral("patientCountLabel"))->text(),
                 QStringLiteral("3 patients"));
        // The pending invitation is listed apart, not in the table.
        QTRY_VERIFY(f.screen->pending()->isVisible());

        auto *filter = f.screen->findChild<ui::SegmentedChoice *>(QStringLiteral("patientFilterChoice"));
        // The inactive filter leaves only Cid; clicking all restores the full list before the
        // search checks.
        QTest::mouseClick(filter->button(QStringLiteral("inactive")), Qt::LeftButton);
        QCOMPARE(f.names(), QStringList { QStringLiteral("Cid Week") });
        QTest::mouseClick(filter->button(QStringLiteral("all")), Qt::LeftButton);

        auto *search = f.screen->findChild<ui::TextField *>(QStringLiteral("patientSearchField"));
        // Whitespace alone counts as no search.
        search->setText(QStringLiteral("  "));
        QCOMPARE(f.names().size(), 3);
        // Matching ignores case.
        search->setText(QStringLiteral("ANA"));
        QCOMPARE(f.names(), QStringList { QStringLiteral("Ana Ok") });
        search->setText(QStringLiteral("b@example"));
        QCOMPARE(f.names(), QStringList { QStringLiteral("Bea Never") });
        search->setText(QStringLiteral("nobody"));
        QVERIFY(f.names().isEmpty());
        // An empty result shows the table's empty message.
        QTRY_VERIFY(f.screen->table()->isShowingEmptyMessage());
    }

    void rowOpensThePatient()
    {
        Fixture f;
        f.patient(QStringLiteral("a"), QStringLiteral("Ana Ok"), QStringLiteral("active"), 0);
        f.show();
        QTRY_COMPARE(f.names().size(), 1);
        Q_EMIT f.screen->table()->rowActivated(0);
        QCOMPARE(f.opened, QStringList { QStringLiteral("/patients/a") });
    }

    void noPatientsShowsTheInvitation()
    {
        Fixture f;
        f.show();
        // With no patients the invitation empty state appears, and its action opens the add
        // dialog.
        auto *empty = f.screen->findChild<ui::EmptyState *>(QStringLiteral("patientsEmptyState"));
        QTRY_VERIFY(empty->isVisible());
        QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
        QTRY_VERIFY(f.screen->addDialog()->isOpen());
    }

    // A list that could not be read is not "no patients yet": the error, and Try Again reads it.
    void aFailedLoadIsNotAnEmptyList()
    {
        Fixture f;
        f.patient(QStringLiteral("a"), QStringLiteral("Ana Ok"), QStringLiteral("active"), 0);
        // Read by the hook and written by the test, hence atomic.
        std::atomic<bool> failing = true;
        // The hook throws only for the patient-list query, recognised by its SQL text.
        f.db.database()->setStatementHook([&failing](const QString &sql) {
            if (failing && sql.contains(QLatin1String("FROM \"professional_clients\" WHERE")))
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        f.show();
        auto *failed = f.screen->findChild<ui::EmptyState *>(QStringLiteral("patientsLoadErrorState"));
        QTRY_VERIFY(failed->isVisible());
        // The no-patients state stays hidden while the error is shown.
        QVERIFY(!f.screen->findChild<ui::EmptyState *>(QStringLiteral("patientsEmptyState"))->isVisible());
        QCOMPARE(failed->actionButton()->text(), QStringLiteral("Try Again"));

        failing = false;
        // Try Again reads the list again, and with the hook no longer failing Ana appears.
        QTest::mouseClick(failed->actionButton(), Qt::LeftButton);
        QTRY_COMPARE(f.names(), QStringList { QStringLiteral("Ana Ok") });
        QVERIFY(!failed->isVisible());
        // Clears the hook, which refers to the local failing, before that variable and the fixture
        // are destroyed.
        f.db.database()->setStatementHook({});
    }

    // The triage badge is never dropped for a long translation (the Italian one is the longest):
    // the name gives way first, and only a very narrow cell elides the badge itself.
    void theBadgeShowsInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("available");
        QTest::addColumn<bool>("wholeBadge");
        // Every language is tried at two widths: the full name column and a narrow cell.
        for (const char *language : { "en", "es", "it" }) {
            // The name column's 300 px less the avatar and the padding.
            QTest::addRow("%s, name column", language) << QString::fromLatin1(language) << 246 << true;
            // 110 px is too narrow for the whole badge, so it must be elided.
            QTest::addRow("%s, narrow", language) << QString::fromLatin1(language) << 110 << false;
        }
    }
    void theBadgeShowsInEveryLanguage()
    {
        QFETCH(QString, language);
        QFETCH(int, available);
        QFETCH(bool, wholeBadge);
        i18n::Translator::instance().setLanguage(language);
        // The badge text in the current language, for a count of 3.
        const QString badge = i18n::tr(QStringLiteral("triage.planEnds"), { { QStringLiteral("count"), 3 } });
        // The name is measured in DemiBold at the default size and the badge in 11 px DemiBold;
        // both metrics are passed to the layout function.
        QFont bold;
        bold.setWeight(QFont::DemiBold);
        QFont small;
        small.setPixelSize(11);
        small.setWeight(QFont::DemiBold);
        const QFontMetrics nameMetrics(bold);
        const QFontMetrics badgeMetrics(small);
        const ui::NameBadgeLine line = ui::layoutNameAndBadge(QStringLiteral("Sofía López Hernández"), badge,
                                                              nameMetrics, badgeMetrics, available);
        // The badge is never dropped, it is whole only when wholeBadge says so, some name is
        // always kept, and name width plus 8 plus badge width fits within available.
        QVERIFY(!line.badge.isEmpty());
        QCOMPARE(line.badge == badge, wholeBadge);
        QVERIFY(!line.name.isEmpty());
        QVERIFY(nameMetrics.horizontalAdvance(line.name) + 8 + line.badgeWidth <= available);
    }

    void addPatientPaths_data()
    {
        // Each case answers 400 with code P0001 and a message. fieldError is the text the dialog
        // should show, and noAccount selects the no-account panel instead.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fieldError"); // empty: none
        QTest::addColumn<bool>("noAccount");
        // CLIENT_NOT_FOUND shows the no-account panel and leaves the field error empty.
        QTest::newRow("no account") << 400 << "CLIENT_NOT_FOUND" << QString() << true;
        QTest::newRow("already invited") << 400 << "CLIENT_ALREADY_INVITED"
                                         << "This patient is already invited or active" << false;
        // A message the dialog does not recognise is shown verbatim.
        QTest::newRow("other") << 400 << "Invitations are paused"
                               << "Invitations are paused" << false;
    }
    void addPatientPaths()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, fieldError);
        QFETCH(bool, noAccount);
        Fixture f;
        f.network.on(
            "POST", QStringLiteral("/rest/v1/rpc/invite_client"),
            test::FakeResponse::json(status,
                                     QJsonObject { { QStringLiteral("code"), QStringLiteral("P0001") },
                                                   { QStringLiteral("message"), message } }));
        f.show();
        ui::AddPatientDialog *dialog = f.screen->addDialog();
        dialog->openDialog();
        auto *send = dialog->findChild<QPushButton *>(QStringLiteral("sendInviteButton"));
        QVERIFY(!send->isEnabled()); // blank
        QTest::keyClicks(dialog->emailField(), QStringLiteral("not an address"));
        // Any non-blank text enables sending; whether the address is valid is judged on send.
        QVERIFY(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        // The error is compared without waiting, so the address is rejected on the spot.
        QCOMPARE(dialog->fieldError()->text(), QStringLiteral("Please enter a valid email address."));

        dialog->emailField()->clear();
        QTest::keyClicks(dialog->emailField(), QStringLiteral("new@example.test"));
        QVERIFY(dialog->fieldError()->text().isEmpty()); // typing clears it
        QTest::mouseClick(send, Qt::LeftButton);
        if (noAccount) {
            QTRY_VERIFY(dialog->isShowingNoAccount());
            QVERIFY(dialog->fieldError()->text().isEmpty());
            // Typing hides the panel again.
            QTest::keyClicks(dialog->emailField(), QStringLiteral("x"));
            QVERIFY(!dialog->isShowingNoAccount());
        } else {
            QTRY_COMPARE(dialog->fieldError()->text(), fieldError);
            QVERIFY(!dialog->isShowingNoAccount());
        }
        // Closing forgets everything.
        dialog->close();
        dialog->openDialog();
        QCOMPARE(dialog->emailField()->text(), QString());
        QVERIFY(dialog->fieldError()->text().isEmpty());
        QVERIFY(!dialog->isShowingNoAccount());
    }

    void addPatientSuccessClosesTheDialog()
    {
        Fixture f;
        f.network.on("POST", QStringLiteral("/rest/v1/rpc/invite_client"),
                     test::FakeResponse::json(
                         200,
                         QJsonArray { QJsonObject {
                             { QStringLiteral("relation_id"), QStringLiteral("rel-n") },
                             { QStringLiteral("client_id"), QStringLiteral("n") },
                             { QStringLiteral("client_email"), QStringLiteral("new@example.test") } } }));
        f.show();
        ui::AddPatientDialog *dialog = f.screen->addDialog();
        dialog->openDialog();
        // The address is typed with surrounding spaces and capitals.
        QTest::keyClicks(dialog->emailField(), QStringLiteral(" New@Example.test "));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sendInviteButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(!f.toasts->toasts().isEmpty());
        // The success toast is the last one shown, and the dialog then closes.
        QCOMPARE(f.toasts->toasts().last()->message(), QStringLiteral("Invitation sent successfully"));
        QTRY_VERIFY(!dialog->isOpen());
        // The invitation is listed as pending with the address it was sent to.
        QTRY_VERIFY(f.screen->pending()->isVisible());
        // The new relation rel-n from the reply is stored locally with status pending.
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT status FROM professional_clients WHERE id = 'rel-n'"))
                     .toString(),
                 QStringLiteral("pending"));
    }
};

QTEST_MAIN(TstPatientsScreen)
#include "tst_patients_screen.moc"
