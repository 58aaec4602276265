/*
 * Checks toUserMessage, which passes a message on to the user only when it reads as plain text.
 * Otherwise it swaps in the generic "went wrong" text of the current language.
 */
#include "i18n/translator.h"
#include "i18n/user_message.h"

#include <QTest>
#include <stdexcept>

using namespace menvo::i18n;

class TstUserMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { Translator::instance().setLanguage(QStringLiteral("en")); }

    // A message is shown as-is only if it is non-empty, at most 160 characters long and free of
    // technical markers. Database words count only as whole words, so "reselect" and "updated"
    // pass while "SELECT" does not.
    void rule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shownAsIs");
        QTest::newRow("160 characters") << QString(160, QLatin1Char('a')) << true;
        QTest::newRow("161 characters") << QString(161, QLatin1Char('a')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("wrong credentials") << "Invalid login credentials" << true;
        QTest::newRow("violates") << "new row violates check constraint" << false;
        QTest::newRow("PGRST") << "PGRST116: no rows" << false;
        QTest::newRow("whole word select") << "could not SELECT from table" << false;
        QTest::newRow("word inside another word") << "Please reselect your plan" << true;
        QTest::newRow("updated is not update") << "Your plan was updated elsewhere" << true;
        QTest::newRow("sqlite") << "SQLite error: database is locked" << false;
        QTest::newRow("null is not") << "null is not an object" << false;
        QTest::newRow("row-level security") << "Row-Level Security denied it" << false;
        QTest::newRow("edge function") << "Edge Function returned 500" << false;
        QTest::newRow("fetch failed") << "fetch failed" << false;
    }
    void rule()
    {
        QFETCH(QString, message);
        QFETCH(bool, shownAsIs);
        const QString generic = QStringLiteral("Something went wrong. Please try again.");
        QCOMPARE(toUserMessage(message), shownAsIs ? message : generic);
    }

    void errorsAndLogging()
    {
        // One critical log starting with "[errors] original error:" is expected during the calls
        // below. QTest checks that it arrives and keeps it out of the output.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral(R"(^\[errors\] original error:)")));
        // A standard exception contributes its what() text, while any other thrown value, here an
        // int, gives the generic text.
        QCOMPARE(toUserMessage(std::runtime_error("Invitation expired")),
                 QStringLiteral("Invitation expired"));
        QCOMPARE(toUserMessage(std::make_exception_ptr(42)),
                 QStringLiteral("Something went wrong. Please try again."));
        Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(toUserMessage(QString(200, QLatin1Char('x'))),
                 QStringLiteral("Algo salió mal. Intentá de nuevo."));
    }
};

QTEST_GUILESS_MAIN(TstUserMessage)
#include "tst_user_message.moc"
