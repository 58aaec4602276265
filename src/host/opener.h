#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace menvo::host {

// Opens addresses in the system's default handler. Only mailto:, tel:, http: and https: addresses
// are ever handed on: anything else (file:, javascript:, custom schemes) could run or reveal
// something on this machine and is refused with a ServiceError.
class Opener
{
public:
    using Launcher = std::function<bool(const QUrl &)>;

    Opener();
    explicit Opener(Launcher launcher);

    static bool isAllowed(const QString &address);
    void openUrl(const QString &address) const;

private:
    Launcher launcher_;
};

} // namespace menvo::host
