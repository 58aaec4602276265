/*
 * Loads a kit SVG from the Qt resources, paints it in the requested colour and rasterises it;
 * `icon` bundles a 1x and a 2x rendering of the same image so Qt can pick the sharper one on
 * high-density screens.
 */
#include "ui/kit/icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace menvo::ui {

namespace {

QString iconPath(const QString &name)
{
    return QStringLiteral(":/kit/icons/%1.svg").arg(name);
}

} // namespace

bool hasIcon(const QString &name)
{
    return QFile::exists(iconPath(name));
}

QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    QFile file(iconPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // Every `currentColor` becomes a "#rrggbb" literal, so the colour's alpha is not carried into
    // the SVG.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // The pixmap holds device pixels while the renderer draws in logical units: size 16 at ratio
    // 2.0 gives a 32×32 pixmap that is drawn as 16×16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon icon(const QString &name, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(iconPixmap(name, color, size, 1.0));
    result.addPixmap(iconPixmap(name, color, size, 2.0));
    return result;
}

} // namespace menvo::ui
