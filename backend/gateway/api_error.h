#pragma once

#include <QString>
#include <stdexcept>

namespace menvo::gateway {

// An answer other than success, in the shape of the API that raised it.
class ApiError : public std::runtime_error
{
public:
    ApiError(int status, QString code, QString message, QString details = {}, QString hint = {})
        : std::runtime_error(message.toStdString()), status(status), code(std::move(code)),
          message(std::move(message)), details(std::move(details)), hint(std::move(hint))
    { }
    int status;
    QString code;
    QString message;
    QString details;
    QString hint;
};

// HTTP status for a PostgreSQL error code on the REST API.
int statusForSqlState(const QString &code, bool anonymous);

} // namespace menvo::gateway
