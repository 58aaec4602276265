#pragma once

#include <QString>

namespace menvo::i18n {

// Lower case without accents: decomposed, the combining marks U+0300–U+036F dropped
// ("Miércoles" → "miercoles", "NÚÑEZ" → "nunez"). Lower-cased first, since some capitals lower to
// a letter and a combining mark ("İ" → "i̇").
QString foldAccents(const QString &text);

} // namespace menvo::i18n
