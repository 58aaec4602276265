#pragma once

namespace menvo::backend {
class ErrorReporter;
}

namespace menvo::app {

// Hands log lines to the error reporter: every line becomes a breadcrumb; failures of the areas
// where nothing is expected to fail become events. Nothing is forwarded when the reporter is off.
// stopReportingLog() detaches it again (before the reporter goes).
void reportLogTo(backend::ErrorReporter &reporter);
void stopReportingLog();

} // namespace menvo::app
