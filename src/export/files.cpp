#include "export/files.h"

#include "i18n/text_fold.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace menvo::exports {

namespace {

bool isBlankOrDot(QChar c)
{
    return c == QLatin1Char('.') || c.isSpace();
}

void trimBlanksAndDots(QString &text, bool front)
{
    if (front) {
        qsizetype n = 0;
        while (n < text.size() && isBlankOrDot(text.at(n)))
            ++n;
        text.remove(0, n);
    }
    while (!text.isEmpty() && isBlankOrDot(text.back()))
        text.chop(1);
}

// The longest head of `text` that fits in `bytes` UTF-8 bytes, cut between code points.
QString utf8Head(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t code =
            pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

[[noreturn]] void fail(const char *what, const QString &detail)
{
    throw ExportError(std::string(what) + ": " + detail.toStdString());
}

// The owner-only write: QTemporaryFile creates its file with mode 0600 from the start, whereas
// QSaveFile creates a new target's temporary file with the umask's mode and only then could be
// narrowed; in that moment another user could open the still-empty file and read what follows
// through the open descriptor.
void writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    if (target.isDir())
        fail("the file could not be opened for writing", QStringLiteral("the path is a folder"));
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                        + QStringLiteral(".XXXXXX"));
    if (!file.open())
        fail("the file could not be opened for writing", file.errorString());
    // Explicit as well, so the mode does not rest on QTemporaryFile's default alone.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail("the file's permissions could not be set", file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail("the file could not be written", file.errorString());
    if (::fsync(file.handle()) != 0)
        fail("the file could not be written", QString::fromLocal8Bit(std::strerror(errno)));
    // rename() replaces the target in one step (QTemporaryFile::rename refuses an existing one).
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        fail("the file could not be written", QString::fromLocal8Bit(std::strerror(errno)));
    file.setAutoRemove(false); // it is the target now
}

} // namespace

QString safeFileName(const QString &name, const QString &fallback, int maxBytes)
{
    static const QString kInvalid = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out += c.category() == QChar::Other_Control || kInvalid.contains(c) ? QLatin1Char('-') : c;
    trimBlanksAndDots(out, true);

    if (out.toUtf8().size() > maxBytes) {
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 ? out.mid(dot) : QString();
        const qsizetype extensionBytes = extension.toUtf8().size();
        if (extensionBytes < maxBytes) {
            QString stem = utf8Head(out.left(out.size() - extension.size()), maxBytes - extensionBytes);
            trimBlanksAndDots(stem, false);
            out = stem.isEmpty() ? QString() : stem + extension;
        } else {
            out = utf8Head(out, std::max(maxBytes, 0));
        }
        trimBlanksAndDots(out, false);
    }
    return out.isEmpty() ? fallback : out;
}

void writeFileAtomically(const QString &path, const QByteArray &bytes, FileAccess access)
{
    if (access == FileAccess::OwnerOnly) {
        writeOwnerOnly(path, bytes);
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail("the file could not be opened for writing", file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail("the file could not be written", file.errorString());
}

QString foldedSlug(const QString &text)
{
    QString slug;
    bool dash = false;
    for (const QChar c : i18n::foldAccents(text)) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            if (dash && !slug.isEmpty())
                slug += QLatin1Char('-');
            dash = false;
            slug += c;
        } else {
            dash = true;
        }
    }
    return slug;
}

} // namespace menvo::exports
