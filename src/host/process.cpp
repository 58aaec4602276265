#include "host/process.h"

#include "host/errors.h"

#include <QCoreApplication>
#include <QProcess>

namespace menvo::host {

Process::Process()
    : Process([](int code) { QCoreApplication::exit(code); },
              [](const QString &program, const QStringList &arguments) {
                  return QProcess::startDetached(program, arguments);
              })
{ }

Process::Process(ExitFn exitFn, SpawnFn spawnFn) : exit_(std::move(exitFn)), spawn_(std::move(spawnFn)) { }

void Process::exit(int code) const
{
    exit_(code);
}

void Process::restart() const
{
    // The deep-link address the program may have been started with is not passed on again.
    if (!spawn_(QCoreApplication::applicationFilePath(), {}))
        throw ServiceError(QStringLiteral("process"),
                           QStringLiteral("the application could not be restarted"));
    exit_(0);
}

} // namespace menvo::host
