/*
 * Lower-cases the text, decomposes it and keeps every code unit outside the combining-diacritics
 * block, so accented letters compare as their base letters.
 */
#include "i18n/text_fold.h"

namespace menvo::i18n {

QString foldAccents(const QString &text)
{
    const QString decomposed = text.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.unicode() < 0x0300 || c.unicode() > 0x036F)
            out += c;
    return out;
}

} // namespace menvo::i18n
