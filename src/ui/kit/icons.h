#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace menvo::ui {

// Lucide icons shipped with the kit ("x", "sun", "moon", "search", "circle-check" …), drawn in
// the given colour (the SVGs use currentColor).
QPixmap iconPixmap(const QString &name, const QColor &color, int size = 16, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int size = 16);
bool hasIcon(const QString &name);

} // namespace menvo::ui
