#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

namespace menvo::sync {

// Counted failures before a queued call is set aside.
inline constexpr int kMaxRpcRetries = 5;
// Counted rejections before a row is set aside, by rejection class.
inline constexpr int kPermanentRejectionCap = 10;
inline constexpr int kPermissionDeniedCap = 5;

// A failed backend request. `httpStatus` is 0 when no response arrived (network failure);
// `code` is the Postgres SQLSTATE or the REST layer's code when the backend sent one.
class BackendError : public std::exception
{
public:
    BackendError(int httpStatus, QString code, QString message, QString details = {}, QString hint = {});

    int httpStatus() const { return httpStatus_; }
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }
    const QString &details() const { return details_; }
    const QString &hint() const { return hint_; }

    const char *what() const noexcept override { return what_.constData(); }

private:
    int httpStatus_;
    QString code_;
    QString message_;
    QString details_;
    QString hint_;
    QByteArray what_;
};

// A phase of a cycle that did not finish before its bound. The phase itself is left running.
class SyncTimeoutError : public std::runtime_error
{
public:
    SyncTimeoutError(const QString &phase, qint64 ms);
    const QString &phase() const { return phase_; }
    qint64 ms() const { return ms_; }

private:
    QString phase_;
    qint64 ms_;
};

// The error's code, trimmed and upper-cased; nothing when the error carries no code or an
// empty one.
std::optional<QString> rejectionCode(const std::exception_ptr &error);

// The backend refused the row's data (SQLSTATE class 22 or a not-null violation): retrying
// the same row cannot succeed, so such failures are counted.
bool isPermanentRejection(const std::exception_ptr &error);
bool isPermanentRejectionCode(const std::optional<QString> &code);

// The server does not know the table (or view) the request named: a 404 with the database's
// undefined-table code or the REST layer's "table not in the schema cache".
bool isMissingTable(const std::exception_ptr &error);

// Row-level security refused the write.
bool isPermissionDenied(const std::exception_ptr &error);
bool isPermissionDeniedCode(const std::optional<QString> &code);

// The message of an error for logs and the rejected-row list: a backend error's message, an
// exception's what(), or a fixed text for anything else.
QString errorMessage(const std::exception_ptr &error);

} // namespace menvo::sync
