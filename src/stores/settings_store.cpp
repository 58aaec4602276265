#include "stores/settings_store.h"

#include "host/log.h"

namespace menvo::stores {

QString themeName(ThemeChoice theme)
{
    switch (theme) {
    case ThemeChoice::Light:
        return QStringLiteral("light");
    case ThemeChoice::Dark:
        return QStringLiteral("dark");
    case ThemeChoice::System:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ThemeChoice> parseTheme(const QString &name)
{
    if (name == QLatin1String("light"))
        return ThemeChoice::Light;
    if (name == QLatin1String("dark"))
        return ThemeChoice::Dark;
    if (name == QLatin1String("system"))
        return ThemeChoice::System;
    return std::nullopt;
}

SettingsStore::SettingsStore(Services services, QObject *parent)
    : QObject(parent), storage_(services.storage), translator_(services.translator),
      systemScheme_(services.systemScheme), applier_(services.applier), services_(services.language)
{
    // The stored language is taken as it is, even a code this build does not ship: its texts
    // then fall back to English. The operating system's language is not consulted.
    std::optional<QString> stored;
    try {
        stored = storage_.get(kLanguageKey);
    } catch (...) { }
    state_.language = stored.value_or(i18n::Translator::fallbackLanguage());
    state_.languages = i18n::Translator::supportedLanguages();
    translator_.setLanguage(state_.language);

    state_.theme = initialTheme(storage_);
    applyTheme();
}

ThemeChoice SettingsStore::initialTheme(const host::KeyValueStore &storage)
{
    try {
        if (const auto theme = parseTheme(storage.get(kThemeKey).value_or(QString())))
            return *theme;
        const auto legacy = storage.get(kDarkModeKey);
        if (legacy == QLatin1String("true"))
            return ThemeChoice::Dark;
        if (legacy == QLatin1String("false"))
            return ThemeChoice::Light;
    } catch (...) {
        // Unreadable storage must not keep the theme from applying.
    }
    return ThemeChoice::Dark;
}

void SettingsStore::switchLanguage(const QString &code)
{
    translator_.setLanguage(code);
    try {
        storage_.set(kLanguageKey, code);
    } catch (...) { }
    state_.language = code;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsStore::setLanguage(QString code)
{
    // The interface switches before any storage is touched, so the screen never waits for it.
    switchLanguage(code);
    const LanguageServices services = services_;

    std::optional<QString> userId;
    try {
        userId = co_await services.session.cachedUserId();
    } catch (const std::exception &e) {
        log::error(log::settings(), QStringLiteral("could not read the cached session:"), e);
        co_return;
    }
    if (!userId)
        co_return;

    QString failure;
    try {
        co_await services.localProfile.writeLanguage(*userId, code);
        services.rowFailures.clearRowFailure(QStringLiteral("profiles"), *userId);
        co_return;
    } catch (const std::exception &e) {
        failure = log::describe(e);
    }
    // The new language stays on this device; the sticky entry keeps the unsaved profile visible
    // until the row syncs.
    log::error(log::settings(), QStringLiteral("persisting language to the local profile failed:"), failure);
    services.rowFailures.recordRowFailure(QStringLiteral("profiles"), *userId, failure, true);
}

QCoro::Task<void> SettingsStore::syncLanguageFromProfile()
{
    const LanguageServices services = services_;
    try {
        const std::optional<QString> userId = co_await services.session.cachedUserId();
        if (!userId)
            co_return;
        // An unsent local choice wins over the server's copy.
        if (co_await services.localProfile.isPending(*userId))
            co_return;
        const std::optional<QString> language = co_await services.remoteProfile.fetchLanguage(*userId);
        if (language && i18n::Translator::isSupported(*language) && *language != translator_.language())
            switchLanguage(*language);
    } catch (...) {
        // Offline or refused: the profile's language is simply not taken this time.
    }
}

void SettingsStore::setTheme(ThemeChoice theme)
{
    try {
        storage_.set(kThemeKey, themeName(theme));
    } catch (...) { }
    state_.theme = theme;
    applyTheme();
}

void SettingsStore::setDarkMode(bool dark)
{
    setTheme(dark ? ThemeChoice::Dark : ThemeChoice::Light);
}

void SettingsStore::toggleDarkMode()
{
    setDarkMode(!state_.darkMode);
}

void SettingsStore::applyTheme()
{
    if (state_.theme == ThemeChoice::System)
        state_.darkMode = systemScheme_.prefersDark().value_or(true);
    else
        state_.darkMode = state_.theme == ThemeChoice::Dark;
    applier_.applyTheme(state_.darkMode, state_.theme);

    QObject::disconnect(systemListener_);
    if (state_.theme == ThemeChoice::System) {
        systemListener_ = connect(&systemScheme_, &SystemColorScheme::changed, this, [this] {
            if (state_.theme == ThemeChoice::System)
                applyTheme();
        });
    }
    Q_EMIT changed();
}

} // namespace menvo::stores
