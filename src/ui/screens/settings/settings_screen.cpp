#include "ui/screens/settings/settings_screen.h"

#include "i18n/translator.h"
#include "stores/account_store.h"
#include "ui/kit/retranslate.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace menvo::ui {

SettingsScreen::SettingsScreen(Deps deps, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(32, 28, 32, 28);
    auto *column = new QVBoxLayout;
    column->setSpacing(16);
    centre->addStretch(1);
    centre->addLayout(column, 100);
    centre->addStretch(1);

    auto *title = new QLabel(page);
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setProperty("kitRole", QStringLiteral("heading"));
    onLanguageChange(title, [title] { title->setText(i18n::tr(QStringLiteral("settings.title"))); });
    column->addWidget(title);

    profile_ = new ProfileSection(deps, page);
    auto *legal = new LegalSection(deps, page);
    legal->setVisible(
        stores::legalPageUrl(deps.website, QStringLiteral("en"), QStringLiteral("privacy")).has_value()
        && bool(deps.openUrl));
    const QList<QWidget *> sections { profile_,
                                      new SecuritySection(deps, page),
                                      new NotificationsSection(deps, page),
                                      new LanguageSection(deps, page),
                                      new AppearanceSection(deps, page),
                                      new ShortcutsSection(page),
                                      new SyncSection(deps, page),
                                      legal,
                                      new AboutSection(page),
                                      new DangerSection(deps, page) };
    for (QWidget *section : sections) {
        section->setMaximumWidth(760);
        column->addWidget(section);
    }
    column->addStretch(1);
    // The column is at most as wide as a section, centred in wide windows.
    page->setMaximumWidth(QWIDGETSIZE_MAX);
    scroll->setWidget(page);
}

} // namespace menvo::ui
