#pragma once

#include <QStringList>
#include <functional>

namespace menvo::host {

// Exit and restart of the application. The actions are injectable so tests can observe them.
class Process
{
public:
    using ExitFn = std::function<void(int)>;
    using SpawnFn = std::function<bool(const QString &program, const QStringList &arguments)>;

    Process();
    Process(ExitFn exitFn, SpawnFn spawnFn);

    void exit(int code) const;
    // Starts a fresh copy of the program, then exits this one; throws ServiceError when the new
    // copy cannot be started (the running one then stays).
    void restart() const;

private:
    ExitFn exit_;
    SpawnFn spawn_;
};

} // namespace menvo::host
