#pragma once

#include "host/key_value_store.h"
#include "i18n/translator.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::stores {

enum class ThemeChoice
{
    Light,
    Dark,
    System
};

QString themeName(ThemeChoice theme); // "light", "dark", "system"
std::optional<ThemeChoice> parseTheme(const QString &name); // nothing for any other text

// The language half talks to the session, the local profile row, the rejected-row list and the
// backend through these small seams; the application wires the real services, tests use fakes.
class LanguageSession
{
public:
    virtual ~LanguageSession() = default;
    // The signed-in user's id from the cached session; nothing when signed out. Throws when the
    // session cannot be read.
    virtual QCoro::Task<std::optional<QString>> cachedUserId() = 0;
};

class LocalProfileLanguage
{
public:
    virtual ~LocalProfileLanguage() = default;
    // Writes `language` with pending_sync 1 on the user's profiles row and marks it pending.
    virtual QCoro::Task<void> writeLanguage(QString userId, QString code) = 0;
    // Whether the user's local profiles row still has unsent work.
    virtual QCoro::Task<bool> isPending(QString userId) = 0;
};

class ProfileRowFailures
{
public:
    virtual ~ProfileRowFailures() = default;
    virtual void clearRowFailure(const QString &table, const QString &rowId) = 0;
    virtual void recordRowFailure(const QString &table, const QString &rowId, const QString &message,
                                  bool sticky) = 0;
};

class RemoteProfileLanguage
{
public:
    virtual ~RemoteProfileLanguage() = default;
    // `language` of the user's row in the backend's profiles table.
    virtual QCoro::Task<std::optional<QString>> fetchLanguage(QString userId) = 0;
};

// The desktop's colour-scheme preference.
class SystemColorScheme : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Nothing when the desktop cannot tell.
    virtual std::optional<bool> prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

// Puts a theme on screen: the whole application's look and the native window frame ("light",
// "dark", or following the system for ThemeChoice::System).
class ThemeApplier
{
public:
    virtual ~ThemeApplier() = default;
    virtual void applyTheme(bool darkMode, ThemeChoice theme) = 0;
};

// Device preferences of the interface: the language (with its copy in the user's profile) and the
// colour theme.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString kLanguageKey = QStringLiteral("quillane-language");
    static inline const QString kThemeKey = QStringLiteral("quillane-theme");
    static inline const QString kDarkModeKey = QStringLiteral("quillane-dark-mode");

    struct State
    {
        QString language;
        QStringList languages;
        ThemeChoice theme = ThemeChoice::Dark;
        bool darkMode = true;
    };

    // The profile half of the language: the session, the local profile row, the rejected-row
    // list and the server's copy.
    struct LanguageServices
    {
        LanguageSession &session;
        LocalProfileLanguage &localProfile;
        ProfileRowFailures &rowFailures;
        RemoteProfileLanguage &remoteProfile;
    };

    struct Services
    {
        host::KeyValueStore &storage; // the device's preferences
        i18n::Translator &translator;
        SystemColorScheme &systemScheme;
        ThemeApplier &applier;
        LanguageServices language;
    };

    // Reads the stored language and theme and applies both at once.
    explicit SettingsStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }

    QCoro::Task<void> setLanguage(QString code);
    QCoro::Task<void> syncLanguageFromProfile();

    void setTheme(ThemeChoice theme);
    void setDarkMode(bool dark);
    void toggleDarkMode();

Q_SIGNALS:
    void changed();

private:
    static ThemeChoice initialTheme(const host::KeyValueStore &storage);
    void switchLanguage(const QString &code);
    void applyTheme();

    host::KeyValueStore &storage_;
    i18n::Translator &translator_;
    SystemColorScheme &systemScheme_;
    ThemeApplier &applier_;
    LanguageServices services_;
    QMetaObject::Connection systemListener_;
    State state_;
};

} // namespace menvo::stores
