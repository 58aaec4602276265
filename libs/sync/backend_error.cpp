/*
 * Builds the two sync error types and sorts a captured exception by rethrowing it and catching
 * BackendError, whose code is trimmed and upper-cased before any comparison. The
 * permanent-rejection and permission-denied checks come in pairs: one takes the exception, the
 * other an already extracted code, so a caller holding a stored code skips the rethrow. Exceptions
 * of any other type carry no code, so they are never permanent rejections, permission denials or
 * missing tables.
 */
#include "sync/backend_error.h"

namespace menvo::sync {

// what_ is declared after message_, so the message has already been moved in when its UTF-8 copy
// is taken; what() points into that buffer for as long as the error lives.
BackendError::BackendError(int httpStatus, QString code, QString message, QString details, QString hint)
    : httpStatus_(httpStatus), code_(std::move(code)), message_(std::move(message)),
      details_(std::move(details)), hint_(std::move(hint)), what_(message_.toUtf8())
{ }

// For phase "pull" and 3000 the text reads "[sync] pull timed out after 3000ms".
SyncTimeoutError::SyncTimeoutError(const QString &phase, qint64 ms)
    : std::runtime_error(
        QStringLiteral("[sync] %1 timed out after %2ms").arg(phase, QString::number(ms)).toStdString()),
      phase_(phase), ms_(ms)
{ }

std::optional<QString> rejectionCode(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        // A stored " 23502 " comes back as "23502"; a code of only spaces becomes empty and counts
        // as no code.
        const QString code = e.code().trimmed().toUpper();
        if (code.isEmpty())
            return std::nullopt;
        return code;
    } catch (...) { }
    return std::nullopt;
}

namespace {

// SQLSTATE codes are five digits or capital letters; anything else is the REST layer's own
// vocabulary and says nothing about the row.
bool looksLikeSqlState(const QString &code)
{
    // REST-layer codes such as "PGRST205" are longer than five characters and fail here.
    if (code.size() != 5)
        return false;
    for (const QChar c : code) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

} // namespace

bool isPermanentRejectionCode(const std::optional<QString> &code)
{
    if (!code || !looksLikeSqlState(*code))
        return false;
    // "22P02" passes through the class-22 prefix and "23502" through the exact match; other
    // class-23 codes such as "23505" do not count as permanent.
    return code->startsWith(QLatin1String("22")) || *code == QLatin1String("23502");
}

bool isPermissionDeniedCode(const std::optional<QString> &code)
{
    return code && *code == QLatin1String("42501");
}

bool isPermanentRejection(const std::exception_ptr &error)
{
    return isPermanentRejectionCode(rejectionCode(error));
}

bool isPermissionDenied(const std::exception_ptr &error)
{
    return isPermissionDeniedCode(rejectionCode(error));
}

bool isMissingTable(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        const QString code = e.code().trimmed().toUpper();
        // The status and the code must both match: a 42P01 arriving with any status other than 404
        // is not a missing table.
        return e.httpStatus() == 404 && (code == QLatin1String("42P01") || code == QLatin1String("PGRST205"));
    } catch (...) { }
    return false;
}

QString errorMessage(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        // BackendError is caught before std::exception because it derives from it; its message is
        // already a QString.
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) { }
    return QStringLiteral("unknown error");
}

} // namespace menvo::sync
