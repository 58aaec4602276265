#pragma once

#include "stores/settings_store.h"

namespace menvo::test {

// A desktop that cannot tell its colour scheme.
class NoColorScheme final : public stores::SystemColorScheme
{
public:
    std::optional<bool> prefersDark() const override { return std::nullopt; }
};

// A settings store whose theme reaches no screen.
class NoThemeApplier final : public stores::ThemeApplier
{
public:
    void applyTheme(bool, stores::ThemeChoice) override { }
};

} // namespace menvo::test
