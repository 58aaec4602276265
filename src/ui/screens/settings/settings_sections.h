#pragma once

#include "stores/measurement_error.h"
#include "stores/sync_store.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/widgets.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QGridLayout;
class QRadioButton;
class QStackedWidget;

namespace menvo::stores {
class AccountStore;
class AuthStore;
class SettingsStore;
} // namespace menvo::stores

namespace menvo::ui {

class Avatar;
class MeasurerTemPanel;
class SegmentedChoice;
class Switch;
class TextField;

// What the settings' sections are made of.
struct SettingsDeps
{
    ScreenContext context;
    stores::AuthStore &auth;
    stores::AccountStore &account;
    stores::SettingsStore &settings;
    stores::SyncStore &sync;
    stores::PatientNameLookup patientName;
    // Whether the local database reported missing parts at start.
    std::function<bool()> schemaDrift = {};
    // Opens an address in the external browser; throws when it cannot.
    std::function<void(const QUrl &)> openUrl = {};
    QUrl website = {}; // the product website; no legal links without one
    // The running TEM of the nutritionist's anthropometrists; no measurement section without it.
    std::function<QCoro::Task<QList<stores::MeasurerTem>>()> measurerTems = {};
};

// A section's outcome line under its form: a success or a failure, or nothing.
class ResultLine : public QLabel
{
    Q_OBJECT
public:
    explicit ResultLine(const QString &objectName, QWidget *parent = nullptr);
    void showSuccess(const QString &key);
    void showError(const QString &key);
    void showWarning(const QString &key);
    void clearResult();
    QString key() const { return key_; }

private:
    void showKey(const QString &key, const QString &variant);
    QString key_;
};

// The catalogue key for a failure of a settings action.
QString settingsErrorKey(const std::exception_ptr &error);

// "Profile": the avatar (upload, remove) and the name, e-mail and phone (view and edit).
class ProfileSection : public Card
{
    Q_OBJECT
public:
    ProfileSection(SettingsDeps deps, QWidget *parent = nullptr);
    bool isEditing() const { return editing_; }
    // Opens the form as the Edit button does.
    void startEditing();

private:
    void render();
    void fillForm();
    void setEditing(bool editing);
    void save();
    void chooseAvatar();
    void removeAvatar();
    void loadAvatarImage(const QString &address);

    SettingsDeps d_;
    Avatar *avatar_;
    Button *upload_;
    Button *remove_;
    QLabel *offline_;
    ResultLine *avatarResult_;
    QStackedWidget *pages_;
    QLabel *nameValue_;
    QLabel *emailValue_;
    QLabel *phoneValue_;
    TextField *name_;
    TextField *email_;
    TextField *phone_;
    Button *edit_;
    Button *save_;
    Button *cancel_;
    ResultLine *result_;
    bool editing_ = false;
    bool checkingFile_ = false;
    QString shownAvatar_; // the address whose picture is on show (or being fetched)
    quint64 avatarRequest_ = 0;
};

// "Security": the password change.
class SecuritySection : public Card
{
    Q_OBJECT
public:
    SecuritySection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    void render();
    void submit();

    SettingsDeps d_;
    QLineEdit *current_;
    QLineEdit *next_;
    QLineEdit *confirm_;
    Button *change_;
    ResultLine *result_;
};

// "Notifications": the switches of the profile's notification preferences.
class NotificationsSection : public Card
{
    Q_OBJECT
public:
    NotificationsSection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    void render();
    void flip(const QString &key);

    SettingsDeps d_;
    QLabel *unavailable_;
    QWidget *lists_;
    QList<QPair<QString, Switch *>> switches_;
    ResultLine *result_;
    bool saving_ = false;
};

// "Language": English, Español, Italiano.
class LanguageSection : public Card
{
    Q_OBJECT
public:
    LanguageSection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    SettingsDeps d_;
    SegmentedChoice *choice_;
};

// "Appearance": light, dark or the system's scheme.
class AppearanceSection : public Card
{
    Q_OBJECT
public:
    AppearanceSection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    void render();

    SettingsDeps d_;
    QList<QPair<QString, QRadioButton *>> options_;
};

// "Keyboard Shortcuts": what the layout and the builder answer to.
class ShortcutsSection : public Card
{
    Q_OBJECT
public:
    explicit ShortcutsSection(QWidget *parent = nullptr);
};

// "Measurement error (TEM)": each anthropometrist's running TEM over the sessions with repeats,
// beside the ISAK accreditation targets, read when the section is made.
class MeasurementQualitySection : public Card
{
    Q_OBJECT
public:
    MeasurementQualitySection(SettingsDeps deps, QWidget *parent = nullptr);
    MeasurerTemPanel *panel() const { return panel_; }

private:
    MeasurerTemPanel *panel_;
};

// "Sync": the last sync, what went wrong, the changes given up on, "Sync Now".
class SyncSection : public Card
{
    Q_OBJECT
public:
    SyncSection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    void render();

    SettingsDeps d_;
    QLabel *lastSync_;
    QLabel *error_;
    QLabel *drift_;
    QLabel *failures_;
    QLabel *failureNames_;
    QFrame *deadBox_;
    QLabel *deadText_;
    QLabel *deadNames_;
    Button *retry_;
    Button *syncNow_;
    bool retrying_ = false;
};

// "Legal": the privacy policy and terms pages of the website.
class LegalSection : public Card
{
    Q_OBJECT
public:
    LegalSection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    void open(const QString &page);
    SettingsDeps d_;
};

// "About": the tag line and the version of this build.
class AboutSection : public Card
{
    Q_OBJECT
public:
    explicit AboutSection(QWidget *parent = nullptr);
};

// "Danger zone": the account's deletion behind the typed confirmation word.
class DangerSection : public Card
{
    Q_OBJECT
public:
    DangerSection(SettingsDeps deps, QWidget *parent = nullptr);

private:
    void render();
    void remove();

    SettingsDeps d_;
    TextField *confirm_;
    Button *delete_;
    QLabel *offline_;
    ResultLine *result_;
    bool asking_ = false; // counting the unsent changes or asking about them
};

} // namespace menvo::ui
