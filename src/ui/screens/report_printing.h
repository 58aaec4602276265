#pragma once

#include "export/body_composition_report.h"

#include <qcoro/qcorotask.h>

namespace menvo::host {
class Dialog;
}

namespace menvo::ui {

// Opens the system print dialog for the report and prints on acceptance; false when the user
// cancels. The report is taken by value: the coroutine keeps its own copy while the dialog is
// open, even when the screen that asked closes meanwhile.
QCoro::Task<bool> printReport(host::Dialog &dialog, exports::BodyCompositionReport report);

} // namespace menvo::ui
