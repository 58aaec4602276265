#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace menvo::ui {

// The largest avatar accepted: 2 MiB.
inline constexpr qint64 kMaxAvatarBytes = 2 * 1024 * 1024;
// The most a decoded avatar may take in memory (Qt's image allocation limit, in MiB): a small
// file can announce a huge picture, and that must fail instead of exhausting memory.
inline constexpr int kAvatarDecodeLimitMiB = 64;

enum class AvatarProblem
{
    None,
    BadFormat, // not a PNG, JPEG or WebP picture (by its bytes), or it does not decode
    TooLarge, // more than kMaxAvatarBytes
    Unreadable // the file could not be opened or read
};

// A picture chosen as the avatar, checked: the exact bytes to upload, what they are, and a small
// copy to show.
struct AvatarFile
{
    QByteArray bytes;
    QString contentType; // "image/png", "image/jpeg" or "image/webp"
    QString extension; // "png", "jpg" or "webp"
    QImage preview;
};

struct AvatarCheck
{
    AvatarProblem problem = AvatarProblem::None;
    AvatarFile file;
};

// The picture type the first bytes announce ("image/png", "image/jpeg", "image/webp"), or an empty
// text for anything else. The file's name never counts.
QString sniffAvatarType(const QByteArray &head);

// Reads and checks a file chosen as the avatar: its size from the file system before anything is
// read, then its type from its bytes, then a decode under the allocation limit, scaled to fit
// `previewSize`. Blocking: run it off the GUI thread.
AvatarCheck checkAvatarFile(const QString &path, QSize previewSize);

// Decodes avatar bytes (from the file or the backend's storage) under the allocation limit,
// scaled to fit `size`; a null image when they are not a picture of an accepted type. Blocking.
QImage decodeAvatar(const QByteArray &bytes, QSize size);

} // namespace menvo::ui
