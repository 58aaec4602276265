/*
 * Checks the translation catalogues as data. Every non-English catalogue must carry exactly the
 * English keys, with non-blank texts and the same {{name}} placeholders. Every supported language
 * must have a fixed number of keys per group. A few words are also pinned per language, such as
 * the word typed to confirm account deletion and the names of the three languages. Adding or
 * removing a key therefore means updating every catalogue and the count table together.
 */
#include "i18n/translator.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using menvo::i18n::Translator;

namespace {

// Collects the distinct names inside double braces. For example, "{{count}} of {{total}}
// {{count}}" gives {count, total}, so order and repeats are ignored when two texts are compared.
QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\{\{(\w+)\}\})"));
    QSet<QString> names;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// Counts keys by the text before the first dot. For example, "common.save", "common.cancel" and
// "errors.x" give common 2 and errors 1. A key without a dot forms a group named after the whole
// key.
QHash<QString, int> groupSizes(const QHash<QString, QString> &texts)
{
    QHash<QString, int> sizes;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        ++sizes[it.key().section(QLatin1Char('.'), 0, 0)];
    return sizes;
}

} // namespace

class TstCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyLanguageHasTheEnglishKeysAndPlaceholders_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("es") << QStringLiteral("es");
        QTest::newRow("it") << QStringLiteral("it");
    }
    void everyLanguageHasTheEnglishKeysAndPlaceholders()
    {
        QFETCH(QString, code);
        const auto &en = Translator::catalogue(QStringLiteral("en"));
        const auto &other = Translator::catalogue(code);
        QVERIFY(!en.isEmpty());
        const QSet<QString> enKeys(en.keyBegin(), en.keyEnd());
        const QSet<QString> otherKeys(other.keyBegin(), other.keyEnd());
        // Both set differences must be empty: the first catches keys that only the other language
        // has, the second catches keys it lacks.
        QCOMPARE(QSet<QString>(otherKeys).subtract(enKeys), QSet<QString>());
        QCOMPARE(QSet<QString>(enKeys).subtract(otherKeys), QSet<QString>());
        for (auto it = en.cbegin(); it != en.cend(); ++it) {
            // Whitespace-only text counts as missing, and the failure message is the key itself.
            QVERIFY2(!other.value(it.key()).trimmed().isEmpty(), qPrintable(it.key()));
            if (placeholders(it.value()) != placeholders(other.value(it.key())))
                QFAIL(qPrintable(QStringLiteral("placeholders differ for %1").arg(it.key())));
        }
    }

    void groupsAndKeyCounts()
    {
        // The hash comparison requires the same groups with the same counts. A new group, or a key
        // added to one group, fails for every language until this table is updated.
        const QHash<QString, int> expected {
            { QStringLiteral("common"), 16 },
            { QStringLiteral("errors"), 16 },
            { QStringLiteral("status"), 6 },
            { QStringLiteral("count"), 8 },
            { QStringLiteral("days"), 7 },
            { QStringLiteral("mealTypes"), 6 },
            { QStringLiteral("macros"), 6 },
            { QStringLiteral("languages"), 3 },
            { QStringLiteral("search"), 9 },
            { QStringLiteral("quillane"), 69 },
            { QStringLiteral("food"), 25 },
            { QStringLiteral("mealPlan"), 52 },
            { QStringLiteral("planActions"), 16 },
            { QStringLiteral("bulkAssign"), 12 },
            { QStringLiteral("goal"), 8 },
            { QStringLiteral("trend"), 5 },
            { QStringLiteral("patientsTable"), 5 },
            { QStringLiteral("triage"), 26 },
            { QStringLiteral("invites"), 56 },
            { QStringLiteral("patientDelete"), 19 },
            { QStringLiteral("crossVisibility"), 10 },
            { QStringLiteral("routine"), 2 },
            { QStringLiteral("report"), 2 },
            { QStringLiteral("anthropometry"), 291 },
            { QStringLiteral("auth"), 30 },
            { QStringLiteral("settings"), 88 },
            { QStringLiteral("offline"), 1 },
            { QStringLiteral("sync"), 50 },
            { QStringLiteral("inbox"), 15 },
            { QStringLiteral("notifications"), 10 },
            { QStringLiteral("updater"), 12 },
        };
        for (const QString &code : Translator::supportedLanguages())
            QCOMPARE(groupSizes(Translator::catalogue(code)), expected);
    }

    void fixedWords_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("confirmWord");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("DELETE");
        QTest::newRow("es") << QStringLiteral("es") << QStringLiteral("ELIMINAR");
        QTest::newRow("it") << QStringLiteral("it") << QStringLiteral("ELIMINA");
    }
    void fixedWords()
    {
        QFETCH(QString, code);
        QFETCH(QString, confirmWord);
        const auto &texts = Translator::catalogue(code);
        // The deletion confirmation word changes with the language, but each language's own name
        // is written the same way in every catalogue.
        QCOMPARE(texts.value(QStringLiteral("settings.deleteAccountIrreversible")), confirmWord);
        QCOMPARE(texts.value(QStringLiteral("languages.en")), QStringLiteral("English"));
        QCOMPARE(texts.value(QStringLiteral("languages.es")), QStringLiteral("Español"));
        QCOMPARE(texts.value(QStringLiteral("languages.it")), QStringLiteral("Italiano"));
    }
};

QTEST_GUILESS_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
