// The training card's reads against the local backend: a trainer's routines, seeded through the
// backend's API as the trainer, read by a nutritionist the patient shares with; a patient without
// a trainer; the local consent; a read given up on.

#include "backend/http.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/cross_training.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_accounts.h"
#include "support/test_backend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace menvo;
using namespace Qt::StringLiterals;
using test::runTask;
using test::TestBackend;

namespace {

// Inserts one row through the query builder and returns the stored row as the backend answered it.
// The seeded rows are inserted without an id, so callers read the id from this answer. runTask
// blocks until the insert's reply arrives.
QJsonObject inserted(backend::SupabaseClient &client, const QString &table, const QJsonObject &row)
{
    backend::QueryBuilder query = client.from(table);
    // returning() asks the insert to answer with the written rows, which is where first() takes
    // the stored row from.
    query.insert(QJsonArray { row }).returning();
    return runTask(query.rows()).first().toObject();
}

} // namespace

class TstCrossTrainingBackend : public QObject
{
    Q_OBJECT
    std::optional<TestBackend> backend_;
    // Four accounts: the nutritionist who reads, the trainer who writes, a patient with a trainer
    // and a patient without one.
    test::TestAccount nutritionist_, trainer_, trained_, untrained_;
    backend::MemorySessionStorage storage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    // The nutritionist's local database; it holds the local copy of the links, which decides
    // consent before any remote read.
    test::TempDatabase db_;

    // Every read in these tests is made as the nutritionist: the local database and the signed-in
    // client_ are passed together with the nutritionist's id. The optional abort controller is
    // handed to the load so a test can give the read up.
    stores::CrossTrainingView load(const QString &patient,
                                   std::shared_ptr<backend::AbortController> abort = nullptr)
    {
        return runTask(stores::loadCrossTraining(db_.local(), *client_, nutritionist_.id, patient, abort));
    }

private Q_SLOTS:
    void initTestCase()
    {
        backend_ = TestBackend::fromFixture();
        i18n::Translator::instance().setLanguage(u"en"_s);
        // All four accounts are signed up in the same "training" group, so the links below can
        // join them.
        nutritionist_ = test::signUpAccount(*backend_, u"nutritionist"_s, u"Nora Nutri"_s, u"training"_s);
        trainer_ = test::signUpAccount(*backend_, u"trainer"_s, u"Tomás Trainer"_s, u"training"_s);
        trained_ = test::signUpAccount(*backend_, u"client"_s, u"Tina Trained"_s, u"training"_s);
        untrained_ = test::signUpAccount(*backend_, u"client"_s, u"Uma Untrained"_s, u"training"_s);
        // The links as the invitations would have left them: both patients share with the
        // nutritionist; only one has a trainer.
        backend_->sql(
            u"INSERT INTO public.professional_clients (professional_id, client_id, service_type, status, "
            "share_cross_data) VALUES ('%1', '%3', 'nutrition', 'active', true), "
            "('%1', '%4', 'nutrition', 'active', true), ('%2', '%3', 'training', 'active', true)"_s.arg(
                nutritionist_.id, trainer_.id, trained_.id, untrained_.id));

        // The trainer writes the routines through the API.
        backend::MemorySessionStorage trainerStorage;
        // The trainer gets a client with its own session storage, so signing in as the trainer
        // leaves the nutritionist's storage_ untouched.
        backend::SupabaseClient trainer(backend_->clientOptions(), trainerStorage,
                                        host::SystemClock::instance());
        runTask(trainer.auth().signInWithPassword(trainer_.email, trainer_.password));
        // The active routine's name carries markup; the read test expects it back character for
        // character.
        const QString active = inserted(trainer, u"routines"_s,
                                        { { u"professional_id"_s, trainer_.id },
                                          { u"client_id"_s, trained_.id },
                                          { u"name"_s, u"Strength <b>A</b>"_s },
                                          { u"is_active"_s, true } })
                                   .value(u"id"_s)
                                   .toString();
        // An inactive routine for the same patient; the read test expects it to be listed after
        // the active one.
        inserted(trainer, u"routines"_s,
                 { { u"professional_id"_s, trainer_.id },
                   { u"client_id"_s, trained_.id },
                   { u"name"_s, u"Old plan"_s },
                   { u"is_active"_s, false } });
        // Monday's id is kept so the exercises can hang off it. Its stored day_name is "Lunes",
        // yet with the language set to English the expected label is just "Monday".
        const QString monday =
            inserted(trainer, u"routine_days"_s,
                     { { u"routine_id"_s, active }, { u"day_name"_s, u"Lunes"_s }, { u"weekday"_s, 1 } })
                .value(u"id"_s)
                .toString();
        // A second day with its own name on weekday 3; its expected label is "Legs · Wednesday".
        inserted(trainer, u"routine_days"_s,
                 { { u"routine_id"_s, active }, { u"day_name"_s, u"Legs"_s }, { u"weekday"_s, 3 } });
        // Both exercises go on Monday only, so the expected counts are 2 for Monday and 0 for
        // Legs.
        for (const QString &name : { u"Squat"_s, u"Press"_s })
            inserted(trainer, u"exercises"_s, { { u"routine_day_id"_s, monday }, { u"name"_s, name } });

        // The local links l1 and l2 mirror the two nutrition links, with share_cross_data on, so
        // consent is granted locally for both patients.
        QVERIFY(db_.initialize());
        const QString link =
            u"INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
            "invited_at, share_cross_data) VALUES (?, ?, ?, 'active', 'nutrition', 0, ?)"_s;
        db_.exec(link, { u"l1"_s, nutritionist_.id, trained_.id, 1 });
        db_.exec(link, { u"l2"_s, nutritionist_.id, untrained_.id, 1 });

        // The nutritionist signs in last, on the client that every load uses.
        client_ = std::make_unique<backend::SupabaseClient>(backend_->clientOptions(), storage_,
                                                            host::SystemClock::instance());
        runTask(client_->auth().signInWithPassword(nutritionist_.email, nutritionist_.password));
    }

    void aSharingPatientsTrainerAndRoutines()
    {
        const stores::CrossTrainingView view = load(trained_.id);
        QCOMPARE(view.kind, stores::CrossTrainingView::Kind::Visible);
        QCOMPARE(view.professionalName, std::optional<QString>(u"Tomás Trainer"_s));
        QCOMPARE(view.routines.size(), 2);
        const stores::Routine &first = view.routines.first();
        QCOMPARE(first.name, u"Strength <b>A</b>"_s); // active first
        QVERIFY(first.isActive);
        QCOMPARE(first.days.size(), 2);
        QStringList labels;
        // Each label is built from the day, its 1-based position and its exercise count. The
        // labels are sorted before comparing because the test does not pin the order of the days.
        for (int i = 0; i < first.days.size(); ++i)
            labels << stores::routineDayLabel(first.days.at(i), i + 1) + u" "_s
                    + QString::number(first.days.at(i).exerciseCount);
        labels.sort();
        QCOMPARE(labels, (QStringList { u"Legs · Wednesday 0"_s, u"Monday 2"_s }));
        // The last routine is "Old plan", the inactive one.
        QVERIFY(!view.routines.last().isActive);
    }

    void aPatientWithoutATrainer()
    {
        // The untrained patient shares with the nutritionist but has no training link, so the view
        // reports no professional.
        QCOMPARE(load(untrained_.id).kind, stores::CrossTrainingView::Kind::NoProfessional);
    }

    // The local link decides first: a patient who stopped sharing is not asked about at all.
    void consentIsReadLocally()
    {
        // Only the local row is changed; the remote link still shares. SharingDisabled therefore
        // shows that the local row alone decided the result.
        db_.exec(u"UPDATE professional_clients SET share_cross_data = 0 WHERE id = 'l1'"_s);
        QCOMPARE(load(trained_.id).kind, stores::CrossTrainingView::Kind::SharingDisabled);
        // Sharing is turned back on so the abort test, which also reads the trained patient, gets
        // past the consent check.
        db_.exec(u"UPDATE professional_clients SET share_cross_data = 1 WHERE id = 'l1'"_s);
    }

    void aReadGivenUpOnIsUnavailable()
    {
        // The controller is aborted before the load starts, so the read is given up from the
        // outset. The expected kind is Unavailable, not an error.
        auto abort = std::make_shared<backend::AbortController>();
        abort->abort();
        QCOMPARE(load(trained_.id, abort).kind, stores::CrossTrainingView::Kind::Unavailable);
    }
};

// QTEST_MAIN builds the application object that the backend client's event loop needs.
QTEST_MAIN(TstCrossTrainingBackend)
#include "tst_cross_training_backend.moc"
