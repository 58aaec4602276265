#pragma once

#include <QFileDevice>
#include <QString>
#include <optional>
#include <stdexcept>

namespace menvo::updater {

// An install that could not be done; nothing was replaced.
class InstallError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where the running program was installed from, and so who updates it.
struct InstallPlace
{
    enum class Kind
    {
        PerUser, // the archive's install: versions side by side under <lib>, `current` pointing at one
        Managed // a system package, or anything this user cannot write: the system updates it
    };
    Kind kind = Kind::Managed;
    QString lib; // "<prefix>/lib/zorvane-menvo" for PerUser
};

// The install the binary at `binaryPath` belongs to: PerUser when it lies in
// "<lib>/<version>/bin/" next to a `current` link, and <lib> is writable; Managed otherwise.
InstallPlace installPlaceOf(const QString &binaryPath);

// Installs a verified per-user archive beside the versions already in `lib` and points `current`
// at it in one rename; the earlier versions stay. The archive is read from `archive` (the open
// file that was verified, from its start), never from a path. Every member must lie inside the
// archive's top folder, and the folder's VERSION must be `version`. Answers the new version's
// folder. Throws InstallError, leaving `current` as it was.
QString installArchive(QFileDevice &archive, const QString &lib, const QString &version);

} // namespace menvo::updater
