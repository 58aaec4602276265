/*
 * Puts a verified per-user archive in place and tells a per-user install from a system one.
 * installPlaceOf looks only at the path's layout and at the `current` link to choose PerUser.
 * installArchive streams the already open archive through tar twice. The first run lists and vets
 * the members; the second unpacks them into a hidden staging folder under lib. It then checks the
 * unpacked VERSION and program, moves the folder to its version's name, and switches `current` by
 * renaming a fresh link over it. Every refusal is thrown as InstallError through refuse().
 */
#include "updater/user_install.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

namespace menvo::updater {

namespace {

// Every refusal in this file goes through here, so a caller sees a failure only as an InstallError
// carrying the reason text.
[[noreturn]] void refuse(const QString &why)
{
    throw InstallError(why.toStdString());
}

// Runs tar with the archive's bytes on its standard input.
QByteArray tar(QFileDevice &archive, const QStringList &args)
{
    // installArchive hands the same device in twice, first to list and then to unpack. Each run
    // must start at byte 0, or the second run would find the device already at its end and feed
    // tar nothing.
    if (!archive.seek(0))
        refuse(QStringLiteral("the verified archive cannot be read again"));
    QProcess process;
    process.start(QStringLiteral("tar"), args);
    if (!process.waitForStarted(10000))
        refuse(QStringLiteral("tar cannot be started"));
    // Feeds tar in 1 MiB chunks and waits for each chunk to be written, so the archive is never
    // held in memory whole. An empty read before the end is treated as a failure rather than as
    // the end of the file.
    while (!archive.atEnd()) {
        const QByteArray chunk = archive.read(1 << 20);
        if (chunk.isEmpty())
            refuse(QStringLiteral("the verified archive cannot be read again"));
        process.write(chunk);
        if (!process.waitForBytesWritten(60000))
            refuse(QStringLiteral("tar stopped reading"));
    }
    // Closing standard input tells tar that the archive has ended. A crash, a nonzero exit, or no
    // finish within 120 s all count as an archive that cannot be unpacked.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        refuse(QStringLiteral("the archive cannot be unpacked"));
    // Only the -tzf listing uses this output; the extracting call discards it.
    return process.readAllStandardOutput();
}

} // namespace

// Expects binaryPath to have the shape <lib>/<version>/bin/<program>. For
// /opt/x/lib/app/1.2.0/bin/prog, versionDir is /opt/x/lib/app/1.2.0 and lib becomes
// /opt/x/lib/app. Every other shape falls back to the default InstallPlace, whose kind is Managed.
InstallPlace installPlaceOf(const QString &binaryPath)
{
    const QFileInfo binary(binaryPath);
    const QDir versionDir = QFileInfo(binary.absolutePath()).dir(); // <lib>/<version>
    QDir lib = versionDir;
    // cdUp fails at the filesystem root, so a binary placed too close to / is also treated as
    // Managed.
    if (binary.absoluteDir().dirName() != QLatin1String("bin") || !lib.cdUp())
        return {};
    const QFileInfo current(lib.filePath(QStringLiteral("current")));
    if (!current.isSymLink() || !QFileInfo(lib.absolutePath()).isWritable())
        return {};
    return { InstallPlace::Kind::PerUser, lib.absolutePath() };
}

QString installArchive(QFileDevice &archive, const QString &lib, const QString &version)
{
    // Every member inside one top folder, nothing absolute, no way up.
    const QStringList members =
        QString::fromUtf8(tar(archive, { QStringLiteral("-tzf"), QStringLiteral("-") }))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (members.isEmpty())
        refuse(QStringLiteral("the archive is empty"));
    // The top folder comes from the first listed member: "app-1.2/bin/prog" gives "app-1.2", and
    // every other member must share that first segment.
    const QString top = members.first().section(QLatin1Char('/'), 0, 0);
    for (const QString &member : members) {
        // A ".." segment anywhere in a member's path is refused, even when its first segment
        // matches top.
        if (member.startsWith(QLatin1Char('/')) || member.section(QLatin1Char('/'), 0, 0) != top
            || member.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            refuse(QStringLiteral("the archive holds a file outside its folder"));
    }

    // The staging folder is created inside lib so that the later std::rename into the version
    // folder stays on one filesystem. QTemporaryDir removes the folder when this function returns
    // or throws. A crash leaves a ".unpack-" folder behind instead.
    QTemporaryDir staging(QDir(lib).filePath(QStringLiteral(".unpack-XXXXXX")));
    if (!staging.isValid())
        refuse(QStringLiteral("the install folder cannot be written"));
    // --no-same-owner makes the unpacked files belong to the user running the update instead of to
    // the owners recorded in the archive.
    tar(archive,
        { QStringLiteral("-xzf"), QStringLiteral("-"), QStringLiteral("--no-same-owner"),
          QStringLiteral("-C"), staging.path() });
    const QString unpacked = QDir(staging.path()).filePath(top);
    // Matching the package's own VERSION file against the expected version ties the archive to the
    // version it was installed for. trimmed() lets a trailing newline pass.
    QFile versionFile(QDir(unpacked).filePath(QStringLiteral("VERSION")));
    if (!versionFile.open(QIODevice::ReadOnly)
        || QString::fromUtf8(versionFile.readAll()).trimmed() != version)
        refuse(QStringLiteral("the archive's own version is not %1").arg(version));
    const QFileInfo binary(QDir(unpacked).filePath(QStringLiteral("bin/menvo")));
    if (!binary.isFile() || !binary.isExecutable())
        refuse(QStringLiteral("the archive holds no program"));

    // The version's folder: a leftover of the same version is set aside first.
    const QString target = QDir(lib).filePath(version);
    // An existing folder of the same version is renamed aside under a millisecond stamp, not
    // deleted. This frees the target name before the unpacked folder is renamed onto it.
    if (QFileInfo::exists(target)) {
        const QString aside = QDir(lib).filePath(
            QStringLiteral(".%1.replaced-%2").arg(version).arg(QDateTime::currentMSecsSinceEpoch()));
        if (std::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) != 0)
            refuse(QStringLiteral("the earlier copy of %1 cannot be moved aside").arg(version));
    }
    if (std::rename(QFile::encodeName(unpacked).constData(), QFile::encodeName(target).constData()) != 0)
        refuse(QStringLiteral("the new version cannot be put in place"));

    // `current` switches in one rename: at no instant is there no version to start.
    const QString next = QDir(lib).filePath(QStringLiteral(".current.next"));
    // A ".current.next" left by an interrupted run would make symlink fail, so it is removed
    // first.
    QFile::remove(next);
    // The link's target is the bare version name, which resolves relative to lib, the folder that
    // holds the link.
    if (::symlink(QFile::encodeName(version).constData(), QFile::encodeName(next).constData()) != 0)
        refuse(QStringLiteral("the new link cannot be made"));
    // rename replaces the old `current` link in a single step. If it fails, the new link is
    // removed and `current` keeps pointing at the earlier version.
    if (std::rename(QFile::encodeName(next).constData(),
                    QFile::encodeName(QDir(lib).filePath(QStringLiteral("current"))).constData())
        != 0) {
        QFile::remove(next);
        refuse(QStringLiteral("the current version cannot be switched"));
    }
    return target;
}

} // namespace menvo::updater
