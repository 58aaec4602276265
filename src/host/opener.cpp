/*
 * Checks an address against a short allow-list before handing it to a launcher, by default the
 * desktop's URL handler; refusals and launch failures both surface as ServiceError tagged
 * "opener".
 */
#include "host/opener.h"

#include "host/errors.h"

#include <QDesktopServices>

namespace menvo::host {

namespace {
const QString kService = QStringLiteral("opener");
}

Opener::Opener() : Opener([](const QUrl &url) { return QDesktopServices::openUrl(url); }) { }

Opener::Opener(Launcher launcher) : launcher_(std::move(launcher)) { }

bool Opener::isAllowed(const QString &address)
{
    // The prefixes are matched on the text itself, as typed, before any parsing can normalise it.
    static const QString prefixes[] = { QStringLiteral("mailto:"), QStringLiteral("tel:"),
                                        QStringLiteral("http://"), QStringLiteral("https://") };
    const bool prefixOk = std::any_of(std::begin(prefixes), std::end(prefixes),
                                      [&](const QString &p) { return address.startsWith(p); });
    if (!prefixOk)
        return false;
    const QUrl url(address, QUrl::StrictMode);
    // Line breaks are refused even when the URL parses.
    return url.isValid() && !address.contains(QLatin1Char('\n')) && !address.contains(QLatin1Char('\r'));
}

void Opener::openUrl(const QString &address) const
{
    if (!isAllowed(address))
        throw ServiceError(kService, QStringLiteral("opening \"%1\" is not allowed").arg(address.left(200)));
    // Parsed again in strict mode, as in isAllowed.
    if (!launcher_(QUrl(address, QUrl::StrictMode)))
        throw ServiceError(kService, QStringLiteral("no application could open the address"));
}

} // namespace menvo::host
