#include "ui/kit/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace menvo::ui {

bool copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // Read back: a platform without a clipboard service drops the text silently.
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace menvo::ui
