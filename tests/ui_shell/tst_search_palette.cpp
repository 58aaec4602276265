/*
 * Checks the search palette that opens over a window. Its model lists patients, meal plans and
 * fixed actions under headings, and each result has a label, a description and a target path. The
 * palette filters on the typed query, keeps a selection that arrow keys and the pointer both move,
 * and passes the chosen path to a navigate callback. init builds a fresh window and palette whose
 * source lambdas read the test's patients and plans members, so a test may change those before
 * opening. shownRows and labels flatten the model into text so a whole listing compares in one
 * step.
 */
#include "i18n/translator.h"
#include "ui/kit/fields.h"
#include "ui/shell/search_palette.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace menvo::ui;

namespace {

// Three patients given as id, name and e-mail: one complete, one with only an e-mail, which then
// also serves as its label, and one with neither, whose row shows only its path.
QList<PalettePatient> somePatients()
{
    return { { QStringLiteral("c1"), QStringLiteral("Ana Lopez"), QStringLiteral("ana@example.test") },
             { QStringLiteral("c2"), QString(), QStringLiteral("bruno@example.test") },
             { QStringLiteral("c3"), QString(), QString() } };
}

// Plans as id, name and active flag; the flag becomes the "Active" or "Inactive" description.
QList<PalettePlan> somePlans()
{
    return { { QStringLiteral("p1"), QStringLiteral("Cutting"), true },
             { QStringLiteral("p2"), QStringLiteral("Bulk for Ana"), false } };
}

// One row as the list shows it: "# heading" or "label | description -> path".
QStringList shownRows(const PaletteModel &model)
{
    // Empty parts keep their separators, so the bare third patient reads " |  -> /patients/c3".
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex i = model.index(r);
        if (i.data(PaletteModel::HeadingRole).toBool())
            rows << QStringLiteral("# ") + i.data().toString();
        else
            rows << i.data().toString() + QStringLiteral(" | ")
                    + i.data(PaletteModel::DescriptionRole).toString() + QStringLiteral(" -> ")
                    + i.data(PaletteModel::PathRole).toString();
    }
    return rows;
}

QStringList labels(const PaletteModel &model)
{
    // itemAt yields nothing for heading rows, so only result labels are collected, in display
    // order.
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        if (const auto *item = model.itemAt(r))
            out << item->label;
    return out;
}

} // namespace

class TstSearchPalette : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    // Created with the window as parent and reset with it in cleanup, so this pointer is never
    // deleted on its own.
    SearchPalette *palette = nullptr;
    QList<PalettePatient> patients;
    QList<PalettePlan> plans;
    QStringList navigated;

    TextField *field() const { return window->findChild<TextField *>(QStringLiteral("paletteQueryField")); }
    QListView *view() const { return window->findChild<QListView *>(QStringLiteral("paletteResultsView")); }
    // Empty when the selected row has no item behind it.
    QString selectedLabel() const
    {
        const auto *item = palette->model()->itemAt(palette->selectedRow());
        return item ? item->label : QString();
    }

    void openPalette()
    {
        palette->openPalette();
        // Polls until the query field has focus, so typing and key checks start from a palette
        // that is ready.
        QTRY_COMPARE(QApplication::focusWidget(), field());
    }

private Q_SLOTS:
    void init()
    {
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        patients = somePatients();
        plans = somePlans();
        navigated.clear();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        // Both sources and the navigate callback capture this. The palette reads patients and
        // plans from the members whenever it asks, and each chosen path is recorded in navigated.
        palette = new SearchPalette(
            window.get(), [this] { return patients; }, [this] { return plans; },
            [this](const QString &path) { navigated << path; });
        window->show();
        QApplication::setActiveWindow(window.get());
        // The window must be active before focus can settle on the palette's field.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void cleanup() { window.reset(); }

    void itemsInGroupsWithTheirTargets()
    {
        openPalette();
        QCOMPARE(palette->objectName(), QStringLiteral("searchPalette"));
        QCOMPARE(field()->placeholderText(), QStringLiteral("Search patients, meal plans..."));
        QCOMPARE(field()->clearButton()->accessibleName(), QStringLiteral("Clear text"));
        // Groups come in the order patients, meal plans, actions, each under its heading, and the
        // five actions follow whatever the sources returned.
        QCOMPARE(shownRows(*palette->model()),
                 (QStringList {
                     QStringLiteral("# Patients"),
                     QStringLiteral("Ana Lopez | ana@example.test -> /patients/c1"),
                     QStringLiteral("bruno@example.test | bruno@example.test -> /patients/c2"),
                     QStringLiteral(" |  -> /patients/c3"),
                     QStringLiteral("# Meal Plans"),
                     QStringLiteral("Cutting | Active -> /meal-plans/p1"),
                     QStringLiteral("Bulk for Ana | Inactive -> /meal-plans/p2"),
                     QStringLiteral("# Actions"),
                     QStringLiteral("New Meal Plan |  -> /meal-plans/new"),
                     QStringLiteral("Patients |  -> /patients"),
                     QStringLiteral("Meal Plans |  -> /meal-plans"),
                     QStringLiteral("Food Library |  -> /foods"),
                     QStringLiteral("Settings |  -> /settings"),
                 }));
        // Headings can be neither selected nor clicked.
        QCOMPARE(palette->model()->flags(palette->model()->index(0)), Qt::NoItemFlags);
        // Opening selects the first result, not the heading in row 0.
        QCOMPARE(selectedLabel(), QStringLiteral("Ana Lopez"));
        // The first result's heading is in view above it.
        QVERIFY(view()->viewport()->rect().contains(view()->visualRect(palette->model()->index(0))));
    }

    void modelPassesTheTester()
    {
        PaletteModel model;
        // The tester checks each change signal the model sends while the sources, queries and
        // language below are applied.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSources(somePatients(), somePlans());
        model.setQuery(QStringLiteral("ana"));
        model.setQuery(QStringLiteral("zzz"));
        model.setQuery(QString());
        model.retranslate();
        // resultCount leaves headings out: 3 patients, 2 plans and 5 actions make 10 once the
        // query is empty again.
        QCOMPARE(model.resultCount(), 10);
    }

    // Every source read again on each opening: what changed meanwhile shows up.
    void sourcesAreReadOnEveryOpening()
    {
        openPalette();
        QTest::keyClicks(field(), QStringLiteral("zz"));
        palette->close();
        // Changed while closed. Reopening reads these lists again and drops the typed "zz", so Zoe
        // is first and, with no plans, the Meal Plans group and its heading vanish.
        patients = { { QStringLiteral("c9"), QStringLiteral("Zoe"), QString() } };
        plans.clear();
        openPalette();
        QCOMPARE(field()->text(), QString());
        QCOMPARE(shownRows(*palette->model()).mid(0, 3),
                 (QStringList { QStringLiteral("# Patients"), QStringLiteral("Zoe |  -> /patients/c9"),
                                QStringLiteral("# Actions") }));
        QCOMPARE(selectedLabel(), QStringLiteral("Zoe"));
    }

    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("headings");
        const QString patientsHeading = QStringLiteral("# Patients");
        const QString plansHeading = QStringLiteral("# Meal Plans");
        const QString actionsHeading = QStringLiteral("# Actions");
        // A row matches when its label or description contains the query, ignoring case, and a
        // heading stays only while its group keeps a match.
        QTest::newRow("label, any case")
            << QStringLiteral("ANA")
            << QStringList { QStringLiteral("Ana Lopez"), QStringLiteral("Bulk for Ana") }
            << QStringList { patientsHeading, plansHeading };
        QTest::newRow("description (e-mail)")
            << QStringLiteral("bruno@") << QStringList { QStringLiteral("bruno@example.test") }
            << QStringList { patientsHeading };
        // "Inactive" contains "active": both plans match on their description.
        QTest::newRow("description (status)")
            << QStringLiteral("active")
            << QStringList { QStringLiteral("Cutting"), QStringLiteral("Bulk for Ana") }
            << QStringList { plansHeading };
        QTest::newRow("only inactive")
            << QStringLiteral("inact") << QStringList { QStringLiteral("Bulk for Ana") }
            << QStringList { plansHeading };
        QTest::newRow("actions only")
            << QStringLiteral("plan")
            << QStringList { QStringLiteral("New Meal Plan"), QStringLiteral("Meal Plans") }
            << QStringList { actionsHeading };
        // Blank counts as no query; otherwise the spaces typed are part of what must be contained.
        QTest::newRow("blank keeps all") << QStringLiteral("   ") << QStringList()
                                         << QStringList { patientsHeading, plansHeading, actionsHeading };
        QTest::newRow("spaces as typed")
            << QStringLiteral(" for ") << QStringList { QStringLiteral("Bulk for Ana") }
            << QStringList { plansHeading };
    }
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, headings);
        openPalette();
        field()->setText(query);
        const PaletteModel &model = *palette->model();
        // An empty kept list stands for everything kept, checked through the count of 10.
        if (!kept.isEmpty())
            QCOMPARE(labels(model), kept);
        else
            QCOMPARE(model.resultCount(), 10);
        QStringList shownHeadings;
        for (const QString &row : shownRows(model))
            if (row.startsWith(QLatin1Char('#')))
                shownHeadings << row;
        QCOMPARE(shownHeadings, headings);
        QVERIFY(view()->isVisible());
        // Whenever something matches, the list shows and the no-results label stays hidden.
        QVERIFY(!window->findChild<QLabel *>(QStringLiteral("paletteNoResultsLabel"))->isVisible());
    }

    void noResults()
    {
        openPalette();
        QTest::keyClicks(field(), QStringLiteral("qqq"));
        auto *label = window->findChild<QLabel *>(QStringLiteral("paletteNoResultsLabel"));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("No results found"));
        QVERIFY(!view()->isVisible());
        // With nothing listed there is no selection, so Return navigates nowhere and the palette
        // stays open.
        QCOMPARE(palette->selectedRow(), -1);
        QTest::keyClick(field(), Qt::Key_Return);
        QVERIFY(navigated.isEmpty());
        QVERIFY(palette->isOpen());
    }

    void arrowsMoveWithoutWrappingAndEnterRuns()
    {
        // One patient and one plan leave these rows: heading, Ana Lopez, heading, Cutting,
        // heading, then the five actions.
        patients = { patients.first() };
        plans = { plans.first() };
        openPalette();
        QCOMPARE(selectedLabel(), QStringLiteral("Ana Lopez"));
        QTest::keyClick(field(), Qt::Key_Up); // already first: stays
        QCOMPARE(selectedLabel(), QStringLiteral("Ana Lopez"));
        QTest::keyClick(field(), Qt::Key_Down); // over the "Meal Plans" heading
        QCOMPARE(selectedLabel(), QStringLiteral("Cutting"));
        // Ten presses exceed the five items after Cutting, so the selection stops on the last one
        // instead of wrapping.
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(field(), Qt::Key_Down);
        QCOMPARE(selectedLabel(), QStringLiteral("Settings"));
        QTest::keyClick(field(), Qt::Key_Up);
        QCOMPARE(selectedLabel(), QStringLiteral("Food Library"));
        QCOMPARE(QApplication::focusWidget(), field()); // the focus never left the field
        // Return hands the selected item's path to the navigate callback and closes the palette.
        QTest::keyClick(field(), Qt::Key_Return);
        QCOMPARE(navigated, QStringList { QStringLiteral("/foods") });
        QVERIFY(!palette->isOpen());
    }

    void escapeClosesWithoutNavigating()
    {
        openPalette();
        QTest::keyClicks(field(), QStringLiteral("cut"));
        QTest::keyClick(field(), Qt::Key_Escape);
        QVERIFY(!palette->isOpen());
        QVERIFY(navigated.isEmpty());
    }

    void queryChangeSelectsTheFirstResult()
    {
        openPalette();
        QTest::keyClick(field(), Qt::Key_Down);
        QTest::keyClick(field(), Qt::Key_Down);
        QCOMPARE(palette->selectedRow(), 3); // the patient without name or e-mail
        // Each query change reselects the first result, whatever row was selected before.
        QTest::keyClicks(field(), QStringLiteral("a"));
        QCOMPARE(selectedLabel(), QStringLiteral("Ana Lopez"));
        QTest::keyClick(field(), Qt::Key_Down);
        QCOMPARE(selectedLabel(), QStringLiteral("bruno@example.test"));
        QTest::keyClicks(field(), QStringLiteral("n")); // "an": still Ana Lopez first
        QCOMPARE(selectedLabel(), QStringLiteral("Ana Lopez"));
        // Clearing with the button is a query change too, so the selection returns to the first
        // result.
        field()->clearButton()->click();
        QCOMPARE(field()->text(), QString());
        QCOMPARE(selectedLabel(), QStringLiteral("Ana Lopez"));
        QTest::keyClicks(field(), QStringLiteral("set"));
        QCOMPARE(selectedLabel(), QStringLiteral("Settings"));
    }

    void hoverSelectsAndClickRuns()
    {
        openPalette();
        // Row 5 is Cutting: rows 0 to 3 are the patient group and row 4 is the Meal Plans heading.
        const QModelIndex cutting = palette->model()->index(5);
        QCOMPARE(palette->model()->itemAt(5)->label, QStringLiteral("Cutting"));
        const QPoint centre = view()->visualRect(cutting).center();
        QTest::mouseMove(view()->viewport(), centre);
        // Hover selection arrives through mouse events handled in the event loop, so it is polled.
        QTRY_COMPARE(selectedLabel(), QStringLiteral("Cutting"));
        // A heading is neither selected on hover nor run on click.
        const QPoint heading = view()->visualRect(palette->model()->index(4)).center();
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, heading);
        QVERIFY(navigated.isEmpty());
        QVERIFY(palette->isOpen());
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(navigated, QStringList { QStringLiteral("/meal-plans/p1") });
        QVERIFY(!palette->isOpen());
    }

    // Keyboard moves scroll the list under a resting pointer; that must not take the selection.
    void selectionStaysInViewUnderARestingPointer()
    {
        // Thirty patients make the list longer than its viewport, so keyboard moves scroll it.
        patients.clear();
        for (int i = 0; i < 30; ++i)
            patients.append(
                { QStringLiteral("id%1").arg(i), QStringLiteral("Patient %1").arg(i), QString() });
        openPalette();
        QTest::mouseMove(view()->viewport(), view()->viewport()->rect().center());
        // The resting pointer hovers a row below the first patient, so hover has taken the
        // selection.
        QTRY_VERIFY(palette->selectedRow() > 1);
        const int start = palette->selectedRow();
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(field(), Qt::Key_Down);
        // Row r holds Patient r-1 because of the heading, so twenty moves from start land on
        // Patient start-1+20. Scrolling under the still pointer did not hand the selection back to
        // the hovered row.
        QCOMPARE(selectedLabel(), QStringLiteral("Patient %1").arg(start - 1 + 20));
        const QRect shown = view()->visualRect(palette->model()->index(palette->selectedRow()));
        QVERIFY(view()->viewport()->rect().contains(shown));
    }

    void followsTheLanguage()
    {
        openPalette();
        // Switched while the palette is open, so headings, plan descriptions and the placeholder
        // must update without reopening.
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        const QStringList rows = shownRows(*palette->model());
        // Compared with the translator's output rather than fixed Spanish text; the English
        // strings below confirm it really changed.
        QCOMPARE(rows.first(), QStringLiteral("# ") + menvo::i18n::tr(QStringLiteral("search.patients")));
        QVERIFY(rows.contains(QStringLiteral("Cutting | ") + menvo::i18n::tr(QStringLiteral("common.active"))
                              + QStringLiteral(" -> /meal-plans/p1")));
        QVERIFY(!rows.contains(QStringLiteral("Cutting | Active -> /meal-plans/p1")));
        QCOMPARE(field()->placeholderText(), menvo::i18n::tr(QStringLiteral("search.placeholder")));
        QVERIFY(field()->placeholderText() != QStringLiteral("Search patients, meal plans..."));
    }
};

QTEST_MAIN(TstSearchPalette)
#include "tst_search_palette.moc"
