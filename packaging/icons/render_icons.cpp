// Renders the bundle icons from icon.svg at build time: 32x32.png, 128x128.png,
// 128x128@2x.png, icon.ico and icon.icns. Usage: menvo-render-icons <icon.svg> <output folder>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>

namespace {

// Draws the whole SVG into a square of the given side on a transparent canvas with premultiplied
// alpha.
QImage render(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return image;
}

// Encodes to PNG in memory, since the .ico and .icns containers embed these same PNG bytes
// alongside the loose files.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Succeeds only when the file opens and every byte is written; a short write counts as
    // failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The icns container stores its lengths as big-endian 32-bit values.
void appendBE32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// Writes the low `bytes` bytes of v, least significant first; for example, 1 with bytes 2 gives 01
// 00.
void appendLE(QByteArray &out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// Apple icon container: a header and one PNG per size ('ic07' = 128, 'ic08' = 256, 'ic09' = 512).
QByteArray icns(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray body;
    for (const auto &[type, data] : entries) {
        body.append(type);
        // Each entry's length counts its own 4-byte type and 4-byte length, so a 1000-byte PNG is
        // recorded as 1008.
        appendBE32(body, quint32(data.size() + 8));
        body.append(data);
    }
    QByteArray out("icns");
    appendBE32(out, quint32(body.size() + 8));
    return out + body;
}

// Windows icon: a directory of PNG images (accepted since Windows Vista).
QByteArray ico(const QList<QPair<int, QByteArray>> &images)
{
    QByteArray out;
    // Header: reserved 0, type 1 for an icon, then the image count.
    appendLE(out, 0, 2);
    appendLE(out, 1, 2);
    appendLE(out, quint32(images.size()), 2);
    // Image data starts after the 6-byte header and one 16-byte directory entry per image; with
    // the four images passed here the first offset is 70.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const auto &[size, data] : images) {
        // Width and height get one byte each, where 0 stands for 256.
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        appendLE(out, 0, 2); // colour count, reserved
        appendLE(out, 1, 2); // planes
        appendLE(out, 32, 2); // bits per pixel
        appendLE(out, quint32(data.size()), 4);
        appendLE(out, offset, 4);
        offset += quint32(data.size());
    }
    for (const auto &image : images)
        out.append(image.second);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before the application object exists, so rendering needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: menvo-render-icons <icon.svg> <output folder>\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(out.path());

    const QByteArray p16 = png(render(svg, 16)), p32 = png(render(svg, 32)), p48 = png(render(svg, 48));
    const QByteArray p128 = png(render(svg, 128)), p256 = png(render(svg, 256)), p512 = png(render(svg, 512));
    const bool ok = write(out.filePath(QStringLiteral("32x32.png")), p32)
        && write(out.filePath(QStringLiteral("128x128.png")), p128)
        && write(out.filePath(QStringLiteral("128x128@2x.png")), p256)
        && write(out.filePath(QStringLiteral("icon.ico")),
                 ico({ { 16, p16 }, { 32, p32 }, { 48, p48 }, { 256, p256 } }))
        && write(out.filePath(QStringLiteral("icon.icns")),
                 icns({ { "ic07", p128 }, { "ic08", p256 }, { "ic09", p512 } }));
    // Exit code 1 is for unreadable input or a failed write, and 2 is for wrong usage.
    if (!ok) {
        std::fprintf(stderr, "cannot write the icons to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
