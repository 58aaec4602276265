#include "ui/kit/widgets.h"

#include <QImage>
#include <QTest>

using namespace menvo::ui;

// The icon is drawn in the button's text colour: a theme switch must redraw it, or a dark icon
// stays on a dark background.
class TstIconButton : public QObject
{
    Q_OBJECT

    static QColor inkOf(const QIcon &icon)
    {
        const QImage image = icon.pixmap(QSize(24, 24)).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255)
                    return image.pixelColor(x, y);
        return {};
    }

private Q_SLOTS:
    void iconFollowsTextColour()
    {
        IconButton button(QStringLiteral("x"), QStringLiteral("common.close"));
        for (const QColor colour : { QColor(Qt::red), QColor(Qt::blue) }) {
            QPalette palette = button.palette();
            palette.setColor(QPalette::ButtonText, colour);
            button.setPalette(palette);
            QCOMPARE(inkOf(button.icon()).rgb(), colour.rgb());
        }
    }
};

QTEST_MAIN(TstIconButton)
#include "tst_icon_button.moc"
