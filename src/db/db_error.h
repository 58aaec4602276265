#pragma once

#include <QString>
#include <stdexcept>

namespace menvo::db {

// Any failure of the local database: SQLite's own message, or one of this layer's.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message) : std::runtime_error(message.toStdString()) { }
    explicit DbError(const std::string &message) : std::runtime_error(message) { }
};

} // namespace menvo::db
