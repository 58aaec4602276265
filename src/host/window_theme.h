#pragma once

#include <QObject>
#include <QPalette>
#include <optional>

namespace menvo::host {

enum class Theme
{
    Light,
    Dark
};

// The window's colour scheme: light, dark, or (nothing) following the system. Applies a palette to
// the whole application; the UI's own theme builds on the effective value.
class WindowTheme : public QObject
{
    Q_OBJECT
public:
    explicit WindowTheme(QObject *parent = nullptr);

    void setTheme(std::optional<Theme> theme);
    std::optional<Theme> requested() const { return requested_; }
    Theme effective() const;
    Theme systemTheme() const;

Q_SIGNALS:
    void changed(menvo::host::Theme effective);

private:
    void apply();

    std::optional<Theme> requested_;
    QPalette systemPalette_;
};

} // namespace menvo::host
