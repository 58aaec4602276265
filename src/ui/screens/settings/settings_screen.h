#pragma once

#include "ui/screens/settings/settings_sections.h"

#include <QWidget>

namespace menvo::ui {

// /settings: the signed-in nutritionist's profile and avatar, password, notification switches,
// language, theme, keyboard shortcuts, sync status, legal links, the version and the account's
// deletion, one card each in that order. Opening it writes nothing.
class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    using Deps = SettingsDeps;
    explicit SettingsScreen(Deps deps, QWidget *parent = nullptr);

    ProfileSection *profileSection() const { return profile_; }

private:
    ProfileSection *profile_;
};

} // namespace menvo::ui
