/*
 * Exercises SortableTable over a QStandardItemModel: fill loads sort values into column 0 under
 * TableSortProxy::kSortRole, with each row's display text set to its position in the data, and
 * order reads back which source row sits at each proxy row, so tests compare positions rather than
 * text. init creates the table with a name and a status column, attaches a
 * QAbstractItemModelTester to the proxy and shows it; cleanup destroys the table before clearing
 * the shared model. The tests cover the three-step sort cycle from clicks, keys and
 * activateHeader, alignment and the sort indicator, fitting to width by shrinking then folding
 * columns, loading and empty placeholders, row activation and badge tone colours.
 */
#include "i18n/translator.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <cmath>
#include <memory>

using namespace menvo::ui;

Q_DECLARE_METATYPE(QList<QVariant>)

namespace {

// One column of sort values, the display text being the row's position in the data.
void fill(QStandardItemModel &model, const QList<QVariant> &values)
{
    // QStandardItemModel::clear also drops the columns, so the column count is set again on every
    // refill.
    model.clear();
    // Two columns to match the table's name and status columns; the second only holds filler text.
    model.setColumnCount(2);
    for (int i = 0; i < values.size(); ++i) {
        auto *name = new QStandardItem(QString::number(i));
        // Only column 0 carries a sort value; invalid variants and NaN are stored unchanged, and
        // the first ordering row expects them after every real value in both directions.
        name->setData(values.at(i), TableSortProxy::kSortRole);
        model.appendRow({ name, new QStandardItem(QStringLiteral("x")) });
    }
}

// Maps each proxy row back through sourceRowAt, giving source positions in displayed order: if the
// proxy shows sources 2, 0, 1 the result is {2, 0, 1}.
QList<int> order(const SortableTable &table)
{
    QList<int> rows;
    for (int r = 0; r < table.proxy()->rowCount(); ++r)
        rows << table.sourceRowAt(r);
    return rows;
}

} // namespace

class TstSortableTable : public QObject
{
    Q_OBJECT
    std::unique_ptr<SortableTable> table;
    // Shared between test functions; fill clears it before loading, and cleanup clears it only
    // after the table that viewed it is gone.
    QStandardItemModel model;

private Q_SLOTS:
    void init()
    {
        // English is set before building so titles and the empty message are looked up in English;
        // loadingAndEmpty switches to es, and this resets it for the next test.
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        table = std::make_unique<SortableTable>(
            QStringLiteral("quillane.patients"),
            QList<SortableTable::Column> { { QStringLiteral("food.name"), true },
                                           { QStringLiteral("common.status"), false } });
        // Translation key for the text shown when the table has no rows; loadingAndEmpty reads it
        // back in English and Spanish.
        table->setEmptyMessageKey(QStringLiteral("quillane.noPatients"));
        // Sorting and refilling keep the proxy's model contract.
        new QAbstractItemModelTester(table->proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     table.get());
        // Shown at a real size so header sections are laid out before the mouse clicks aim at
        // them.
        table->resize(600, 400);
        table->show();
    }
    void cleanup()
    {
        table.reset();
        model.clear();
    }

    void orderRules_data()
    {
        QTest::addColumn<QList<QVariant>>("values");
        QTest::addColumn<QList<int>>("ascending");
        QTest::addColumn<QList<int>>("descending");
        // 9 < 10 < 100 by value, so ascending is sources 2, 0, 3 and descending 3, 0, 2; the
        // invalid value (source 1) and NaN (source 4) follow in data order either way.
        QTest::newRow("numbers numerically, empty last both ways")
            << QList<QVariant> { 10, QVariant(), 9, 100, std::nan("") } << QList<int> { 2, 0, 3, 1, 4 }
            << QList<int> { 3, 0, 2, 1, 4 };
        // Ignoring case and accents, ana < émile < Eva < Zoe gives 3, 1, 2, 0 ascending and the
        // exact reverse descending.
        QTest::newRow("text ignores case and accents")
            << QList<QVariant> { u"Zoe"_qs, u"émile"_qs, u"Eva"_qs, u"ana"_qs } << QList<int> { 3, 1, 2, 0 }
            << QList<int> { 0, 2, 1, 3 };
        // Digit runs compare by value, so Day 1 < Day 2 < Day 10, where plain text order would put
        // Day 10 before Day 2.
        QTest::newRow("digit runs compare as numbers")
            << QList<QVariant> { u"Day 10"_qs, u"Day 2"_qs, u"Day 1"_qs } << QList<int> { 2, 1, 0 }
            << QList<int> { 0, 1, 2 };
        // b with B and A with a tie when case is ignored; within a tie the earlier source row
        // stays first, so ascending is 1, 3, 0, 2 and descending 0, 2, 1, 3, with the empty string
        // (4) last in both.
        QTest::newRow("ties keep the data's order in both directions")
            << QList<QVariant> { u"b"_qs, u"A"_qs, u"B"_qs, u"a"_qs, QString() }
            << QList<int> { 1, 3, 0, 2, 4 } << QList<int> { 0, 2, 1, 3, 4 };
    }
    void orderRules()
    {
        QFETCH(QList<QVariant>, values);
        QFETCH(QList<int>, ascending);
        QFETCH(QList<int>, descending);
        fill(model, values);
        table->setSourceModel(&model);
        // Each activateHeader on the same column steps ascending, descending, then unsorted.
        table->activateHeader(0);
        QCOMPARE(order(*table), ascending);
        table->activateHeader(0);
        QCOMPARE(order(*table), descending);
        table->activateHeader(0);
        QCOMPARE(table->sortColumn(), std::nullopt);
        // Unsorted must show rows in source order, 0 to n-1, not the last sorted order.
        QList<int> original;
        for (int i = 0; i < values.size(); ++i)
            original << i;
        QCOMPARE(order(*table), original);
    }

    void headerCyclesByClickAndKeyboard()
    {
        fill(model, { 3, 1, 2 });
        table->setSourceModel(&model);
        QHeaderView *header = table->view()->horizontalHeader();
        // 5 px inside the first section, halfway down the header, so the click lands on section 0.
        const QPoint first(header->sectionViewportPosition(0) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, first);
        QCOMPARE(table->sortColumn(), std::optional(0));
        QCOMPARE(table->sortOrder(), Qt::AscendingOrder);
        // Space and Return on the focused header continue the cycle the click started.
        header->setFocus();
        QTest::keyClick(header, Qt::Key_Space);
        QCOMPARE(table->sortOrder(), Qt::DescendingOrder);
        QTest::keyClick(header, Qt::Key_Return);
        QCOMPARE(table->sortColumn(), std::nullopt);
        // The status column has no sort value: clicking it changes nothing.
        const QPoint second(header->sectionViewportPosition(1) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(table->sortColumn(), std::nullopt);
        // After sorting and clearing, the title is still the plain translated text with nothing
        // appended.
        QCOMPARE(table->proxy()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    }

    // Numbers line up on the right, their header over them; text and its header on the left. The
    // sorted column shows the indicator in the order it sorts.
    void alignmentAndSortIndicator()
    {
        SortableTable numbers(
            QStringLiteral("quillane.foods"),
            { { QStringLiteral("food.name") }, { QStringLiteral("food.calories"), true, true } });
        QStandardItemModel rows;
        rows.appendRow(
            { new QStandardItem(QStringLiteral("Apple")), new QStandardItem(QStringLiteral("52")) });
        // Only the calories cell gets a sort value; the name cell has none.
        rows.item(0, 1)->setData(52, TableSortProxy::kSortRole);
        numbers.setSourceModel(&rows);
        // Masks off the vertical bits so only the horizontal alignment is compared.
        const auto alignment = [](const QVariant &v) {
            return v.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
        };
        QCOMPARE(alignment(numbers.proxy()->index(0, 1).data(Qt::TextAlignmentRole)), Qt::AlignRight);
        QCOMPARE(alignment(numbers.proxy()->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole)),
                 Qt::AlignRight);
        QCOMPARE(alignment(numbers.proxy()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole)),
                 Qt::AlignLeft);
        // The name cell reports no alignment at all, leaving the view's default.
        QVERIFY(!numbers.proxy()->index(0, 0).data(Qt::TextAlignmentRole).isValid());

        // The indicator follows the same three steps: shown ascending on section 1, then
        // descending, then hidden.
        numbers.activateHeader(1);
        QHeaderView *header = numbers.view()->horizontalHeader();
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        numbers.activateHeader(1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        numbers.activateHeader(1);
        QVERIFY(!header->isSortIndicatorShown());
    }

    // Fitted to its width, the table never scrolls sideways: the shrinkable column gives way to
    // its minimum, then columns fold away in their order, their values moving into the tooltip
    // and the accessible text; with room again they come back.
    void fitsItsWidthByShrinkingThenFolding()
    {
        // A 60-character name, so the name column wants more width than the narrower sizes below
        // give it.
        const QString longName(60, QLatin1Char('n'));
        // Protein has foldOrder 1 and calories 2, and the test expects protein to fold first; name
        // and status set no fold order and never fold here.
        SortableTable fitted(QStringLiteral("quillane.foods"),
                             { { .titleKey = QStringLiteral("food.name"), .minimumWidth = 120 },
                               { .titleKey = QStringLiteral("food.calories"), .foldOrder = 2 },
                               { .titleKey = QStringLiteral("food.protein"), .foldOrder = 1 },
                               { .titleKey = QStringLiteral("common.status") } });
        QStandardItemModel rows;
        rows.appendRow({ new QStandardItem(longName), new QStandardItem(QStringLiteral("520 kcal")),
                         new QStandardItem(QStringLiteral("31 g")),
                         new QStandardItem(QStringLiteral("ok")) });
        fitted.setSourceModel(&rows);
        fitted.setFitToWidth(true);
        fitted.show();
        QHeaderView *header = fitted.view()->horizontalHeader();
        // Sum of visible section widths; it must stay within the viewport width or the table would
        // need a horizontal scroll.
        const auto shownWidth = [&] {
            int sum = 0;
            for (int c = 0; c < 4; ++c)
                if (!header->isSectionHidden(c))
                    sum += header->sectionSize(c);
            return sum;
        };
        // Protein's title, read before any folding, builds the expected "title: value" text of the
        // folded value.
        const QString protein = fitted.proxy()->headerData(2, Qt::Horizontal).toString();

        // At 2000 px nothing folds, and the name cell's tooltip is its full text.
        fitted.resize(2000, 300);
        QTRY_VERIFY(!header->isSectionHidden(1) && !header->isSectionHidden(2));
        QVERIFY(fitted.proxy()->foldedColumns().isEmpty());
        QCOMPARE(fitted.proxy()->index(0, 0).data(Qt::ToolTipRole).toString(), longName);

        // Room for everything once the name is elided: nothing folds.
        // The last column stretches into what is left: its own width is its header's.
        const int all = header->sectionSize(1) + header->sectionSize(2) + header->sectionSizeHint(3);
        // The frame is added on both sides so the viewport itself becomes all + 200 wide.
        fitted.resize(all + 200 + fitted.view()->frameWidth() * 2, 300);
        QTRY_COMPARE(fitted.view()->viewport()->width(), all + 200);
        QTRY_VERIFY(shownWidth() <= fitted.view()->viewport()->width());
        QVERIFY(!header->isSectionHidden(2));
        QVERIFY(header->sectionSize(0) >= 120);

        // Narrower: the name at its minimum no longer leaves room for protein, which folds first,
        // its value into the row's tooltip; calories stay.
        const int frames = fitted.view()->frameWidth() * 2;
        // The viewport becomes calories plus status plus 130: protein no longer fits beside a 120
        // px name, so it folds and the name gets 130.
        fitted.resize(all - header->sectionSize(2) + 130 + frames, 300);
        QTRY_VERIFY(header->isSectionHidden(2));
        QVERIFY(!header->isSectionHidden(1));
        QVERIFY(shownWidth() <= fitted.view()->viewport()->width());
        QCOMPARE(fitted.proxy()->foldedColumns(), QList<int> { 2 });
        // The folded value is appended on its own line after the status cell's own text, as
        // "title: value".
        QCOMPARE(fitted.proxy()->index(0, 3).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("ok\n") + protein + QStringLiteral(": 31 g"));
        // The name cell's accessible text also ends with the folded value, so assistive tools
        // still get it.
        QVERIFY(fitted.proxy()
                    ->index(0, 0)
                    .data(Qt::AccessibleTextRole)
                    .toString()
                    .endsWith(protein + QStringLiteral(": 31 g")));
        // With protein folded, no horizontal scrolling range is left.
        QVERIFY(fitted.view()->horizontalScrollBar()->maximum() == 0);

        // Widening again brings protein back and empties foldedColumns.
        fitted.resize(2000, 300);
        QTRY_VERIFY(!header->isSectionHidden(2));
        QVERIFY(fitted.proxy()->foldedColumns().isEmpty());
    }

    void loadingAndEmpty()
    {
        // While loading, the view shows five placeholder rows in place of the source data.
        table->setLoading(true);
        QVERIFY(table->isShowingPlaceholders());
        QCOMPARE(table->view()->model()->rowCount(), 5);
        // With loading off and no source rows, a single message row spans both columns.
        table->setLoading(false);
        QVERIFY(table->isShowingEmptyMessage());
        QCOMPARE(table->view()->model()->rowCount(), 1);
        QCOMPARE(table->view()->columnSpan(0, 0), 2);
        QCOMPARE(table->view()->model()->index(0, 0).data().toString(),
                 QStringLiteral("You don't have any patients yet"));
        // Switching the language retranslates the message row in place, with no further call on
        // the table.
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(table->view()->model()->index(0, 0).data().toString(),
                 QStringLiteral("Todavía no tenés pacientes"));
        fill(model, { 1 });
        // A model with rows puts the proxy back as the view's model.
        table->setSourceModel(&model);
        QVERIFY(!table->isShowingEmptyMessage());
        QCOMPARE(table->view()->model(), table->proxy());
    }

    void rowsActivateByClickAndKeyboard()
    {
        // Values b and a: ascending order puts source row 1 (a) first.
        fill(model, { u"b"_qs, u"a"_qs });
        table->setSourceModel(&model);
        table->setRowsActivatable(true);
        table->activateHeader(0);
        QSignalSpy spy(table.get(), &SortableTable::rowActivated);
        const QRect firstRow = table->view()->visualRect(table->proxy()->index(0, 0));
        // Clicking the first displayed row emits rowActivated with source row 1, not proxy row 0.
        QTest::mouseClick(table->view()->viewport(), Qt::LeftButton, {}, firstRow.center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        table->view()->setFocus();
        table->view()->setCurrentIndex(table->proxy()->index(1, 0));
        // Space on the current row also activates it; proxy row 1 maps back to source row 0.
        QTest::keyClick(table->view(), Qt::Key_Space);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), 0);
    }

    // A badge cell takes its colours from the tone the model gives; a cell without a tone is
    // neutral (not the first variant of the enum).
    void badgeToneColours_data()
    {
        QTest::addColumn<QVariant>("tone");
        QTest::addColumn<QColor>("fill");
        // Expected fills come from the live theme tokens, so the rows follow any token change.
        const ThemeTokens &tokens = ThemeController::tokens();
        QTest::newRow("success") << QVariant(int(Badge::Variant::Success)) << tokens.successSoft;
        QTest::newRow("warning") << QVariant(int(Badge::Variant::Warning)) << tokens.warningSoft;
        QTest::newRow("no tone") << QVariant() << tokens.neutralSoft;
    }
    void badgeToneColours()
    {
        QFETCH(QVariant, tone);
        QFETCH(QColor, fill);
        // A local model shadows the member; the delegate paints one cell on its own, without a
        // view.
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), QStringLiteral("Active"));
        // For "no tone" the role is left unset rather than given a value.
        if (tone.isValid())
            model.setData(model.index(0, 0), tone, BadgeDelegate::kToneRole);
        BadgeDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 160, 40);
        // The image starts white, so only pixels the delegate paints can match the fill.
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        // Counts exact RGB matches; more than 100 of the 160 × 40 = 6400 pixels means the badge is
        // filled in that colour, and the count is printed on failure.
        int filled = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                filled += image.pixelColor(x, y).rgb() == fill.rgb();
        QVERIFY2(filled > 100, qPrintable(QString::number(filled)));
    }
};

QTEST_MAIN(TstSortableTable)
#include "tst_sortable_table.moc"
