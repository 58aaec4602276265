/*
 * Reports whether the system has a connection, using Qt's QNetworkInformation with its default
 * backend loaded once per process, and re-emits changed() when reachability moves.
 */
#include "backend/connectivity.h"

#include <QNetworkInformation>

namespace menvo::backend {

namespace {

QNetworkInformation *information()
{
    // Loaded once per process; later calls reuse the instance (or its absence).
    static QNetworkInformation *const instance = [] {
        // Static initialisation runs once even across threads; a backend that fails to load leaves
        // a null instance, cached for good.
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadDefaultBackend();
        return QNetworkInformation::instance();
    }();
    return instance;
}

} // namespace

NetworkConnectivity::NetworkConnectivity(QObject *parent) : Connectivity(parent)
{
    if (QNetworkInformation *info = information()) {
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                [this] { Q_EMIT changed(isOnline()); });
    }
}

bool NetworkConnectivity::isOnline() const
{
    const QNetworkInformation *info = information();
    // Only Disconnected counts as offline; no backend, Unknown, Local, Site and Online all answer
    // true.
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

} // namespace menvo::backend
