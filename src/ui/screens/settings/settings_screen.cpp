#include "ui/screens/settings/settings_screen.h"

#include "i18n/translator.h"
#include "stores/account_store.h"
#include "ui/kit/retranslate.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace menvo::ui {

SettingsScreen::SettingsScreen(Deps deps, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsScreen"));
    // The layout's main area scrolls; the column is centred and no wider than a section.
    QWidget *page = this;
    auto *centre = new QHBoxLayout(this);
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
    // A braced list is built left to right: the sections are made in their order on screen.
    LegalSection *legal = nullptr;
    MeasurementQualitySection *quality = nullptr;
    const QList<QWidget *> sections { profile_,
                                      new SecuritySection(deps, page),
                                      new NotificationsSection(deps, page),
                                      new LanguageSection(deps, page),
                                      new AppearanceSection(deps, page),
                                      new ShortcutsSection(page),
                                      quality = new MeasurementQualitySection(deps, page),
                                      new SyncSection(deps, page),
                                      legal = new LegalSection(deps, page),
                                      new AboutSection(page),
                                      new DangerSection(deps, page) };
    // Without a website there is nowhere to send the reader: no legal links then.
    legal->setVisible(
        stores::legalPageUrl(deps.website, QStringLiteral("en"), QStringLiteral("privacy")).has_value()
        && bool(deps.openUrl));
    quality->setVisible(bool(deps.measurerTems));
    for (QWidget *section : sections) {
        section->setMaximumWidth(760);
        column->addWidget(section);
    }
    column->addStretch(1);
}

} // namespace menvo::ui
