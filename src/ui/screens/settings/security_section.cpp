/*
 * Password-change card with three masked fields, each with a reveal toggle. Change is enabled only
 * when online, idle and all three fields are non-empty. render reruns on every user edit and on
 * account and sync changes. submit passes the three texts to the account store without checking
 * them; the store's failures are shown through settingsErrorKey, and a success clears the fields.
 */
#include "i18n/translator.h"
#include "stores/account_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widget_task.h"
#include "ui/screens/settings/settings_sections.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace menvo::ui {

SecuritySection::SecuritySection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.security"), QStringLiteral("lock"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("securitySection"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    const QList<QPair<QString, QString>> fields {
        { QStringLiteral("settings.currentPassword"), QStringLiteral("currentPasswordField") },
        { QStringLiteral("settings.newPassword"), QStringLiteral("newPasswordField") },
        { QStringLiteral("settings.confirmPassword"), QStringLiteral("confirmPasswordField") }
    };
    QList<QLineEdit *> edits;
    for (int i = 0; i < fields.size(); ++i) {
        const QString key = fields[i].first;
        auto *field = new QLineEdit(this);
        field->setObjectName(fields[i].second);
        field->setEchoMode(QLineEdit::Password);
        field->setAttribute(Qt::WA_InputMethodEnabled, false);
        addPasswordToggle(field);
        auto *caption = new QLabel(this);
        caption->setProperty("kitRole", QStringLiteral("muted"));
        caption->setBuddy(field);
        // Attached to the field, so each language change updates both the caption and the field's
        // accessible name.
        onLanguageChange(field, [field, caption, key] {
            caption->setText(i18n::tr(key));
            field->setAccessibleName(i18n::tr(key));
        });
        grid->addWidget(caption, i, 0);
        grid->addWidget(field, i, 1);
        // textEdited fires only for user typing, not for clear(), so the success path calls render
        // itself.
        connect(field, &QLineEdit::textEdited, this, &SecuritySection::render);
        connect(field, &QLineEdit::returnPressed, this, &SecuritySection::submit);
        edits << field;
    }
    // The edits follow the fields list: 0 current, 1 new, 2 confirmation.
    current_ = edits[0];
    next_ = edits[1];
    confirm_ = edits[2];
    current_->setProperty("autocomplete", QStringLiteral("current-password"));
    grid->setColumnStretch(1, 1);
    contentLayout()->addLayout(grid);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    change_ = new Button(QStringLiteral("settings.changePassword"), Button::Variant::Primary, this);
    change_->setObjectName(QStringLiteral("changePasswordButton"));
    row->addWidget(change_);
    contentLayout()->addLayout(row);
    result_ = new ResultLine(QStringLiteral("passwordResultLabel"), this);
    contentLayout()->addWidget(result_);

    connect(change_, &QPushButton::clicked, this, &SecuritySection::submit);
    connect(&d_.account, &stores::AccountStore::changed, this, &SecuritySection::render);
    connect(&d_.sync, &stores::SyncStore::changed, this, &SecuritySection::render);
    render();
}

void SecuritySection::render()
{
    const bool busy = d_.account.state().changingPassword;
    change_->setBusy(busy);
    // While busy, the enabled state is left as setBusy made it; only an idle button is
    // re-evaluated.
    if (!busy)
        change_->setEnabled(d_.sync.state().isOnline && !current_->text().isEmpty()
                            && !next_->text().isEmpty() && !confirm_->text().isEmpty());
}

void SecuritySection::submit()
{
    // The guard also covers Return in a field, which calls submit directly.
    if (!change_->isEnabled() || d_.account.state().changingPassword)
        return;
    result_->clearResult();
    runFor<void>(
        this, d_.account.changePassword(current_->text(), next_->text(), confirm_->text()),
        [this] {
            // Fields are cleared only on success; after a failure the typed text stays for another
            // try.
            current_->clear();
            next_->clear();
            confirm_->clear();
            result_->showSuccess(QStringLiteral("settings.passwordChanged"));
            render();
        },
        [this](std::exception_ptr error) {
            result_->showError(settingsErrorKey(error));
            render();
        });
}

} // namespace menvo::ui
