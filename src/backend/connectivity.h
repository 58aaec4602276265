#pragma once

#include <QObject>

namespace menvo::backend {

// Whether the system reports a connection. Unknown counts as online: the call then decides.
class Connectivity : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isOnline() const = 0;

Q_SIGNALS:
    void changed(bool online);
};

// QNetworkInformation's reachability (loaded once; without a backend every answer is online).
class NetworkConnectivity final : public Connectivity
{
    Q_OBJECT
public:
    explicit NetworkConnectivity(QObject *parent = nullptr);
    bool isOnline() const override;
};

} // namespace menvo::backend
