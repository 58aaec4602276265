#pragma once

#include <QString>

namespace menvo::ui {

// Writes the text to the system clipboard; false when there is no clipboard or the text did not
// arrive there.
bool copyText(const QString &text);

} // namespace menvo::ui
