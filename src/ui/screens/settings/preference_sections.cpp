/*
 * Builds settings cards for notification switches, language, theme and keyboard shortcuts, plus a
 * card whose measurer error data is loaded once at construction. The store-bound cards redraw from
 * store state on the changed signal and write back only on a user action. Notification toggles
 * save one at a time. flip locks every switch and shows the new value at once; when the account
 * store's save ends, render puts the stored values back and a success or error line appears.
 */
#include "host/log.h"
#include "i18n/translator.h"
#include "stores/account_store.h"
#include "stores/auth_store.h"
#include "stores/settings_store.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/shortcuts.h"
#include "ui/kit/widget_task.h"
#include "ui/screens/anthropometry_views.h"
#include "ui/screens/settings/settings_sections.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Makes a word-wrapped label whose text is the translation of key, refreshed on language change.
// role becomes the kitRole property; callers pass an empty role for plain text.
QLabel *mutedText(const QString &key, QWidget *parent, const QString &role = QStringLiteral("muted"))
{
    auto *label = new QLabel(parent);
    label->setProperty("kitRole", role);
    label->setWordWrap(true);
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    return label;
}

} // namespace

NotificationsSection::NotificationsSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.notifications"), QStringLiteral("bell"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("notificationsSection"));
    // The unavailable note and the switch lists trade visibility in render, depending on whether
    // the profile carries notification preferences.
    unavailable_ = mutedText(QStringLiteral("settings.notificationsUnavailable"), this);
    unavailable_->setObjectName(QStringLiteral("notificationsUnavailableLabel"));
    contentLayout()->addWidget(unavailable_);
    lists_ = new QWidget(this);
    auto *column = new QVBoxLayout(lists_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QList<QPair<QString, QString>> groups {
        { QStringLiteral("email"), QStringLiteral("settings.emailNotifications") },
        { QStringLiteral("push"), QStringLiteral("settings.pushNotifications") },
        { QStringLiteral("patient"), QStringLiteral("settings.patientActivity") }
    };
    for (const auto &[group, titleKey] : groups) {
        QLabel *title = mutedText(titleKey, lists_, QStringLiteral("title"));
        title->setContentsMargins(0, 8, 0, 0);
        column->addWidget(title);
        // Preferences are filtered per group, so one whose group matches none of the three listed
        // gets no switch.
        for (const stores::NotificationPref &pref : stores::notificationPrefs()) {
            if (pref.group != group)
                continue;
            // Only patient-activity preferences get a description line and the
            // settings.notif.<key>.label key; the others use settings.notification_<key>. Example:
            // key x in group patient uses settings.notif.x.label and settings.notif.x.description.
            const bool described = group == QLatin1String("patient");
            const QString labelKey = described ? QStringLiteral("settings.notif.%1.label").arg(pref.key)
                                               : QStringLiteral("settings.notification_%1").arg(pref.key);
            auto *row = new QHBoxLayout;
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            texts->addWidget(mutedText(labelKey, lists_, QString()));
            if (described)
                texts->addWidget(
                    mutedText(QStringLiteral("settings.notif.%1.description").arg(pref.key), lists_));
            row->addLayout(texts, 1);
            auto *toggle = new Switch(labelKey, lists_);
            toggle->setObjectName(pref.key + QStringLiteral("Switch"));
            row->addWidget(toggle, 0, Qt::AlignVCenter);
            column->addLayout(row);
            const QString key = pref.key;
            // Each switch is stored with its key so render and flip can find it by name.
            connect(toggle, &QAbstractButton::clicked, this, [this, key] { flip(key); });
            switches_.append({ pref.key, toggle });
        }
    }
    contentLayout()->addWidget(lists_);
    result_ = new ResultLine(QStringLiteral("notificationsResultLabel"), this);
    contentLayout()->addWidget(result_);
    connect(&d_.auth, &stores::AuthStore::changed, this, &NotificationsSection::render);
    render();
}

void NotificationsSection::render()
{
    const auto &profile = d_.auth.state().profile;
    // loaded needs a profile whose notificationPrefs is set; without one, only the unavailable
    // note shows.
    const bool loaded = profile && profile->notificationPrefs;
    unavailable_->setVisible(!loaded);
    lists_->setVisible(loaded);
    if (!loaded)
        return;
    for (const auto &[key, toggle] : std::as_const(switches_)) {
        // While a save runs the switch keeps what the user chose; the stored value shows again
        // once the save ends, whatever its outcome.
        if (!saving_)
            toggle->setChecked(stores::effectivePref(*profile->notificationPrefs, key));
        toggle->setEnabled(!saving_);
    }
}

void NotificationsSection::flip(const QString &key)
{
    const auto &profile = d_.auth.state().profile;
    if (saving_ || !profile || !profile->notificationPrefs)
        return;
    // The new value is the opposite of the stored effective value, not of the switch's own state.
    const bool value = !stores::effectivePref(*profile->notificationPrefs, key);
    saving_ = true;
    // The clicked switch shows the requested value, and every switch stays disabled until done
    // runs, so only one save runs at a time.
    for (const auto &[name, toggle] : std::as_const(switches_)) {
        if (name == key)
            toggle->setChecked(value);
        toggle->setEnabled(false);
    }
    result_->clearResult();
    // done clears saving_ first so that render copies the stored values back and re-enables the
    // switches. An empty error key means success.
    const auto done = [this](const QString &errorKey) {
        saving_ = false;
        if (errorKey.isEmpty())
            result_->showSuccess(QStringLiteral("settings.notificationsSaved"));
        else
            result_->showError(errorKey);
        render();
    };
    runFor<void>(
        this, d_.account.setNotificationPref(key, value), [done] { done({}); },
        [done](std::exception_ptr error) { done(settingsErrorKey(error)); });
}

LanguageSection::LanguageSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.language"), QStringLiteral("globe"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("languageSection"));
    choice_ = new SegmentedChoice(QStringLiteral("settings.language"), this);
    choice_->setObjectName(QStringLiteral("languageChoice"));
    // Options come from the store's language list, read once here.
    for (const QString &code : d_.settings.state().languages)
        choice_->addOption(code, QStringLiteral("languages.") + code);
    auto *row = new QHBoxLayout;
    row->addWidget(choice_);
    row->addStretch(1);
    contentLayout()->addLayout(row);
    // Runs now and on every settings change, so the choice shows the store's language.
    const auto render = [this] { choice_->setValue(d_.settings.state().language); };
    render();
    connect(&d_.settings, &stores::SettingsStore::changed, this, render);
    // Only a choice the user makes switches the language; filling the choice writes nothing.
    connect(choice_, &SegmentedChoice::valueChanged, this, [this](const QString &code) {
        if (code != d_.settings.state().language)
            runFor<void>(this, d_.settings.setLanguage(code));
    });
}

AppearanceSection::AppearanceSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.appearance"), QStringLiteral("palette"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("appearanceSection"));
    contentLayout()->addWidget(mutedText(QStringLiteral("settings.theme.description"), this));
    auto *title = mutedText(QStringLiteral("settings.theme.title"), this, QStringLiteral("title"));
    contentLayout()->addWidget(title);
    auto *row = new QHBoxLayout;
    auto *group = new QButtonGroup(this);
    // Options are built in the order Light, Dark, System. themeName gives each option its object
    // name and its translation key suffix.
    for (const stores::ThemeChoice theme :
         { stores::ThemeChoice::Light, stores::ThemeChoice::Dark, stores::ThemeChoice::System }) {
        const QString name = stores::themeName(theme);
        auto *option = new QRadioButton(this);
        option->setObjectName(name + QStringLiteral("ThemeOption"));
        onLanguageChange(
            option, [option, name] { option->setText(i18n::tr(QStringLiteral("settings.theme.") + name)); });
        group->addButton(option);
        row->addWidget(option);
        // Clicking the theme already set writes nothing; after a write, the store's changed signal
        // reaches render.
        connect(option, &QAbstractButton::clicked, this, [this, theme] {
            if (d_.settings.state().theme != theme)
                d_.settings.setTheme(theme);
        });
        options_.append({ name, option });
    }
    row->addStretch(1);
    contentLayout()->addLayout(row);
    connect(&d_.settings, &stores::SettingsStore::changed, this, &AppearanceSection::render);
    render();
}

void AppearanceSection::render()
{
    // Options are matched by name, so only the option named like the current theme ends up
    // checked.
    const QString current = stores::themeName(d_.settings.state().theme);
    for (const auto &[name, option] : std::as_const(options_))
        option->setChecked(name == current);
}

MeasurementQualitySection::MeasurementQualitySection(SettingsDeps deps, QWidget *parent)
    : Card({}, {}, parent), panel_(new MeasurerTemPanel(this))
{
    setObjectName(QStringLiteral("measurementQualitySection"));
    contentLayout()->addWidget(panel_);
    // Without a measurerTems loader the panel receives no data. A failed load is only logged, so
    // the panel is not filled.
    if (!deps.measurerTems)
        return;
    runFor<QList<stores::MeasurerTem>>(
        this, deps.measurerTems(), [this](QList<stores::MeasurerTem> tems) { panel_->setTems(tems); },
        [](std::exception_ptr error) {
            log::error(log::anthropometry(), QStringLiteral("Failed to read the measurement error:"),
                       log::describe(error));
        });
}

ShortcutsSection::ShortcutsSection(QWidget *parent)
    : Card(QStringLiteral("settings.keyboardShortcuts"), QStringLiteral("keyboard"), parent)
{
    setObjectName(QStringLiteral("shortcutsSection"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // The platform's command-key label is shared by all three rows, each showing it next to N, K
    // or S.
    const QString command = commandKeyLabel(currentPlatform());
    const QList<QPair<QString, QString>> rows {
        { QStringLiteral("settings.shortcutNewPlan"), QStringLiteral("N") },
        { QStringLiteral("settings.shortcutSearch"), QStringLiteral("K") },
        { QStringLiteral("settings.shortcutSave"), QStringLiteral("S") }
    };
    for (int i = 0; i < rows.size(); ++i) {
        const auto &[key, letter] = rows[i];
        auto *label = mutedText(key, this, QString());
        grid->addWidget(label, i, 0);
        auto *keys = new QHBoxLayout;
        keys->setSpacing(4);
        for (const QString &cap : { command, letter }) {
            auto *chip = new Badge(cap, Badge::Variant::Neutral, this);
            chip->setObjectName(QStringLiteral("shortcutKey"));
            keys->addWidget(chip);
        }
        grid->addLayout(keys, i, 1, Qt::AlignRight);
        // The accessible name reads the translated action, then command+letter, so assistive tools
        // get the whole shortcut from the label.
        onLanguageChange(label, [label, key, command, letter] {
            label->setAccessibleName(i18n::tr(key) + QStringLiteral(": ") + command + QLatin1Char('+')
                                     + letter);
        });
    }
    grid->setColumnStretch(0, 1);
    contentLayout()->addLayout(grid);
}

} // namespace menvo::ui
