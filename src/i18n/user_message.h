#pragma once

#include <QString>
#include <exception>

namespace menvo::i18n {

constexpr qsizetype kUserMessageMaxLength = 160;

// The one way a caught failure becomes visible text: a short, plain message is shown as it is; an
// empty, technical or over-long one becomes the generic "Something went wrong" text. The original
// error is always logged under "[errors]".
QString toUserMessage(const QString &message);
QString toUserMessage(const std::exception &error);
QString toUserMessage(const std::exception_ptr &error);

// Whether a message names database, network or runtime internals the user should never see.
bool looksTechnical(const QString &message);

} // namespace menvo::i18n
