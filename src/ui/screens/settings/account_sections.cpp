/*
 * Builds three settings cards: legal links that open language-specific pages, the app tagline and
 * version, and the account deletion zone. The danger card enables deletion only when the app is
 * online, nothing is asked or running, and the typed word matches the translated word. remove then
 * counts unsent changes, asks through the host dialog when there are any or the count failed, and
 * starts the account store's delete task. The asking_ flag and the store's deleting flag together
 * stop a second deletion while one is being asked about or running.
 */
#include "host/dialog.h"
#include "host/identity.h"
#include "i18n/translator.h"
#include "stores/account_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/screens/settings/settings_sections.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace menvo::ui {

LegalSection::LegalSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.legal"), QStringLiteral("scale"), parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("legalSection"));
    auto *row = new QHBoxLayout;
    const QList<QPair<QString, QString>> links {
        { QStringLiteral("settings.privacyPolicy"), QStringLiteral("privacy") },
        { QStringLiteral("settings.termsOfService"), QStringLiteral("terms") }
    };
    for (const auto &[key, page] : links) {
        auto *link = new Button(key, Button::Variant::Ghost, this);
        link->setObjectName(page + QStringLiteral("LinkButton"));
        link->setCursor(Qt::PointingHandCursor);
        // A copy per iteration, so each button's lambda holds its own page name.
        const QString target = page;
        connect(link, &QPushButton::clicked, this, [this, target] { open(target); });
        row->addWidget(link);
    }
    row->addStretch(1);
    contentLayout()->addLayout(row);
}

void LegalSection::open(const QString &page)
{
    // When legalPageUrl gives no URL or no opener was supplied, the click does nothing. An opener
    // that throws a std::exception shows a generic error toast instead.
    const std::optional<QUrl> url = stores::legalPageUrl(d_.website, i18n::currentLanguage(), page);
    if (!url || !d_.openUrl)
        return;
    try {
        d_.openUrl(*url);
    } catch (const std::exception &) {
        d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
    }
}

AboutSection::AboutSection(QWidget *parent)
    : Card(QStringLiteral("settings.about"), QStringLiteral("info"), parent)
{
    setObjectName(QStringLiteral("aboutSection"));
    auto *tagline = new QLabel(this);
    tagline->setWordWrap(true);
    auto *version = new QLabel(this);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setProperty("kitRole", QStringLiteral("muted"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Both texts are set again on each language change. The version line is the translated label,
    // a space, then host::Identity::version.
    onLanguageChange(this, [tagline, version] {
        tagline->setText(i18n::tr(QStringLiteral("settings.appTagline")));
        version->setText(i18n::tr(QStringLiteral("settings.version")) + QLatin1Char(' ')
                         + host::Identity::version);
    });
    contentLayout()->addWidget(tagline);
    contentLayout()->addWidget(version);
}

DangerSection::DangerSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.dangerZone"), QStringLiteral("triangle-alert"), parent),
      d_(std::move(deps))
{
    setObjectName(QStringLiteral("dangerSection"));
    setDanger(true);
    auto *warning = new QLabel(this);
    warning->setWordWrap(true);
    onLanguageChange(
        warning, [warning] { warning->setText(i18n::tr(QStringLiteral("settings.deleteAccountWarning"))); });
    contentLayout()->addWidget(warning);
    auto *caption = new QLabel(this);
    caption->setProperty("kitRole", QStringLiteral("muted"));
    contentLayout()->addWidget(caption);
    confirm_ = new TextField(QStringLiteral("settings.deleteAccountConfirm"), TextField::Kind::Text, this);
    confirm_->setObjectName(QStringLiteral("deleteConfirmField"));
    confirm_->setPlaceholderKey(QStringLiteral("settings.deleteAccountIrreversible"));
    // Links the caption to the confirmation field as its label.
    caption->setBuddy(confirm_);
    onLanguageChange(
        caption, [caption] { caption->setText(i18n::tr(QStringLiteral("settings.deleteAccountConfirm"))); });
    contentLayout()->addWidget(confirm_);
    offline_ = new QLabel(this);
    offline_->setObjectName(QStringLiteral("deleteOfflineLabel"));
    offline_->setWordWrap(true);
    offline_->setProperty("variant", QStringLiteral("warning"));
    offline_->setContentsMargins(8, 6, 8, 6);
    onLanguageChange(offline_, [this] {
        offline_->setText(i18n::tr(QStringLiteral("settings.deleteAccountNeedsConnection")));
    });
    contentLayout()->addWidget(offline_);
    auto *row = new QHBoxLayout;
    delete_ =
        new Button(QStringLiteral("settings.deleteAccountConfirmAction"), Button::Variant::Danger, this);
    delete_->setObjectName(QStringLiteral("deleteAccountButton"));
    row->addWidget(delete_);
    row->addStretch(1);
    contentLayout()->addLayout(row);
    result_ = new ResultLine(QStringLiteral("deleteResultLabel"), this);
    contentLayout()->addWidget(result_);

    // Typing, the account store and the sync store all re-render, so the button follows the typed
    // word, the delete progress and the connection. Enter and the button both go through remove's
    // guards.
    connect(confirm_, &QLineEdit::textEdited, this, &DangerSection::render);
    connect(confirm_, &QLineEdit::returnPressed, this, &DangerSection::remove);
    connect(delete_, &QPushButton::clicked, this, &DangerSection::remove);
    connect(&d_.account, &stores::AccountStore::changed, this, &DangerSection::render);
    connect(&d_.sync, &stores::SyncStore::changed, this, &DangerSection::render);
    // The confirmation word is the language's own.
    onLanguageChange(this, [this] { render(); });
}

void DangerSection::render()
{
    const bool online = d_.sync.state().isOnline;
    // running covers both the wait on the question and the delete itself. While it holds, the
    // field is read-only.
    const bool running = d_.account.state().deleting || asking_;
    const QString word = i18n::tr(QStringLiteral("settings.deleteAccountIrreversible")).toUpper();
    offline_->setVisible(!online);
    delete_->setBusy(d_.account.state().deleting);
    // While deleting, only the busy look changes and the enabled state is left as it is. Only the
    // typed side is trimmed, and both sides are upper-cased: if the word read "erase", typing "
    // Erase " would match.
    if (!d_.account.state().deleting)
        delete_->setEnabled(online && !running && confirm_->text().trimmed().toUpper() == word);
    confirm_->setReadOnly(running);
}

void DangerSection::remove()
{
    // The button is re-checked because Enter in the field reaches here even while the button is
    // disabled.
    if (!delete_->isEnabled() || asking_ || d_.account.state().deleting)
        return;
    // asking_ is set before anything asynchronous, so render turns the button off and a second
    // call returns early.
    asking_ = true;
    result_->clearResult();
    render();
    const auto stop = [this] {
        asking_ = false;
        render();
    };
    // deleteNow clears asking_ before the task starts, and no success callback is given. On
    // failure, the error's key shows in the result line.
    const auto deleteNow = [this] {
        asking_ = false;
        // The store marks itself busy before its first wait, so the button stays off.
        runFor<void>(this, d_.account.deleteAccount(), {}, [this](std::exception_ptr error) {
            result_->showError(settingsErrorKey(error));
            render();
        });
        render();
    };
    // unsent of 0 deletes at once. A positive count is named in the warning. -1, passed when the
    // count failed, gives a warning that changes may be lost.
    const auto ask = [this, stop, deleteNow](qint64 unsent) {
        if (unsent == 0) {
            deleteNow();
            return;
        }
        const QString text = unsent > 0 ? i18n::tr(QStringLiteral("settings.deleteAccountUnsent"),
                                                   { { QStringLiteral("count"), unsent } })
                                        : i18n::tr(QStringLiteral("settings.deleteAccountMayLoseUnsent"));
        const QString confirmLabel = i18n::tr(QStringLiteral("settings.deleteAccountAnyway"));
        runFor<QString>(
            this,
            d_.context.dialog.message(text, i18n::tr(QStringLiteral("settings.dangerZone")),
                                      host::MessageKind::Warning,
                                      host::MessageButtons::okCancelCustom(
                                          confirmLabel, i18n::tr(QStringLiteral("common.cancel")))),
            [stop, deleteNow, confirmLabel](QString answer) {
                // Only the custom confirm label deletes. Cancel, any other answer or a failed
                // dialog clears asking_ and re-renders.
                if (answer == confirmLabel)
                    deleteNow();
                else
                    stop();
            },
            [stop](std::exception_ptr) { stop(); });
    };
    // A failed count goes through the same question with -1, so deletion always asks when the
    // count is unknown.
    runFor<qint64>(this, d_.account.countUnsentChanges(), ask, [ask](std::exception_ptr) { ask(-1); });
}

} // namespace menvo::ui
