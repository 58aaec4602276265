#pragma once

#include "ui/kit/overlay.h"
#include "ui/shell/navigation_guard.h"

#include <functional>

class QLabel;

namespace menvo::ui {

class Button;

// "You have unsaved changes": shown while the guard holds a request back. "Keep editing" withdraws
// the request, "Discard" approves it, "Save" (only while the editor registered a save) saves first
// and approves it when the save succeeded. An approved request goes to `carryOut`. While saving,
// the buttons are disabled and the dialog cannot be dismissed.
class LeaveDialog : public ModalDialog
{
    Q_OBJECT
public:
    LeaveDialog(QWidget *window, NavigationGuard &guard, std::function<void(const LeaveRequest &)> carryOut);

private:
    void sync();
    void refreshText();

    NavigationGuard &guard_;
    std::function<void(const LeaveRequest &)> carryOut_;
    QLabel *body_;
    Button *keep_;
    Button *discard_;
    Button *save_;
};

} // namespace menvo::ui
