// The theme's colours meet WCAG 2.1 AA for every pair the kit draws, in both themes, computed from
// the tokens themselves so a later colour change cannot slip below; and a check box is drawn with
// a boundary a user can find, checked or not.

#include "ui/kit/segmented_choice.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTest>

using namespace menvo::ui;

class TstTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ratioOfKnownColours_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
        // The figure the review measured for white on the old light primary green.
        QTest::newRow("white on #059669") << QColor(Qt::white) << QColor(0x05, 0x96, 0x69) << 3.77;
    }
    void ratioOfKnownColours()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY(std::abs(contrastRatio(a, b) - ratio) < 0.01);
        QVERIFY(std::abs(contrastRatio(b, a) - ratio) < 0.01);
    }

    void everyPairMeetsItsMinimum_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("pair");
        for (bool dark : { false, true })
            for (int i = 0; i < themeContrastPairs().size(); ++i)
                QTest::newRow(qPrintable(
                    QStringLiteral("%1: %2").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                 QString::fromLatin1(themeContrastPairs().at(i).name))))
                    << dark << i;
    }
    void everyPairMeetsItsMinimum()
    {
        QFETCH(bool, dark);
        QFETCH(int, pair);
        const ContrastPair &p = themeContrastPairs().at(pair);
        const ThemeTokens &t = themeTokens(dark);
        const double ratio = contrastRatio(t.*p.foreground, t.*p.background);
        QVERIFY2(ratio >= p.minimum,
                 qPrintable(QStringLiteral("%1 is %2:1, below %3:1")
                                .arg(QString::fromLatin1(p.name))
                                .arg(ratio, 0, 'f', 2)
                                .arg(p.minimum)));
    }

    // The box's edge, unchecked, is the control boundary colour; checked, the box is filled with
    // the primary colour.
    void checkBoxesAreDrawnFromTheTokens_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("checked");
        for (bool dark : { false, true }) {
            QTest::newRow(dark ? "dark, unchecked" : "light, unchecked") << dark << false;
            QTest::newRow(dark ? "dark, checked" : "light, checked") << dark << true;
        }
    }
    void checkBoxesAreDrawnFromTheTokens()
    {
        QFETCH(bool, dark);
        QFETCH(bool, checked);
        ThemeController theme;
        theme.applyTheme(dark, dark ? menvo::stores::ThemeChoice::Dark : menvo::stores::ThemeChoice::Light);
        QCheckBox box(QStringLiteral("Show all"));
        box.setChecked(checked);
        box.resize(box.sizeHint());
        const QImage image = box.grab().toImage();
        const ThemeTokens &t = themeTokens(dark);
        const QColor expected = checked ? t.primary : t.controlBorder;
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() / 3 && !found; ++x)
                found = contrastRatio(image.pixelColor(x, y), expected) < 1.1;
        QVERIFY2(found, "the box is not drawn in the theme's colours");
    }

    // A checked segment (and any primary surface) writes its text in the primary text colour, in
    // both themes and after switching between them.
    void checkedSegmentTextUsesThePrimaryTextColour_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark, after light") << true;
    }
    void checkedSegmentTextUsesThePrimaryTextColour()
    {
        QFETCH(bool, dark);
        ThemeController theme;
        theme.applyTheme(false, menvo::stores::ThemeChoice::Light);
        SegmentedChoice choice(QStringLiteral("common.filter"));
        choice.addOption(QStringLiteral("all"), QStringLiteral("common.all"));
        choice.addOption(QStringLiteral("active"), QStringLiteral("common.active"));
        choice.setValue(QStringLiteral("all"));
        choice.resize(choice.sizeHint());
        choice.show();
        theme.applyTheme(dark, dark ? menvo::stores::ThemeChoice::Dark : menvo::stores::ThemeChoice::Light);
        auto *button = choice.findChild<QPushButton *>(QStringLiteral("allSegmentButton"));
        const QImage image = button->grab().toImage();
        const ThemeTokens &t = themeTokens(dark);
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() && !found; ++x)
                found = contrastRatio(image.pixelColor(x, y), t.primaryText) < 1.3;
        QVERIFY2(found, "no pixel of the checked segment's text is in the primary text colour");
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
