/*
 * Builds the settings card for the signed-in profile: an avatar block with upload and remove, and
 * a two-page stack that either shows the name, e-mail and phone or offers a form to edit them.
 * render reads the auth, account and sync stores and reruns on any change to them or to the
 * language, so buttons follow the online state and the busy flags. Slow work runs as coroutine
 * tasks through runFor: the file dialog, the file check, the upload, the avatar fetch and the
 * save, with checking and decoding moved to pool threads. checkingFile_ covers the time before the
 * store's uploading flag is set, and avatarRequest_ drops replies from superseded avatar fetches.
 */
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/account_store.h"
#include "stores/auth_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widget_task.h"
#include "ui/screens/settings/avatar_file.h"
#include "ui/screens/settings/settings_sections.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace menvo::ui {

namespace {

// The avatar is drawn at most this large (device pixels included).
const QSize kAvatarPicture { 192, 192 };

// Runs checkAvatarFile on a pool thread so reading and decoding the chosen file does not block the
// GUI. The path parameter is copied into the coroutine frame, so it stays valid across the wait.
QCoro::Task<AvatarCheck> checkInBackground(QString path)
{
    co_return co_await QtConcurrent::run(checkAvatarFile, path, kAvatarPicture);
}

// Downloads at most kMaxAvatarBytes through the store, then decodes on a pool thread to fit
// kAvatarPicture. The store is held by reference across both waits, so it must outlive the task.
QCoro::Task<QImage> fetchAvatarImage(stores::AccountStore &account, QString address)
{
    const QByteArray bytes = co_await account.fetchAvatar(address, kMaxAvatarBytes);
    co_return co_await QtConcurrent::run(decodeAvatar, bytes, kAvatarPicture);
}

// Returns a muted caption whose text follows the language. The key is captured by value, so the
// lambda still has it after the caller's string is gone.
QLabel *fieldCaption(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("kitRole", QStringLiteral("muted"));
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    return label;
}

} // namespace

ProfileSection::ProfileSection(SettingsDeps deps, QWidget *parent)
    : Card(QStringLiteral("settings.profile"), QStringLiteral("user"), parent), d_(std::move(deps))
{
    // Builds, top to bottom: the avatar row, the offline warning, the avatar result line, the
    // view/edit stack and the profile result line. It then wires the buttons, and connects the
    // store signals to render.
    setObjectName(QStringLiteral("profileSection"));
    QVBoxLayout *content = contentLayout();

    // The avatar block.
    auto *avatarRow = new QHBoxLayout;
    avatarRow->setSpacing(16);
    avatar_ = new Avatar(64, this);
    avatar_->setObjectName(QStringLiteral("profileAvatar"));
    avatarRow->addWidget(avatar_, 0, Qt::AlignTop);
    auto *avatarText = new QVBoxLayout;
    avatarText->setSpacing(4);
    auto *avatarLabel = new QLabel(this);
    avatarLabel->setProperty("kitRole", QStringLiteral("title"));
    onLanguageChange(avatarLabel,
                     [avatarLabel] { avatarLabel->setText(i18n::tr(QStringLiteral("settings.avatar"))); });
    auto *hint = new QLabel(this);
    hint->setProperty("kitRole", QStringLiteral("muted"));
    onLanguageChange(hint, [hint] { hint->setText(i18n::tr(QStringLiteral("settings.avatarHint"))); });
    auto *buttons = new QHBoxLayout;
    upload_ = new Button(QStringLiteral("settings.uploadAvatar"), Button::Variant::Secondary, this);
    upload_->setObjectName(QStringLiteral("avatarUploadButton"));
    upload_->setIconName(QStringLiteral("upload"));
    remove_ = new Button(QStringLiteral("settings.removeAvatar"), Button::Variant::Ghost, this);
    remove_->setObjectName(QStringLiteral("avatarRemoveButton"));
    buttons->addWidget(upload_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    avatarText->addWidget(avatarLabel);
    avatarText->addWidget(hint);
    avatarText->addLayout(buttons);
    avatarRow->addLayout(avatarText, 1);
    content->addLayout(avatarRow);
    offline_ = new QLabel(this);
    offline_->setObjectName(QStringLiteral("profileOfflineLabel"));
    offline_->setWordWrap(true);
    offline_->setProperty("variant", QStringLiteral("warning"));
    offline_->setContentsMargins(8, 6, 8, 6);
    onLanguageChange(offline_,
                     [this] { offline_->setText(i18n::tr(QStringLiteral("offline.needsConnection"))); });
    content->addWidget(offline_);
    avatarResult_ = new ResultLine(QStringLiteral("avatarResultLabel"), this);
    content->addWidget(avatarResult_);

    // View and edit of the fields.
    pages_ = new QStackedWidget(this);
    auto *view = new QWidget(pages_);
    auto *viewGrid = new QGridLayout(view);
    viewGrid->setContentsMargins(0, 8, 0, 0);
    viewGrid->setHorizontalSpacing(16);
    viewGrid->setVerticalSpacing(8);
    nameValue_ = plainLabel(QStringLiteral("profileNameValue"), view);
    emailValue_ = plainLabel(QStringLiteral("profileEmailValue"), view);
    phoneValue_ = plainLabel(QStringLiteral("profilePhoneValue"), view);
    // The list order sets the grid rows: 0 name, 1 e-mail, 2 phone.
    const QList<QPair<QString, QLabel *>> rows { { QStringLiteral("auth.fullName"), nameValue_ },
                                                 { QStringLiteral("auth.email"), emailValue_ },
                                                 { QStringLiteral("settings.phone"), phoneValue_ } };
    for (int i = 0; i < rows.size(); ++i) {
        viewGrid->addWidget(fieldCaption(rows[i].first, view), i, 0);
        viewGrid->addWidget(rows[i].second, i, 1);
    }
    viewGrid->setColumnStretch(1, 1);
    edit_ = new Button(QStringLiteral("settings.editProfile"), Button::Variant::Secondary, view);
    edit_->setObjectName(QStringLiteral("profileEditButton"));
    // Edit sits at the top right of row 0, in a third column without stretch, so column 1 takes
    // the spare width.
    viewGrid->addWidget(edit_, 0, 2, Qt::AlignRight | Qt::AlignTop);

    auto *form = new QWidget(pages_);
    auto *formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 8, 0, 0);
    auto *formGrid = new QGridLayout;
    formGrid->setHorizontalSpacing(16);
    formGrid->setVerticalSpacing(8);
    name_ = new TextField(QStringLiteral("auth.fullName"), TextField::Kind::Text, form);
    name_->setObjectName(QStringLiteral("profileNameField"));
    email_ = new TextField(QStringLiteral("auth.email"), TextField::Kind::Email, form);
    email_->setObjectName(QStringLiteral("profileEmailField"));
    phone_ = new TextField(QStringLiteral("settings.phone"), TextField::Kind::Telephone, form);
    phone_->setObjectName(QStringLiteral("profilePhoneField"));
    phone_->setPlaceholderKey(QStringLiteral("settings.phonePlaceholder"));
    const QList<QPair<QString, TextField *>> fields { { QStringLiteral("auth.fullName"), name_ },
                                                      { QStringLiteral("auth.email"), email_ },
                                                      { QStringLiteral("settings.phone"), phone_ } };
    for (int i = 0; i < fields.size(); ++i) {
        QLabel *caption = fieldCaption(fields[i].first, form);
        caption->setBuddy(fields[i].second);
        formGrid->addWidget(caption, i, 0);
        formGrid->addWidget(fields[i].second, i, 1);
        // Return in any field calls save. save checks editing_, the enabled state and the saving
        // flag itself, so Return during a save does nothing.
        connect(fields[i].second, &QLineEdit::returnPressed, this, &ProfileSection::save);
    }
    formGrid->setColumnStretch(1, 1);
    formColumn->addLayout(formGrid);
    auto *formButtons = new QHBoxLayout;
    formButtons->addStretch(1);
    cancel_ = new Button(QStringLiteral("settings.cancelEdit"), Button::Variant::Ghost, form);
    cancel_->setObjectName(QStringLiteral("profileCancelButton"));
    save_ = new Button(QStringLiteral("settings.saveProfile"), Button::Variant::Primary, form);
    save_->setObjectName(QStringLiteral("profileSaveButton"));
    formButtons->addWidget(cancel_);
    formButtons->addWidget(save_);
    formColumn->addLayout(formButtons);
    // The shortcut is scoped to the form and its children, so Escape cancels only while focus is
    // inside the form. QAbstractButton::click does nothing on a disabled button, so Escape is
    // inert while Cancel is disabled.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), form);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, cancel_, &QPushButton::click);

    pages_->addWidget(view);
    pages_->addWidget(form);
    content->addWidget(pages_);
    // The form page starts with an ignored vertical policy, so the stack first takes the view
    // page's height. setEditing keeps the same rule after each switch.
    pages_->widget(1)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    result_ = new ResultLine(QStringLiteral("profileResultLabel"), this);
    content->addWidget(result_);

    connect(edit_, &QPushButton::clicked, this, &ProfileSection::startEditing);
    // Cancel throws away typed edits by refilling from the store, hides the result and returns to
    // the view page.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        fillForm();
        result_->clearResult();
        setEditing(false);
    });
    connect(save_, &QPushButton::clicked, this, &ProfileSection::save);
    connect(upload_, &QPushButton::clicked, this, &ProfileSection::chooseAvatar);
    connect(remove_, &QPushButton::clicked, this, &ProfileSection::removeAvatar);
    // Any change in auth, account or sync redraws the whole section.
    connect(&d_.auth, &stores::AuthStore::changed, this, &ProfileSection::render);
    connect(&d_.account, &stores::AccountStore::changed, this, &ProfileSection::render);
    connect(&d_.sync, &stores::SyncStore::changed, this, &ProfileSection::render);
    onLanguageChange(this, [this] { render(); });
}

// Recomputes every widget from the stores, so it can be called any number of times. The avatar is
// only refetched when its address changes.
void ProfileSection::render()
{
    const auto &profile = d_.auth.state().profile;
    const bool online = d_.sync.state().isOnline;
    // A missing profile yields empty strings. Name and phone are trimmed for display only;
    // fillForm puts the untrimmed values in the form.
    const QString fullName = profile ? profile->fullName.value_or(QString()).trimmed() : QString();
    const QString email = profile ? profile->email : QString();
    const QString phone = profile ? profile->phone.value_or(QString()).trimmed() : QString();
    const QString avatarUrl = profile ? profile->avatarUrl.value_or(QString()) : QString();

    avatar_->setPerson(fullName, email);
    avatar_->setAccessibleName(i18n::tr(QStringLiteral("settings.avatar")));
    // Comparing with shownAvatar_ keeps repeated renders from starting a new fetch for the same
    // address.
    if (avatarUrl != shownAvatar_)
        loadAvatarImage(avatarUrl);
    // Upload counts as busy both while a file is being picked or checked and while the store
    // uploads.
    const bool avatarBusy = checkingFile_ || d_.account.state().uploading;
    upload_->setBusy(avatarBusy);
    // The enabled state is set from the online state only when idle; while busy it is left as
    // setBusy made it.
    if (!avatarBusy)
        upload_->setEnabled(online);
    // Remove is shown only when the profile has an avatar address. It is disabled offline and
    // during any avatar work.
    remove_->setVisible(!avatarUrl.isEmpty());
    remove_->setEnabled(online && !avatarBusy);
    offline_->setVisible(!online);

    nameValue_->setText(fullName.isEmpty() ? i18n::tr(QStringLiteral("settings.noName")) : fullName);
    emailValue_->setText(email);
    phoneValue_->setText(phone.isEmpty() ? QStringLiteral("—") : phone);
    // While editing, store changes update the view labels but do not overwrite what the user is
    // typing.
    if (!editing_)
        fillForm();
    const bool saving = d_.account.state().savingProfile;
    save_->setBusy(saving);
    if (!saving)
        save_->setEnabled(online);
    // Cancel is disabled during a save, which also stops Escape, since Escape clicks cancel_.
    cancel_->setEnabled(!saving);
}

// Copies the raw store values into the three fields; with no profile, all three are cleared.
void ProfileSection::fillForm()
{
    const auto &profile = d_.auth.state().profile;
    name_->setText(profile ? profile->fullName.value_or(QString()) : QString());
    email_->setText(profile ? profile->email : QString());
    phone_->setText(profile ? profile->phone.value_or(QString()) : QString());
}

void ProfileSection::setEditing(bool editing)
{
    editing_ = editing;
    // Index 0 is the view page and 1 is the form, by the addWidget order in the constructor.
    pages_->setCurrentIndex(editing ? 1 : 0);
    // The stack is as tall as the page on show, not as its tallest page.
    for (int i = 0; i < pages_->count(); ++i)
        pages_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                         i == pages_->currentIndex() ? QSizePolicy::Preferred
                                                                     : QSizePolicy::Ignored);
    // Recomputes the stack's size now, so the card grows or shrinks with the switch.
    pages_->adjustSize();
    // Focus moves to the first field, or back to Edit, so keyboard users land on the page they
    // just opened.
    if (editing)
        name_->setFocus(Qt::OtherFocusReason);
    else
        edit_->setFocus(Qt::OtherFocusReason);
    // Refreshes the buttons. On leaving edit mode it also refills the form, because editing_ is
    // now false.
    render();
}

void ProfileSection::startEditing()
{
    // Refilling before showing the form keeps edits from an earlier, unsaved session from
    // reappearing.
    fillForm();
    result_->clearResult();
    setEditing(true);
}

void ProfileSection::save()
{
    // Saves only in edit mode, only while Save is enabled (online, not busy) and not during a
    // running save; this also covers the Return-key path.
    if (!editing_ || !save_->isEnabled() || d_.account.state().savingProfile)
        return;
    result_->clearResult();
    // The field texts are sent as typed, without trimming.
    const stores::ProfileEdit edit { .fullName = name_->text(),
                                     .email = email_->text(),
                                     .phone = phone_->text() };
    runFor<stores::ProfileSaveResult>(
        this, d_.account.saveProfile(edit),
        [this](stores::ProfileSaveResult saved) {
            // The two known outcomes show different success messages; any other outcome shows
            // none, but still leaves edit mode.
            if (saved == stores::ProfileSaveResult::ConfirmationSent)
                result_->showSuccess(QStringLiteral("settings.emailConfirmation"));
            else if (saved == stores::ProfileSaveResult::Saved)
                result_->showSuccess(QStringLiteral("settings.profileUpdated"));
            setEditing(false);
        },
        [this](std::exception_ptr error) { result_->showError(settingsErrorKey(error)); });
}

void ProfileSection::chooseAvatar()
{
    // Uses the same guards as removeAvatar: no second pick while checking, none while uploading,
    // and none offline.
    if (checkingFile_ || d_.account.state().uploading || !d_.sync.state().isOnline)
        return;
    // Set before the dialog opens, so Upload shows busy and further clicks are ignored during the
    // dialog and the file check.
    checkingFile_ = true;
    avatarResult_->clearResult();
    render();
    host::FileDialogOptions options;
    options.title = i18n::tr(QStringLiteral("settings.avatar"));
    options.filters = { { i18n::tr(QStringLiteral("settings.avatarHint")),
                          { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                            QStringLiteral("webp") } } };
    // Ends the pick: clears the flag, shows an error only for a non-empty key, and redraws. A
    // cancelled dialog passes an empty key, so it shows no message.
    const auto finish = [this](const QString &errorKey) {
        checkingFile_ = false;
        if (!errorKey.isEmpty())
            avatarResult_->showError(errorKey);
        render();
    };
    runFor<std::optional<QString>>(
        this, d_.context.dialog.open(options),
        [this, finish](std::optional<QString> path) {
            if (!path) {
                finish({});
                return;
            }
            runFor<AvatarCheck>(
                this, checkInBackground(*path),
                [this, finish](AvatarCheck check) {
                    // Each file problem maps to its own message; None falls through to the upload.
                    switch (check.problem) {
                    case AvatarProblem::BadFormat:
                        finish(QStringLiteral("settings.avatarBadFormat"));
                        return;
                    case AvatarProblem::TooLarge:
                        finish(QStringLiteral("settings.avatarTooLarge"));
                        return;
                    case AvatarProblem::Unreadable:
                        finish(QStringLiteral("errors.generic"));
                        return;
                    case AvatarProblem::None:
                        break;
                    }
                    // The upload's own flag takes over before the first wait.
                    QCoro::Task<void> upload = d_.account.uploadAvatar(
                        check.file.bytes, check.file.contentType, check.file.extension);
                    checkingFile_ = false;
                    // The checked file's preview is converted now and captured by value, so a
                    // successful upload shows it without waiting for a fetch.
                    const QPixmap picture = QPixmap::fromImage(check.file.preview);
                    runFor<void>(
                        this, std::move(upload), [this, picture] { avatar_->setImage(picture); },
                        [this](std::exception_ptr error) {
                            avatarResult_->showError(settingsErrorKey(error));
                        });
                    // Redraws with checkingFile_ cleared, so the busy state now comes from the
                    // store.
                    render();
                },
                [finish](std::exception_ptr) { finish(QStringLiteral("errors.generic")); });
        },
        [finish](std::exception_ptr) { finish(QStringLiteral("errors.generic")); });
}

void ProfileSection::removeAvatar()
{
    // Checks the same conditions as chooseAvatar, so removal cannot start during a pick or an
    // upload, or offline.
    if (checkingFile_ || d_.account.state().uploading || !d_.sync.state().isOnline)
        return;
    avatarResult_->clearResult();
    // No success handler is given; the picture changes only through render, when the profile's
    // avatar address changes.
    runFor<void>(this, d_.account.removeAvatar(), {},
                 [this](std::exception_ptr error) { avatarResult_->showError(settingsErrorKey(error)); });
}

void ProfileSection::loadAvatarImage(const QString &address)
{
    // The address is recorded at once, so renders during the fetch do not start another one.
    shownAvatar_ = address;
    // Each call takes a new number, and a reply is applied only while its number is still the
    // latest. Example: a fetch for A gets 1 and a fetch for B gets 2; A's late reply carries 1,
    // not 2, so it is dropped. An empty address also takes a number, so a pending fetch cannot
    // repaint a cleared avatar.
    const quint64 request = ++avatarRequest_;
    if (address.isEmpty()) {
        avatar_->setImage(QPixmap());
        return;
    }
    runFor<QImage>(
        this, fetchAvatarImage(d_.account, address),
        [this, request](QImage image) {
            if (request == avatarRequest_)
                avatar_->setImage(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
        },
        [this, request](std::exception_ptr) {
            // The initial stays: an avatar that cannot be fetched is not worth a message.
            if (request == avatarRequest_)
                avatar_->setImage(QPixmap());
        });
}

} // namespace menvo::ui
