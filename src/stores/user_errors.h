#pragma once

#include <QString>
#include <exception>

namespace menvo::stores {

// The text a caught failure shows. The error's type decides first: a call that got no answer (no
// connection, refused, timed out) gives the generic text whatever Qt's wording; everything else
// goes through i18n::toUserMessage's rule on its message.
QString userMessage(const std::exception_ptr &error);
QString userMessage(const std::exception &error);

} // namespace menvo::stores
