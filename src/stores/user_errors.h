#pragma once

#include <QString>

#include <exception>

namespace menvo::stores {

// The text a caught failure shows. The error's type decides first: no answer from the server
// (no connection) gives the offline text, a call that timed out the generic one; everything else
// goes through i18n::toUserMessage's rule on its message.
QString userMessage(const std::exception_ptr &error);
QString userMessage(const std::exception &error);

} // namespace menvo::stores
