/*
 * Tests configuration loading and the persistent key-value store. Config::load reads an INI file
 * from the given folder, lets environment variables override single keys, and derives defaults
 * such as the update endpoint from the website address. For unusable values it throws a
 * ConfigError naming the offending setting. defaultConfigDir picks the configuration folder, and
 * SettingsKeyValueStore is checked across a close and reopen of the same file.
 */
#include "host/config.h"
#include "host/key_value_store.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo::host;

class TestHostSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void environmentOverridesTheFile()
    {
        QTemporaryDir dir;
        {
            // The inner scope destroys the QSettings so its values are written to disk before
            // Config::load reads the file.
            QSettings file(dir.filePath(Config::fileName), QSettings::IniFormat);
            file.setValue(QStringLiteral("backend/url"), QStringLiteral("https://file.example.org"));
            file.setValue(QStringLiteral("backend/anon_key"), QStringLiteral("file-key"));
            file.setValue(QStringLiteral("website/base_url"), QStringLiteral("https://menvo.example.org"));
        }
        QProcessEnvironment env;
        // Only the backend URL is overridden, so the anon key and website address must still come
        // from the file.
        env.insert(QStringLiteral("MENVO_BACKEND_URL"), QStringLiteral("http://127.0.0.1:54321"));
        const Config c = Config::load(dir.path(), env);
        QCOMPARE(c.backendUrl, QUrl(QStringLiteral("http://127.0.0.1:54321")));
        QCOMPARE(c.backendAnonKey, QStringLiteral("file-key"));
        // Without its own setting, the update endpoint is the website's fixed path.
        QCOMPARE(c.updateEndpoint,
                 QUrl(QStringLiteral("https://menvo.example.org/updates/menvo-desktop/latest.json")));
        // No error-reporting address was given in either source, so it stays empty rather than
        // being derived.
        QVERIFY(c.errorReportingEndpoint.isEmpty());
    }

    void noConfigurationAtAll()
    {
        // A missing folder and an empty environment are not errors: every address is simply left
        // empty.
        const Config c = Config::load(QStringLiteral("/nonexistent/menvo"), QProcessEnvironment());
        QVERIFY(c.backendUrl.isEmpty());
        QVERIFY(c.updateEndpoint.isEmpty());
    }

    // Each row sets one environment variable and names the text the error message must contain.
    void unusableSettingsStopStartUp_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("remote plain http")
            << QStringLiteral("MENVO_WEBSITE_URL") << QStringLiteral("http://example.org")
            << QStringLiteral("website/base_url");
        QTest::newRow("not a web address")
            << QStringLiteral("MENVO_UPDATE_ENDPOINT") << QStringLiteral("file:///tmp/x.json")
            << QStringLiteral("updater/endpoint");
        QTest::newRow("short public key") << QStringLiteral("MENVO_UPDATE_PUBLIC_KEY")
                                          << QStringLiteral("RWQabc") << QStringLiteral("updater/public_key");
        // A backend address given without its anon key is rejected, so the two must be set
        // together.
        QTest::newRow("backend without key")
            << QStringLiteral("MENVO_BACKEND_URL") << QStringLiteral("https://x.example.org")
            << QStringLiteral("anon_key");
    }
    void unusableSettingsStopStartUp()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, mentions);
        QProcessEnvironment env;
        env.insert(name, value);
        // QFAIL is only reached if load returns, which would mean the bad value was accepted.
        try {
            Config::load(QStringLiteral("/nonexistent/menvo"), env);
            QFAIL("expected a ConfigError");
        } catch (const ConfigError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(mentions), e.what());
        }
    }

    void configFolderFollowsTheBundleId()
    {
        // With no MENVO_CONFIG_DIR the folder path ends in the bundle id; when the variable is set
        // it replaces the whole path.
        QVERIFY(defaultConfigDir(QProcessEnvironment())
                    .endsWith(QStringLiteral("/com.tarnwick.zorvane.menvo.desktop")));
        QProcessEnvironment env;
        env.insert(QStringLiteral("MENVO_CONFIG_DIR"), QStringLiteral("/tmp/elsewhere"));
        QCOMPARE(defaultConfigDir(env), QStringLiteral("/tmp/elsewhere"));
    }

    void keyValueStoreSurvivesARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("storage.ini"));
        // The slash, equals sign, space and percent sign check that keys with characters special
        // to INI files round-trip unchanged.
        const QString draftKey = QStringLiteral("quillane-plan-draft:new/client=a b%c");
        {
            // Scoped so the store is destroyed, and its file written, before the reopen.
            SettingsKeyValueStore store(path);
            store.set(QStringLiteral("quillane-language"), QStringLiteral("es"));
            store.set(draftKey, QStringLiteral("{\"days\":[]}"));
            // A key that is set and then removed must be absent after reopening and must not
            // appear in keys().
            store.set(QStringLiteral("gone"), QStringLiteral("x"));
            store.remove(QStringLiteral("gone"));
        }
        SettingsKeyValueStore reopened(path);
        QCOMPARE(reopened.get(QStringLiteral("quillane-language")),
                 std::optional<QString>(QStringLiteral("es")));
        QCOMPARE(reopened.get(draftKey), std::optional<QString>(QStringLiteral("{\"days\":[]}")));
        QCOMPARE(reopened.get(QStringLiteral("gone")), std::nullopt);
        // keys() promises no order, so the list is sorted before comparing.
        QStringList keys = reopened.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList { QStringLiteral("quillane-language"), draftKey }));
    }
};

QTEST_GUILESS_MAIN(TestHostSettings)
#include "tst_host_settings.moc"
