/*
 * Confirms deleting a patient: it lists what is removed and what is kept, and offers to export the
 * patient's data first. The two actions are coroutines that share the exporting_ and deleting_
 * flags. Each returns at once when either flag is set and sets its own flag before the first
 * await. render then maps the flags, unsent count, saved path and error key onto button states,
 * dismissibility and messages. Export fetches the patient's export file, asks for a save path and
 * writes it readable by the owner only. Delete first counts unsent work and syncs once if a sync
 * callback exists. If work remains it stops and warns, and the next press deletes anyway. After
 * every await the code checks through a QPointer that the dialog still exists before touching its
 * members.
 */
#include "ui/screens/patient_detail/delete_patient_dialog.h"

#include "export/files.h"
#include "host/clock.h"
#include "host/dialog.h"
#include "host/log.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/patient_records.h"
#include "stores/patient_store.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// The text is reset from the key on every language change. An empty role leaves kitRole unset.
QLabel *textLabel(const QString &key, const QString &role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    if (!role.isEmpty())
        label->setProperty("kitRole", role);
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    return label;
}

QLabel *bullet(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    onLanguageChange(label, [label, key] { label->setText(QStringLiteral("•  ") + i18n::tr(key)); });
    return label;
}

} // namespace

DeletePatientDialog::DeletePatientDialog(Deps deps, QString clientId, QString name, QString fullName,
                                         QWidget *window)
    : ModalDialog(window, QStringLiteral("patientDelete.title"), Size::Medium), d_(std::move(deps)),
      clientId_(std::move(clientId)), name_(std::move(name)), fullName_(std::move(fullName))
{
    setObjectName(QStringLiteral("deletePatientDialog"));
    setTitleKey(QStringLiteral("patientDelete.title"), { { QStringLiteral("name"), name_ } });
    QVBoxLayout *content = contentLayout();
    content->addWidget(
        textLabel(QStringLiteral("patientDelete.removesTitle"), QStringLiteral("strong"), panel()));
    for (const char *key : { "removesPlans", "removesRelationship" })
        content->addWidget(bullet(QStringLiteral("patientDelete.") + QLatin1String(key), panel()));
    content->addWidget(
        textLabel(QStringLiteral("patientDelete.keepsTitle"), QStringLiteral("strong"), panel()));
    for (const char *key : { "keepsAccount", "keepsMeasurements", "keepsOthers", "keepsTemplates" })
        content->addWidget(bullet(QStringLiteral("patientDelete.") + QLatin1String(key), panel()));
    export_ = new Button(QStringLiteral("patientDelete.exportFirst"), Button::Variant::Secondary, panel());
    export_->setObjectName(QStringLiteral("exportPatientButton"));
    content->addWidget(export_, 0, Qt::AlignLeft);
    // The status can show a saved file path: plain text, so the path is not read as markup, and
    // selectable, so it can be copied.
    status_ = new QLabel(panel());
    status_->setObjectName(QStringLiteral("exportStatusLabel"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(status_);
    unsent_ = new QLabel(panel());
    unsent_->setObjectName(QStringLiteral("unsentWarningLabel"));
    unsent_->setWordWrap(true);
    unsent_->setProperty("variant", QStringLiteral("warning"));
    content->addWidget(unsent_);
    error_ = new QLabel(panel());
    error_->setObjectName(QStringLiteral("deletePatientErrorLabel"));
    error_->setWordWrap(true);
    error_->setProperty("variant", QStringLiteral("danger"));
    content->addWidget(error_);

    cancel_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("cancelDeleteButton"));
    delete_ = new Button(QStringLiteral("patientDelete.confirm"), Button::Variant::Danger, panel());
    delete_->setObjectName(QStringLiteral("confirmDeleteButton"));
    footerLayout()->addStretch(1);
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(delete_);

    connect(cancel_, &QPushButton::clicked, this, &Overlay::close);
    // Each press starts a new coroutine and does not wait for it. The flag checks at the top of
    // exportData and deletePatient turn repeated presses into no-ops.
    connect(export_, &QPushButton::clicked, this, [this] { exportData(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deletePatient(); });
    onLanguageChange(this, [this] { render(); });
}

// render holds no state of its own; it is called after every change of the flags, savedPath_,
// unsentCount_ or errorKey_.
void DeletePatientDialog::render()
{
    export_->setBusy(exporting_);
    // Both action buttons are blocked while either action runs. Cancel is blocked only while
    // deleting, and dismissal is blocked during either.
    export_->setEnabled(!exporting_ && !deleting_);
    delete_->setBusy(deleting_);
    delete_->setEnabled(!exporting_ && !deleting_);
    cancel_->setEnabled(!deleting_);
    setDismissible(!deleting_ && !exporting_);
    // Once unsent work has been found, the confirm button reads "delete anyway". The next press
    // then skips counting, because unsentCount_ is no longer zero.
    delete_->setTextKey(unsentCount_ > 0 ? QStringLiteral("patientDelete.deleteAnyway")
                                         : QStringLiteral("patientDelete.confirm"));
    if (!savedPath_.isEmpty()) {
        status_->setText(
            i18n::tr(QStringLiteral("patientDelete.exportedAs"), { { QStringLiteral("file"), savedPath_ } }));
        status_->setProperty("variant", QStringLiteral("success"));
    } else {
        status_->setText(i18n::tr(QStringLiteral("patientDelete.notExportedWarning")));
        status_->setProperty("variant", QStringLiteral("warning"));
    }
    // The variant property has just changed; unpolish and polish make the style re-read it.
    status_->style()->unpolish(status_);
    status_->style()->polish(status_);
    unsent_->setVisible(unsentCount_ > 0);
    unsent_->setText(i18n::tr(QStringLiteral("patientDelete.unsentWarning"),
                              { { QStringLiteral("count"), unsentCount_ } }));
    error_->setVisible(!errorKey_.isEmpty());
    error_->setText(errorKey_.isEmpty() ? QString() : i18n::tr(errorKey_));
}

QCoro::Task<void> DeletePatientDialog::exportData()
{
    if (exporting_ || deleting_)
        co_return;
    exporting_ = true; // before the first wait: a second press in the same turn does nothing
    errorKey_.clear();
    render();
    // The dialog can be closed and destroyed while a task is pending, so self is checked after
    // each resume.
    QPointer<DeletePatientDialog> self(this);
    host::Dialog &dialog = d_.context.dialog;
    try {
        // The export is stamped with the clock's current time and read for this professional and
        // client.
        QCoro::Task<stores::ExportFile> reading =
            d_.records.exportPatient(d_.context.professionalId, clientId_, d_.context.clock.now());
        const stores::ExportFile file = co_await std::move(reading);
        if (!self)
            co_return;
        QCoro::Task<std::optional<QString>> choosing =
            dialog.save({ i18n::tr(QStringLiteral("patientDelete.exportFirst")),
                          exports::safeFileName(file.fileName),
                          { host::FileFilter { QStringLiteral("JSON"), { QStringLiteral("json") } } } });
        // No path means the save was cancelled: nothing is written, savedPath_ keeps its earlier
        // value and no error is shown.
        const std::optional<QString> path = co_await std::move(choosing);
        if (!self)
            co_return;
        if (path) {
            // Health data: readable by the user only.
            exports::writeFileAtomically(*path, file.bytes, exports::FileAccess::OwnerOnly);
            savedPath_ = QDir::toNativeSeparators(*path);
        }
    } catch (const std::exception &error) {
        log::error(log::patientStore(), QStringLiteral("Failed to export patient data:"), error);
        if (!self)
            co_return;
        errorKey_ = QStringLiteral("patientDelete.exportFailed");
    }
    // Reached after a success, a cancelled save or a caught failure: the buttons come back in
    // every case.
    exporting_ = false;
    render();
}

QCoro::Task<void> DeletePatientDialog::deletePatient()
{
    if (exporting_ || deleting_)
        co_return;
    deleting_ = true;
    errorKey_.clear();
    render();
    QPointer<DeletePatientDialog> self(this);
    // These are held in locals before the first await. The toast and navigation at the end run
    // whether or not self still exists.
    ToastStack &toasts = d_.context.toasts;
    const auto navigate = d_.context.navigate;
    stores::PatientRecords &records = d_.records;
    const QString clientId = clientId_;
    try {
        // Unsent measurements would go with the local data: give them one cycle to leave, and ask
        // again when some stay behind.
        if (unsentCount_ == 0) {
            QCoro::Task<db::UnsentPatientWork> counting = records.countUnsent(clientId);
            qint64 unsent = (co_await std::move(counting)).total();
            // The sync runs only when a syncNow callback is set. A sync failure is only logged,
            // and the recount decides what happens next.
            if (unsent > 0 && d_.syncNow) {
                QCoro::Task<void> syncing = d_.syncNow();
                try {
                    co_await std::move(syncing);
                } catch (const std::exception &error) {
                    log::warning(log::patientStore(),
                                 QStringLiteral("sync before deleting a patient failed: ")
                                     + QString::fromUtf8(error.what()));
                }
                if (!self)
                    co_return;
                QCoro::Task<db::UnsentPatientWork> recounting = records.countUnsent(clientId);
                unsent = (co_await std::move(recounting)).total();
            }
            if (!self)
                co_return;
            // Work is still unsent, so nothing is deleted. The count is stored and render shows
            // the warning; the next press goes straight to deletion.
            if (unsent > 0) {
                unsentCount_ = unsent;
                deleting_ = false;
                render();
                co_return;
            }
        }
        // Reached when no unsent work was found, or when the user presses again after the warning.
        QCoro::Task<void> deleting = d_.patients.deletePatient(clientId);
        co_await std::move(deleting);
    } catch (const std::exception &error) {
        log::error(log::patientStore(), QStringLiteral("Failed to delete patient:"), error);
        if (!self)
            co_return;
        deleting_ = false;
        errorKey_ = QStringLiteral("patientDelete.deleteFailed");
        render();
        co_return;
    }
    // The toast names the patient by full name, or by the translated "no name" text when the full
    // name is empty.
    const QString shown = fullName_.isEmpty() ? i18n::tr(QStringLiteral("settings.noName")) : fullName_;
    toasts.success(i18n::tr(QStringLiteral("patientDelete.deleted"), { { QStringLiteral("name"), shown } }));
    // Only a surviving dialog is closed. Navigation to the patients list happens whenever a
    // navigate callback was set.
    if (self) {
        deleting_ = false;
        close();
    }
    if (navigate)
        navigate(paths::patients());
}

} // namespace menvo::ui
