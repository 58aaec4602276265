#pragma once

// Failures of the calculations. Callers act on `name()` only; the messages are technical detail
// for logs and the command-line tool and never reach the user (see `userMessageKey`).

#include <QString>
#include <exception>
#include <stdexcept>

namespace menvo::anthropometry {

// Base of every failure raised here. Thrown as is for programming errors such as an unknown formula
// key, where its name is the generic "Error".
class AnthropometryError : public std::runtime_error
{
public:
    explicit AnthropometryError(const QString &message);
    virtual QString name() const;
    QString message() const;
};

// A single-equation formula lacks a skinfold site.
class AnthropometryFormulaError : public AnthropometryError
{
public:
    using AnthropometryError::AnthropometryError;
    QString name() const override;
};

// An input sum or index input is not a finite number greater than 0, or a result is not finite or
// not plausible.
class AnthropometryRangeError : public AnthropometryError
{
public:
    using AnthropometryError::AnthropometryError;
    QString name() const override;
};

// The age is below the formula's table.
class AnthropometryAgeError : public AnthropometryError
{
public:
    using AnthropometryError::AnthropometryError;
    QString name() const override;
};

// A measurement needed by the five-component fractionation is missing.
class KerrInputError : public AnthropometryError
{
public:
    using AnthropometryError::AnthropometryError;
    QString name() const override;
};

// A measurement needed by the Heath-Carter somatotype is missing.
class SomatotypeError : public AnthropometryError
{
public:
    using AnthropometryError::AnthropometryError;
    QString name() const override;
};

// A measurement document that cannot be read (wrong type, missing required value).
class MeasurementInputError : public AnthropometryError
{
public:
    using AnthropometryError::AnthropometryError;
    QString name() const override;
};

// Catalogue keys of the texts the measurement form shows for a failed analysis.
namespace message_key {
inline constexpr QStringView kImplausibleValues = u"anthropometry.isak.implausibleValues";
inline constexpr QStringView kAgeBelowFormulaMinimum = u"anthropometry.isak.ageBelowFormulaMinimum";
inline constexpr QStringView kNeedsMoreData = u"anthropometry.isak.needsMoreData";
} // namespace message_key

// The catalogue key for whatever an analysis threw: range failures → implausible values, age
// failures → age below minimum, everything else (missing sites, Kerr inputs, foreign exceptions,
// non-exception values) → needs more data.
QString userMessageKey(const std::exception &error);
QString userMessageKey(std::exception_ptr error);

} // namespace menvo::anthropometry
