/*
 * Wraps the host dialog's print call in a coroutine: the title and page layout come from the
 * report, and the render callback captures its own copy of the report to draw the pages.
 */
#include "ui/screens/report_printing.h"

#include "host/dialog.h"

#include <QPagedPaintDevice>

namespace menvo::ui {

QCoro::Task<bool> printReport(host::Dialog &dialog, exports::BodyCompositionReport report)
{
    const QString title = exports::reportTitle(report);
    std::function<void(QPagedPaintDevice &)> render = [report](QPagedPaintDevice &device) {
        exports::renderReport(report, device);
    };
    auto printing = dialog.print(title, exports::reportPageLayout(), std::move(render));
    const bool printed = co_await std::move(printing);
    co_return printed;
}

} // namespace menvo::ui
