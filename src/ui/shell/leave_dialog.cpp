/*
 * Builds the leave dialog's message and its three buttons and keeps them in step with the
 * NavigationGuard. Each changed signal runs sync, which updates the text, the Save button, the
 * enabled states and dismissibility, and opens or closes the dialog to match the guard's pending
 * request. Button presses only call into the guard. Any approved request comes back from
 * confirmLeave or saveAndLeave and is passed on to carryOut.
 */
#include "ui/shell/leave_dialog.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

LeaveDialog::LeaveDialog(QWidget *window, NavigationGuard &guard,
                         std::function<void(const LeaveRequest &)> carryOut)
    : ModalDialog(window, QStringLiteral("mealPlan.leaveTitle"), Size::Small), guard_(guard),
      carryOut_(std::move(carryOut))
{
    setObjectName(QStringLiteral("leaveDialog"));
    body_ = new QLabel(panel());
    body_->setObjectName(QStringLiteral("leaveBodyLabel"));
    body_->setTextFormat(Qt::PlainText); // the plan name is the user's own text
    body_->setWordWrap(true);
    body_->setProperty("kitRole", QStringLiteral("muted"));
    contentLayout()->addWidget(body_);

    keep_ = new Button(QStringLiteral("mealPlan.leaveStay"), Button::Variant::Secondary, panel());
    keep_->setObjectName(QStringLiteral("keepEditingButton"));
    discard_ = new Button(QStringLiteral("mealPlan.leaveDiscard"), Button::Variant::Danger, panel());
    discard_->setObjectName(QStringLiteral("discardButton"));
    save_ = new Button(QStringLiteral("mealPlan.leaveSave"), Button::Variant::Primary, panel());
    save_->setObjectName(QStringLiteral("saveAndLeaveButton"));
    footerLayout()->addWidget(keep_);
    footerLayout()->addWidget(discard_);
    footerLayout()->addWidget(save_);

    // cancelLeave clears the pending request, and the changed signal that follows makes sync close
    // the dialog.
    connect(keep_, &QPushButton::clicked, this, [this] { guard_.cancelLeave(); });
    connect(discard_, &QPushButton::clicked, this, [this] {
        // Nothing is carried out when no request is pending, for example on a second click after
        // the first already resolved it.
        if (auto request = guard_.confirmLeave())
            carryOut_(*request);
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        // A failed or withdrawn save yields nothing. After a failure the request is still pending,
        // so sync keeps the dialog open for another choice.
        runFor<std::optional<LeaveRequest>>(this, guard_.saveAndLeave(),
                                            [this](std::optional<LeaveRequest> request) {
                                                if (request)
                                                    carryOut_(*request);
                                            });
    });
    // Escape or a click on the backdrop is "Keep editing".
    connect(this, &Overlay::closed, this, [this] { guard_.cancelLeave(); });
    connect(&guard_, &NavigationGuard::changed, this, &LeaveDialog::sync);
    onLanguageChange(this, [this] { refreshText(); });
    // Brings the buttons and visibility in line with the guard's current state right away.
    sync();
}

// The plan name is trimmed, and a blank name uses the unnamed wording. The draft note is appended
// only when the context says a draft was saved.
void LeaveDialog::refreshText()
{
    const LeaveContext &context = guard_.leaveContext();
    const QString name = context.planName.trimmed();
    QString text = name.isEmpty()
        ? i18n::tr(QStringLiteral("mealPlan.leaveBodyUnnamed"))
        : i18n::tr(QStringLiteral("mealPlan.leaveBodyNamed"), { { QStringLiteral("name"), name } });
    if (context.draftSaved)
        text += QLatin1Char(' ') + i18n::tr(QStringLiteral("mealPlan.leaveDraftNote"));
    body_->setText(text);
}

// Save is shown only while a save handler is registered. The dialog is closed only once nothing is
// pending and no save is running, so it stays up for the whole save.
void LeaveDialog::sync()
{
    refreshText();
    const bool saving = guard_.isSaving();
    save_->setVisible(guard_.hasSaveHandler());
    save_->setBusy(saving);
    keep_->setEnabled(!saving);
    discard_->setEnabled(!saving);
    setDismissible(!saving);
    if (guard_.pending() && !isOpen())
        open(keep_);
    else if (!guard_.pending() && !saving && isOpen())
        close();
}

} // namespace menvo::ui
