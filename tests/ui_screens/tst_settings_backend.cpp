// The settings against the local backend: the avatar reaches storage and the profile and goes
// away again; a renamed page is refused and a picture of exactly 2 MiB goes up while one byte more
// does not; a new e-mail is mailed to and not written to the profile; the password change refuses
// a wrong current password and makes the old one fail after a right one; an unknown preference
// key survives a switch; the account's deletion removes it, signs out and wipes this device.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "support/run_task.h"
#include "support/screen_host.h"
#include "support/settings_stack.h"
#include "support/test_accounts.h"
#include "ui/screens/settings/avatar_file.h"
#include "ui/screens/settings/settings_screen.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;
using namespace Qt::StringLiterals;
using test::runTask;

namespace {

// The local backend's half of a device: the database and a client of the backend.
struct ServerDevice
{
    // The client takes references to `storage` and `db.clock`. Members are built in declaration
    // order, so `db` and `storage` already exist when this initializer runs. The last argument is
    // null here, where the fake-network tests pass their FakeNetwork.
    explicit ServerDevice(const test::TestBackend &server)
        : client(server.clientOptions(), storage, db.clock, nullptr)
    {
        // The device clock starts at wall-clock UTC, not at a fixed instant, so anything this
        // device stamps is close to the local backend's own time.
        db.clock.set(QDateTime::currentDateTimeUtc());
    }

    // Keep these three in this order: `client` is initialised from `db` and `storage`, and moving
    // it above them would hand it references to unbuilt members.
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
};

// A nutritionist signed in on a fresh device, with the settings screen's stores.
struct Device : ServerDevice, test::SettingsStack
{
    // Bases are built in the order they are listed. `ServerDevice` therefore exists before
    // `SettingsStack` receives its `client` and `db`. The sign-in runs before any test step, so
    // `auth.state().profile` is set by the time `open()` reads its id.
    Device(const test::TestBackend &server, const test::TestAccount &who)
        : ServerDevice(server), SettingsStack(client, db)
    {
        signIn(who.email, who.password);
    }

    // Dereferences the signed-in profile, so it only works after the constructor's sign-in
    // succeeded. `patientName` always answers nothing because these accounts have no patients on
    // the screen.
    ui::SettingsScreen *open()
    {
        screen = host.show(new ui::SettingsScreen(
            { .context = host.context(db.clock, auth.state().profile->id),
              .auth = auth,
              .account = account,
              .settings = settings,
              .sync = syncStore,
              .patientName = [](const QString &) { return std::optional<QString>(); } },
            host.window.get()));
        return screen;
    }

    test::ScreenHost host;
    ui::SettingsScreen *screen = nullptr;
};

// Reads one column of the account's profile row as text. `coalesce` turns SQL NULL into the
// literal `<null>`, so a cleared column can be told apart from an empty string. The column name is
// spliced straight into the SQL, so callers must pass a real column name.
QString profileColumn(const test::TestBackend &server, const QString &userId, const QString &column)
{
    return server.sql(
        u"SELECT coalesce(%1::text, '<null>') FROM public.profiles WHERE id = '%2'"_s.arg(column, userId));
}

} // namespace

// Every test builds its own backend from the fixture and signs up a fresh account, so no test sees
// another's rows.
class TstSettingsBackend : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // English is fixed once so the refusal messages compared below match the screen's strings.
    void initTestCase() { i18n::Translator::instance().setLanguage(u"en"_s); }

    // Chosen through the screen: only accepted pictures reach the storage, byte for byte.
    void avatarThroughTheScreen_data()
    {
        // `bytes` is the file's content; `message` is the refusal expected on the screen, and an
        // empty one means the upload must succeed.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray picture = test::squarePng(64);
        // The file is still saved as `avatar.png`, so this row proves the check reads the content
        // rather than the name.
        QTest::newRow("renamed page")
            << QByteArray("<html><body>not a picture</body></html>") << u"Use PNG, JPG, or WebP."_s;
        // A real PNG padded with zero bytes up to the cap. For example, if the picture is N bytes,
        // N + (kMaxAvatarBytes − N) lands exactly on kMaxAvatarBytes, which must still be
        // accepted.
        QTest::newRow("exactly 2 MiB")
            << picture + QByteArray(ui::kMaxAvatarBytes - picture.size(), '\0') << QString();
        // The same padding plus one byte gives kMaxAvatarBytes + 1, the smallest size that must be
        // refused.
        QTest::newRow("one byte more") << picture + QByteArray(ui::kMaxAvatarBytes - picture.size() + 1, '\0')
                                       << u"Image is too large (max 2 MB)."_s;
    }
    void avatarThroughTheScreen()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount account =
            test::signUpAccount(server, u"nutritionist"_s, u"Ava Tar"_s, u"avatar"_s);
        Device device(server, account);
        device.open();
        QTemporaryDir dir;
        QFile file(dir.filePath(u"avatar.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The fake dialog is primed before the click, because the upload button asks for a file
        // synchronously when pressed.
        device.host.dialog.answerNextFile(file.fileName());
        device.screen->findChild<QPushButton *>(u"avatarUploadButton"_s)->click();
        const auto *result = device.screen->findChild<QLabel *>(u"avatarResultLabel"_s);
        // On a refusal, nothing may exist under the account's own folder in storage, so the upload
        // never started.
        if (!message.isEmpty()) {
            QTRY_COMPARE(result->text(), message);
            QCOMPARE(
                server.sql(u"SELECT count(*) FROM storage.objects WHERE name LIKE '%1/%'"_s.arg(account.id)),
                u"0"_s);
            return;
        }
        // Upload and profile update run asynchronously against a real server, hence the long 20 s
        // wait for the profile to carry an address.
        QTRY_VERIFY_WITH_TIMEOUT(device.auth.state().profile->avatarUrl.has_value(), 20000);
        QVERIFY(result->text().isEmpty());
        const QString address = *device.auth.state().profile->avatarUrl;
        // The server's profile column and the signed-in client's copy must name the same address.
        QCOMPARE(profileColumn(server, account.id, u"avatar_url"_s), address);
        // The public address serves exactly the bytes chosen.
        QCOMPARE(runTask(device.account.fetchAvatar(address, ui::kMaxAvatarBytes)), bytes);
    }

    // Drives the account store directly, without the screen, to check where the object lands and
    // that removal undoes both halves.
    void avatarUploadAndRemove()
    {
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount account =
            test::signUpAccount(server, u"nutritionist"_s, u"Ava Tar"_s, u"avatar"_s);
        Device device(server, account);
        const QByteArray picture = test::squarePng(32);
        runTask(device.account.uploadAvatar(picture, u"image/png"_s, u"png"_s));
        // Exactly one object exists, named `<user id>/avatar.png` in the `avatars` bucket.
        QCOMPARE(
            server.sql(
                u"SELECT name FROM storage.objects WHERE bucket_id = 'avatars' AND name LIKE '%1/%'"_s.arg(
                    account.id)),
            account.id + u"/avatar.png"_s);
        // Only the prefix is compared: the `?v=` value is a version that changes with every
        // upload.
        QVERIFY(profileColumn(server, account.id, u"avatar_url"_s)
                    .startsWith(server.url().toString()
                                + u"/storage/v1/object/public/avatars/%1/avatar.png?v="_s.arg(account.id)));
        // Removal must delete the stored object, null the server column and clear the local
        // profile's address.
        runTask(device.account.removeAvatar());
        QCOMPARE(server.sql(u"SELECT count(*) FROM storage.objects WHERE name LIKE '%1/%'"_s.arg(account.id)),
                 u"0"_s);
        QCOMPARE(profileColumn(server, account.id, u"avatar_url"_s), u"<null>"_s);
        QVERIFY(!device.auth.state().profile->avatarUrl.has_value());
    }

    // A changed e-mail goes through the auth service's confirmation mail and is not written into
    // the profile.
    void emailChangeWaitsForConfirmation()
    {
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount account =
            test::signUpAccount(server, u"nutritionist"_s, u"Eve Mail"_s, u"email"_s);
        Device device(server, account);
        const QString next = u"moved-"_s + account.email;
        const auto saved =
            runTask(device.account.saveProfile({ .fullName = u"Eve Mail"_s, .email = next, .phone = {} }));
        // The store reports that a confirmation was sent rather than that the profile was saved.
        QCOMPARE(saved, stores::ProfileSaveResult::ConfirmationSent);
        QCOMPARE(
            server.sql(
                u"SELECT count(*) FROM auth.outbox WHERE kind = 'email_change' AND to_email = '%1'"_s.arg(
                    next)),
            u"1"_s);
        // Both the server row and the local profile keep the old address until the new one is
        // confirmed.
        QCOMPARE(profileColumn(server, account.id, u"email"_s), account.email);
        QCOMPARE(device.auth.state().profile->email, account.email);
    }

    // Checks that the wrong current password is refused with a typed error and that, after a right
    // change, the server accepts only the new one.
    void passwordChange()
    {
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount account =
            test::signUpAccount(server, u"nutritionist"_s, u"Pat Word"_s, u"password"_s);
        Device device(server, account);
        const QString next = u"a-new-password-1"_s;
        // The wrong attempt must throw `AccountError` with `PasswordNotVerified`; reaching `QFAIL`
        // means it was accepted.
        try {
            runTask(device.account.changePassword(u"not-the-password"_s, next, next));
            QFAIL("a wrong current password was accepted");
        } catch (const stores::AccountError &e) {
            QCOMPARE(e.kind(), stores::AccountError::Kind::PasswordNotVerified);
        }
        runTask(device.account.changePassword(account.password, next, next));
        // Changing the password does not sign this device out.
        QVERIFY(device.auth.state().isAuthenticated);

        // A second client with its own session storage signs in from scratch, so the result
        // reflects the server's credentials and not this device's session.
        backend::MemorySessionStorage otherStorage;
        backend::SupabaseClient other(server.clientOptions(), otherStorage, host::SystemClock::instance());
        QVERIFY_THROWS_EXCEPTION(backend::AuthError,
                                 runTask(other.auth().signInWithPassword(account.email, account.password)));
        QCOMPARE(runTask(other.auth().signInWithPassword(account.email, next)).user.id, account.id);
    }

    // An unknown key written server-side must survive a switch made from this device.
    void preferencesKeepUnknownKeys()
    {
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount account =
            test::signUpAccount(server, u"nutritionist"_s, u"Nia Pref"_s, u"prefs"_s);
        // The seed happens before the Device signs in, so the profile it loads already carries the
        // foreign key.
        server.sql(
            u"UPDATE public.profiles SET notification_prefs = '{\"mobile_only_key\": false}' WHERE id = '%1'"_s
                .arg(account.id));
        Device device(server, account);
        runTask(device.account.setNotificationPref(u"patient_logged_meal"_s, true));
        const QJsonObject stored =
            QJsonDocument::fromJson(profileColumn(server, account.id, u"notification_prefs"_s).toUtf8())
                .object();
        // The stored object holds both the seeded key and the one just set.
        QCOMPARE(stored,
                 (QJsonObject { { u"mobile_only_key"_s, false }, { u"patient_logged_meal"_s, true } }));
        // The local profile's preferences equal exactly what the server now stores.
        QCOMPARE(*device.auth.state().profile->notificationPrefs, stored);
    }

    // Deleting the account removes the server user, signs out, wipes the local database and stops
    // sync.
    void accountDeletion()
    {
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount account =
            test::signUpAccount(server, u"nutritionist"_s, u"Del Ete"_s, u"delete"_s);
        Device device(server, account);
        // A local row that exists only on this device; it must be gone after deletion, which shows
        // the wipe ran.
        device.db.exec(u"INSERT INTO foods (id, name, source) VALUES ('f-kept', 'Apple', 'custom')"_s);
        runTask(device.account.deleteAccount());
        QVERIFY(!device.auth.state().isAuthenticated);
        QCOMPARE(device.db.scalar(u"SELECT count(*) FROM foods"_s).toInt(), 0);
        QCOMPARE(server.sql(u"SELECT count(*) FROM auth.users WHERE id = '%1'"_s.arg(account.id)), u"0"_s);
        // `stops` counts engine stops, so at least one stop proves the engine was halted.
        QVERIFY(device.sync.stops >= 1);
    }
};

// Generates `main()` for this test binary; the `.moc` include supplies the Q_OBJECT code.
QTEST_MAIN(TstSettingsBackend)
#include "tst_settings_backend.moc"
