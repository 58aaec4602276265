/*
 * Tests how SettingsStore settles theme and language from stored keys, the desktop color scheme
 * and the user's profile. The store gets everything through its constructor: a key-value store,
 * the shared Translator, a SystemColorScheme, a ThemeApplier and the four profile language
 * interfaces. Here those are FakeSystemScheme, RecordingApplier, the failing ThrowingStore and
 * FakeProfile. The checks compare what the store persisted, what it applied and which profile
 * calls it made, in order. init() sets English before every test because Translator is a
 * process-wide singleton, so one test's language would otherwise leak into the next.
 */
#include "stores/settings_store.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/settings_stand_ins.h"

#include <QTest>
#include <stdexcept>

using namespace menvo;
using stores::SettingsStore;
using stores::ThemeChoice;

// Needed so ThemeChoice can be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(ThemeChoice)

namespace {

class FakeSystemScheme final : public stores::SystemColorScheme
{
public:
    std::optional<bool> prefersDark() const override { return dark; }
    // Emits changed() synchronously. The checks right after set() rely on the store reacting
    // within that emit.
    void set(std::optional<bool> value)
    {
        dark = value;
        Q_EMIT changed();
    }
    // nullopt means the desktop states no preference.
    std::optional<bool> dark;
};

struct RecordingApplier final : stores::ThemeApplier
{
    void applyTheme(bool darkMode, ThemeChoice theme) override { applied.append({ darkMode, theme }); }
    // One (darkMode, theme) pair per applyTheme call. Tests compare both the count and the last
    // pair.
    QList<QPair<bool, ThemeChoice>> applied;
};

// Reads and writes throw, so the store must cope with storage it cannot use at all.
class ThrowingStore final : public host::KeyValueStore
{
public:
    std::optional<QString> get(const QString &) const override { throw std::runtime_error("locked"); }
    void set(const QString &, const QString &) override { throw std::runtime_error("locked"); }
    void remove(const QString &) override { }
    QStringList keys() const override { return {}; }
};

// One object serves all four profile interfaces. calls logs each write, clear and record in order,
// so a test can compare the exact sequence of profile side effects.
struct FakeProfile final : stores::LanguageSession,
                           stores::LocalProfileLanguage,
                           stores::ProfileRowFailures,
                           stores::RemoteProfileLanguage
{
    // Resetting this to nullopt means a readable session with no signed-in user.
    std::optional<QString> userId = QStringLiteral("u-1");
    bool sessionFails = false;
    bool writeFails = false;
    bool pending = false;
    std::optional<QString> remote;
    bool remoteFails = false;
    QStringList calls;

    // The throw happens inside the coroutine, so it surfaces to whoever awaits the task.
    QCoro::Task<std::optional<QString>> cachedUserId() override
    {
        if (sessionFails)
            throw std::runtime_error("keychain locked");
        co_return std::optional<QString>(userId);
    }
    QCoro::Task<void> writeLanguage(QString id, QString code) override
    {
        calls.append(QStringLiteral("write %1 %2").arg(id, code));
        if (writeFails)
            throw std::runtime_error("disk full");
        co_return;
    }
    // pending marks a local profile change not yet sent. While it is true, the remote language
    // must not override the local one.
    QCoro::Task<bool> isPending(QString) override { co_return bool(pending); }
    void clearRowFailure(const QString &table, const QString &id) override
    {
        calls.append(QStringLiteral("clear %1 %2").arg(table, id));
    }
    // Logged as "record <table> <id> <message> sticky|once" so the sticky flag is visible in
    // comparisons.
    void recordRowFailure(const QString &table, const QString &id, const QString &message,
                          bool sticky) override
    {
        calls.append(
            QStringLiteral("record %1 %2 %3 %4").arg(table, id, message, sticky ? u"sticky" : u"once"));
    }
    QCoro::Task<std::optional<QString>> fetchLanguage(QString) override
    {
        if (remoteFails)
            throw std::runtime_error("offline");
        co_return std::optional<QString>(remote);
    }

    // Passes *this to each of the four slots, each seen through a different interface.
    SettingsStore::LanguageServices services() { return { *this, *this, *this, *this }; }
};

} // namespace

class TstSettingsStore : public QObject
{
    Q_OBJECT
    test::NoColorScheme noScheme;
    // Used by tests that never look at the theme.
    test::NoThemeApplier noApplier;

private Q_SLOTS:
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void themeAtStartUp_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("darkModeKey");
        QTest::addColumn<std::optional<bool>>("systemDark");
        QTest::addColumn<ThemeChoice>("expectedTheme");
        QTest::addColumn<bool>("expectedDark");
        const std::optional<bool> unknown;
        // A missing theme key gives Dark. The older dark-mode key is used only when the theme key
        // is absent or unrecognised. "yes" is not a valid value for it either, so the last row
        // falls back to Dark.
        QTest::newRow("nothing stored") << QString() << QString() << unknown << ThemeChoice::Dark << true;
        QTest::newRow("light") << "light" << QString() << unknown << ThemeChoice::Light << false;
        QTest::newRow("theme wins over the older key") << "light"
                                                       << "true" << unknown << ThemeChoice::Light << false;
        QTest::newRow("older key false") << QString() << "false" << unknown << ThemeChoice::Light << false;
        QTest::newRow("invalid theme, older key true") << "sepia"
                                                       << "true" << unknown << ThemeChoice::Dark << true;
        QTest::newRow("invalid everything") << "sepia"
                                            << "yes" << unknown << ThemeChoice::Dark << true;
        QTest::newRow("system, desktop light")
            << "system" << QString() << std::optional(false) << ThemeChoice::System << false;
        QTest::newRow("system, desktop dark")
            << "system" << QString() << std::optional(true) << ThemeChoice::System << true;
        // With System chosen and no desktop preference, darkMode resolves to true.
        QTest::newRow("system, desktop silent")
            << "system" << QString() << unknown << ThemeChoice::System << true;
    }
    void themeAtStartUp()
    {
        QFETCH(QString, theme);
        QFETCH(QString, darkModeKey);
        QFETCH(std::optional<bool>, systemDark);
        QFETCH(ThemeChoice, expectedTheme);
        QFETCH(bool, expectedDark);
        test::MemoryKeyValueStore storage;
        // isNull separates "not stored" rows (QString()) from stored values, so those rows leave
        // the key unset.
        if (!theme.isNull())
            storage.set(SettingsStore::kThemeKey, theme);
        if (!darkModeKey.isNull())
            storage.set(SettingsStore::kDarkModeKey, darkModeKey);
        FakeSystemScheme system;
        system.dark = systemDark;
        RecordingApplier applier;
        FakeProfile profile;
        SettingsStore store({ storage, i18n::Translator::instance(), system, applier, profile.services() });
        QCOMPARE(store.state().theme, expectedTheme);
        QCOMPARE(store.state().darkMode, expectedDark);
        // The applier must run exactly once during construction, with the resolved pair.
        QCOMPARE(applier.applied, (QList<QPair<bool, ThemeChoice>> { { expectedDark, expectedTheme } }));
    }

    void unreadableStorageStillAppliesDark()
    {
        ThrowingStore storage;
        RecordingApplier applier;
        FakeProfile profile;
        SettingsStore store({ storage, i18n::Translator::instance(), noScheme, applier, profile.services() });
        // Unreadable storage falls back to the Dark theme and the translator's current language.
        QCOMPARE(store.state().theme, ThemeChoice::Dark);
        QCOMPARE(store.state().language, QStringLiteral("en"));
        store.setTheme(ThemeChoice::Light); // the write fails, the theme still applies
        QCOMPARE(applier.applied.last(), qMakePair(false, ThemeChoice::Light));
    }

    // The store may react to the desktop scheme only while the theme is System, and must listen
    // just once after switching back.
    void followsTheSystemOnlyWhileSystem()
    {
        test::MemoryKeyValueStore storage;
        storage.set(SettingsStore::kThemeKey, QStringLiteral("system"));
        FakeSystemScheme system;
        system.dark = false;
        RecordingApplier applier;
        FakeProfile profile;
        SettingsStore store({ storage, i18n::Translator::instance(), system, applier, profile.services() });
        QVERIFY(!store.state().darkMode);
        system.set(true); // sunset
        QVERIFY(store.state().darkMode);
        // Two applies: one at construction and one for the desktop change.
        QCOMPARE(applier.applied.size(), 2);

        store.setTheme(ThemeChoice::Light);
        QCOMPARE(storage.get(SettingsStore::kThemeKey), QStringLiteral("light"));
        system.set(false);
        system.set(true);
        QVERIFY(!store.state().darkMode);
        // Only setTheme(Light) adds an apply. The two desktop changes after it are ignored.
        QCOMPARE(applier.applied.size(), 3);

        store.setTheme(ThemeChoice::System); // listening again, and only once
        system.set(false);
        // setTheme(System) applies (4) and the desktop change applies once (5). A second
        // connection would make this 6.
        QCOMPARE(applier.applied.size(), 5);
    }

    void toggleAndSetDarkMode()
    {
        test::MemoryKeyValueStore storage;
        RecordingApplier applier;
        FakeProfile profile;
        SettingsStore store({ storage, i18n::Translator::instance(), noScheme, applier, profile.services() });
        // Both calls persist an explicit theme: toggling from the default Dark stores "light", and
        // setDarkMode(true) stores "dark".
        store.toggleDarkMode();
        QCOMPARE(store.state().theme, ThemeChoice::Light);
        QCOMPARE(storage.get(SettingsStore::kThemeKey), QStringLiteral("light"));
        store.setDarkMode(true);
        QCOMPARE(storage.get(SettingsStore::kThemeKey), QStringLiteral("dark"));
        QVERIFY(store.state().darkMode);
    }

    void languageAtStartUp()
    {
        test::MemoryKeyValueStore storage;
        FakeProfile profile;
        SettingsStore fresh(
            { storage, i18n::Translator::instance(), noScheme, noApplier, profile.services() });
        QCOMPARE(fresh.state().language, QStringLiteral("en"));
        QCOMPARE(fresh.state().languages, (QStringList { u"en"_qs, u"es"_qs, u"it"_qs }));

        // An unsupported stored code is still handed to the translator at start-up. Lookups then
        // return the English text.
        storage.set(SettingsStore::kLanguageKey, QStringLiteral("pt-BR")); // not checked at start
        SettingsStore foreign(
            { storage, i18n::Translator::instance(), noScheme, noApplier, profile.services() });
        QCOMPARE(i18n::currentLanguage(), QStringLiteral("pt-BR"));
        QCOMPARE(i18n::tr(QStringLiteral("common.save")), QStringLiteral("Save"));
    }

    void setLanguageWritesTheProfile()
    {
        test::MemoryKeyValueStore storage;
        FakeProfile profile;
        SettingsStore store(
            { storage, i18n::Translator::instance(), noScheme, noApplier, profile.services() });
        test::runTask(store.setLanguage(QStringLiteral("it")));
        QCOMPARE(i18n::tr(QStringLiteral("common.save")), QStringLiteral("Salva"));
        QCOMPARE(storage.get(SettingsStore::kLanguageKey), QStringLiteral("it"));
        QCOMPARE(store.state().language, QStringLiteral("it"));
        // The profile write comes first, then the table's earlier row failure is cleared for that
        // user.
        QCOMPARE(profile.calls, (QStringList { u"write u-1 it"_qs, u"clear profiles u-1"_qs }));
    }

    void setLanguageKeepsTheChoiceWhenTheProfileWriteFails()
    {
        test::MemoryKeyValueStore storage;
        FakeProfile profile;
        profile.writeFails = true;
        SettingsStore store(
            { storage, i18n::Translator::instance(), noScheme, noApplier, profile.services() });
        // ignoreMessage must be registered before the call that logs. The text must match exactly.
        QTest::ignoreMessage(QtCriticalMsg,
                             "[settings] persisting language to the local profile failed: disk full");
        test::runTask(store.setLanguage(QStringLiteral("es")));
        // The interface language still switches even though the write failed. The failure is
        // recorded as sticky on the profiles row.
        QCOMPARE(i18n::currentLanguage(), QStringLiteral("es"));
        QCOMPARE(profile.calls,
                 (QStringList { u"write u-1 es"_qs, u"record profiles u-1 disk full sticky"_qs }));
    }

    // Covers both a session read that throws and a session with no user id: neither touches the
    // profile, but the local key is still written.
    void setLanguageStopsWithoutASession()
    {
        test::MemoryKeyValueStore storage;
        FakeProfile profile;
        profile.sessionFails = true;
        SettingsStore store(
            { storage, i18n::Translator::instance(), noScheme, noApplier, profile.services() });
        QTest::ignoreMessage(QtCriticalMsg, "[settings] could not read the cached session: keychain locked");
        test::runTask(store.setLanguage(QStringLiteral("es")));
        profile.sessionFails = false;
        profile.userId.reset();
        // Second case: the session reads fine but holds no user.
        test::runTask(store.setLanguage(QStringLiteral("it")));
        QVERIFY(profile.calls.isEmpty());
        QCOMPARE(storage.get(SettingsStore::kLanguageKey), QStringLiteral("it"));
    }

    void languageFromProfile_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<std::optional<QString>>("remote");
        QTest::addColumn<bool>("remoteFails");
        QTest::addColumn<QString>("expected");
        // The remote "es" is applied only when nothing is pending locally, the code is supported,
        // a value exists and the fetch succeeds. Every other row keeps the stored "it".
        QTest::newRow("profile in Spanish") << false << std::optional<QString>(u"es"_qs) << false << "es";
        QTest::newRow("local choice still pending")
            << true << std::optional<QString>(u"es"_qs) << false << "it";
        QTest::newRow("unsupported code") << false << std::optional<QString>(u"fr"_qs) << false << "it";
        QTest::newRow("no value") << false << std::optional<QString>() << false << "it";
        QTest::newRow("offline") << false << std::optional<QString>(u"es"_qs) << true << "it";
    }
    void languageFromProfile()
    {
        QFETCH(bool, pending);
        QFETCH(std::optional<QString>, remote);
        QFETCH(bool, remoteFails);
        QFETCH(QString, expected);
        test::MemoryKeyValueStore storage;
        // "it" is the baseline every row must keep unless the profile wins.
        storage.set(SettingsStore::kLanguageKey, QStringLiteral("it"));
        FakeProfile profile;
        profile.pending = pending;
        profile.remote = remote;
        profile.remoteFails = remoteFails;
        SettingsStore store(
            { storage, i18n::Translator::instance(), noScheme, noApplier, profile.services() });
        test::runTask(store.syncLanguageFromProfile());
        // The translator, the stored key and the store's state must all agree on the outcome.
        QCOMPARE(i18n::currentLanguage(), expected);
        QCOMPARE(storage.get(SettingsStore::kLanguageKey), expected);
        QCOMPARE(store.state().language, expected);
    }
};

QTEST_GUILESS_MAIN(TstSettingsStore)
#include "tst_settings_store.moc"
