#pragma once

#include "i18n/translator.h"

#include <QObject>
#include <functional>

namespace menvo::ui {

// Runs `update` now and again on every language change for as long as `context` lives, so the
// texts a widget shows follow the language at once.
inline void onLanguageChange(QObject *context, std::function<void()> update)
{
    update();
    QObject::connect(&i18n::Translator::instance(), &i18n::Translator::languageChanged, context,
                     [update = std::move(update)] { update(); });
}

} // namespace menvo::ui
