#pragma once

#include <QString>
#include <stdexcept>

namespace menvo::host {

// A host service refused or failed a call; the text is the service's error text.
class ServiceError : public std::runtime_error
{
public:
    ServiceError(const QString &service, const QString &message)
        : std::runtime_error(message.toStdString()), service_(service)
    { }
    const QString &service() const { return service_; }

private:
    QString service_;
};

} // namespace menvo::host
