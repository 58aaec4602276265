/*
 * Checks and decodes avatar pictures. The type is taken from leading bytes only, and decoding uses
 * a reader fixed to that type, under Qt's allocation limit and scaled down to a requested box.
 * checkAvatarFile runs the cheap checks first: the file-system size, a bounded read and the byte
 * sniff. A preview decode comes last. It returns the first problem found, or the accepted bytes
 * with their type, extension and preview.
 */
#include "ui/screens/settings/avatar_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace menvo::ui {

QString sniffAvatarType(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (head.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    // The WebP test needs at least 12 bytes because its marker is compared at offset 8, after the
    // 4-byte tag.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return {};
}

namespace {

QByteArray readerFormat(const QString &contentType)
{
    if (contentType == QLatin1String("image/png"))
        return "png";
    if (contentType == QLatin1String("image/jpeg"))
        return "jpeg";
    // Any other type maps to webp; decodeAvatar passes only types that sniffAvatarType returned.
    return "webp";
}

} // namespace

QImage decodeAvatar(const QByteArray &bytes, QSize size)
{
    // The leading 16 bytes cover every signature sniffAvatarType compares.
    const QString type = sniffAvatarType(bytes.left(16));
    if (type.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, readerFormat(type));
    // Content detection is off, so the reader never decodes the bytes as a type other than the
    // sniffed one.
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(kAvatarDecodeLimitMiB);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Only shrinks, keeping the aspect ratio: a 4000×3000 picture in a 200×200 box reads as
    // 200×150. A 100×80 picture stays 100×80, and an invalid box or unknown size reads at full
    // size.
    if (full.isValid() && size.isValid() && (full.width() > size.width() || full.height() > size.height()))
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio));
    return reader.read();
}

AvatarCheck checkAvatarFile(const QString &path, QSize previewSize)
{
    AvatarCheck check;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        check.problem = AvatarProblem::Unreadable;
        return check;
    }
    // The file-system size rejects large files before any byte is read.
    if (info.size() > kMaxAvatarBytes) {
        check.problem = AvatarProblem::TooLarge;
        return check;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        check.problem = AvatarProblem::Unreadable;
        return check;
    }
    // One byte more than allowed tells a file that grew since it was measured.
    QByteArray bytes = file.read(kMaxAvatarBytes + 1);
    if (bytes.size() > kMaxAvatarBytes) {
        check.problem = AvatarProblem::TooLarge;
        return check;
    }
    const QString type = sniffAvatarType(bytes.left(16));
    if (type.isEmpty()) {
        check.problem = AvatarProblem::BadFormat;
        return check;
    }
    // Bytes that sniff as an accepted type but still fail to decode, including a decode refused by
    // the allocation limit, count as BadFormat.
    QImage preview = decodeAvatar(bytes, previewSize);
    if (preview.isNull()) {
        check.problem = AvatarProblem::BadFormat;
        return check;
    }
    check.file = AvatarFile { .bytes = std::move(bytes),
                              .contentType = type,
                              .extension = type == QLatin1String("image/png") ? QStringLiteral("png")
                                  : type == QLatin1String("image/jpeg")       ? QStringLiteral("jpg")
                                                                              : QStringLiteral("webp"),
                              .preview = std::move(preview) };
    return check;
}

} // namespace menvo::ui
