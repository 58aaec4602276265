/*
 * Gives each error class the name that callers dispatch on, and maps any failure an analysis
 * raised to one of three catalogue keys. Because name() is virtual, the mapping sees the thrown
 * class's name even when it holds only a base reference.
 */
#include "anthropometry/errors.h"

namespace menvo::anthropometry {

// The message is kept in runtime_error as UTF-8 bytes, and message() decodes it with fromUtf8, so
// non-ASCII text comes back intact.
AnthropometryError::AnthropometryError(const QString &message) : std::runtime_error(message.toStdString()) { }

QString AnthropometryError::name() const
{
    return QStringLiteral("Error");
}

QString AnthropometryError::message() const
{
    return QString::fromUtf8(what());
}

QString AnthropometryFormulaError::name() const
{
    return QStringLiteral("AnthropometryFormulaError");
}

QString AnthropometryRangeError::name() const
{
    return QStringLiteral("AnthropometryRangeError");
}

QString AnthropometryAgeError::name() const
{
    return QStringLiteral("AnthropometryAgeError");
}

QString KerrInputError::name() const
{
    return QStringLiteral("KerrInputError");
}

QString SomatotypeError::name() const
{
    return QStringLiteral("SomatotypeError");
}

QString MeasurementInputError::name() const
{
    return QStringLiteral("MeasurementInputError");
}

QString userMessageKey(const std::exception &error)
{
    // Only AnthropometryError and its subclasses are inspected. The match is on name(), so a
    // subclass that does not override name() counts as the base and falls through to
    // needs-more-data.
    if (const auto *own = dynamic_cast<const AnthropometryError *>(&error)) {
        const QString name = own->name();
        if (name == QLatin1String("AnthropometryRangeError"))
            return message_key::kImplausibleValues.toString();
        if (name == QLatin1String("AnthropometryAgeError"))
            return message_key::kAgeBelowFormulaMinimum.toString();
    }
    return message_key::kNeedsMoreData.toString();
}

QString userMessageKey(std::exception_ptr error)
{
    if (!error)
        return message_key::kNeedsMoreData.toString();
    // Rethrowing is the only way to look at the stored type. A thrown value that is not a
    // std::exception ends in the catch-all.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return userMessageKey(e);
    } catch (...) {
        return message_key::kNeedsMoreData.toString();
    }
}

} // namespace menvo::anthropometry
