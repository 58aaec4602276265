/*
 * Picks and applies the application-wide palette. The palette present when the object is built is
 * kept as the system palette, and it also decides whether the system counts as dark. setTheme
 * stores a requested theme, or none to follow the system, applies the matching palette and then
 * signals the effective theme. The object must be built before anything else changes the
 * application palette, because the system palette is read only once.
 */
#include "host/window_theme.h"

#include <QApplication>
#include <QStyle>

namespace menvo::host {

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1f, 0x23, 0x2a), base(0x16, 0x19, 0x1e), text(0xe6, 0xe8, 0xeb);
    const QColor highlight(0x3b, 0x82, 0xf6), disabled(0x7a, 0x80, 0x89);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    return p;
}

} // namespace

// The palette is copied here once; later QApplication palette changes never update systemPalette_.
WindowTheme::WindowTheme(QObject *parent) : QObject(parent), systemPalette_(QApplication::palette()) { }

Theme WindowTheme::systemTheme() const
{
    // Qt 6.4 has no colour-scheme query; the platform palette tells light from dark.
    return systemPalette_.color(QPalette::Window).lightness() < 128 ? Theme::Dark : Theme::Light;
}

Theme WindowTheme::effective() const
{
    return requested_.value_or(systemTheme());
}

void WindowTheme::setTheme(std::optional<Theme> theme)
{
    requested_ = theme;
    apply();
    // Emitted on every call, even when the requested theme did not change.
    Q_EMIT changed(effective());
}

void WindowTheme::apply()
{
    // When the effective theme equals the system one, including when nothing was requested, the
    // captured palette comes back unchanged. Otherwise the built dark palette or the style's
    // standard light palette is used.
    if (effective() == systemTheme())
        QApplication::setPalette(systemPalette_);
    else
        QApplication::setPalette(effective() == Theme::Dark ? darkPalette()
                                                            : QApplication::style()->standardPalette());
}

} // namespace menvo::host
