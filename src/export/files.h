#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <stdexcept>

namespace menvo::exports {

// A document or file that could not be made or written.
class ExportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The one sanitiser for file names made from people's data (patient and plan names): path
// separators ("/", "\"), control characters and characters that are not valid in file names on
// common systems (":", "*", "?", "\"", "<", ">", "|") become "-", leading dots and blanks are
// dropped (no hidden files, no "..") and trailing dots and blanks too; the result is capped at
// `maxBytes` UTF-8 bytes without splitting a character, keeping the extension (the part from the
// last "."). Letters with accents and inner blanks are kept. An empty result is `fallback`.
QString safeFileName(const QString &name, const QString &fallback = QStringLiteral("export"),
                     int maxBytes = 200);

enum class FileAccess
{
    Default, // the user's umask decides
    OwnerOnly, // readable and writable by the owner only (0600): files holding health data
};

// Writes the bytes to `path` all at once (a temporary file renamed over the target), so a failed
// write leaves no half file and the caller learns of it. With OwnerOnly the file is never
// readable by others, not even for a moment. Throws ExportError.
void writeFileAtomically(const QString &path, const QByteArray &bytes,
                         FileAccess access = FileAccess::Default);

// The lower-cased slug of a text: accents folded (decomposed, combining marks U+0300–U+036F
// dropped), every run of characters other than a–z and 0–9 made "-", the ends trimmed of "-".
QString foldedSlug(const QString &text);

} // namespace menvo::exports
