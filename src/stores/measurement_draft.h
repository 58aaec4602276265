#pragma once

// What the "New measurement (ISAK)" dialog holds while it is being filled: the typed texts, the
// chosen formula, sex and date, and every rule that reads them — which fields and tabs are shown,
// which texts fail to read as numbers, the analysis preview, the save checks and the session
// record a save writes. Plain values, no widgets, so the rules are tested without a screen.

#include "anthropometry/measurement_quality.h"
#include "anthropometry/types.h"
#include "db/records.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <span>

namespace menvo::stores {

// The form's tabs, in the order they are offered.
enum class DraftTab
{
    Metadata,
    Basics,
    Diameters,
    Perimeters,
    Skinfolds,
    Preview
};

// One numeric field. The key is the analysis input's name for a measurement ("weightKg",
// "biacromial", "frontThigh" …) and "ageYears" / "temMm" for the two numeric metadata fields.
// `column` is where a save writes the value (none for the age override: the session stores the
// age used instead); the mesosternal chest girth also fills `alsoColumn`.
struct NumericField
{
    QStringView key;
    DraftTab tab;
    QStringView labelKey;
    std::optional<double> db::Anthropometry::*column = nullptr;
    std::optional<double> db::Anthropometry::*alsoColumn = nullptr;
    QStringView placeholderKey = {};
};

// Every numeric field, tab by tab, in the order the form shows them.
std::span<const NumericField> numericFields();
const NumericField *numericField(QStringView key);
// The session column a field's value is stored in ("triceps_mm"); empty for the age override.
QString columnName(const NumericField &field);

inline constexpr QStringView kAgeOverrideKey = u"ageYears";
inline constexpr QStringView kTemKey = u"temMm";

struct DraftPatient
{
    std::optional<QString> birthDate; // yyyy-mm-dd
    std::optional<QString> sex; // "male" / "female"; anything else counts as not chosen
    QString defaultFormula;
};

// The preview: either the catalogue key of the reason nothing can be computed (shown after
// "Cannot compute:"), or the analysis.
struct DraftPreview
{
    std::optional<QString> problemKey;
    std::optional<anthropometry::AnalysisResult> result;
    // With a result: the patient's age lies outside the formula's derivation ages (the text to
    // show); empty otherwise. Nothing is blocked by it.
    QString validityNote;
};

// The outcome of the save checks: the catalogue key of the first failed check, or the session to
// write.
struct DraftSave
{
    std::optional<QString> errorKey;
    std::optional<db::Anthropometry> session;
    // In repeat mode, one row per site read: the session column, the readings and who took
    // them (id, session id and time are the store's to fill).
    QList<db::AnthropometryReadings> readings;
};

// Who records the session and when: measured_at is the chosen date at the current local time of
// day in `zone`.
struct DraftSaveContext
{
    QString clientId;
    std::optional<QString> measuredBy;
    QDateTime now;
    QTimeZone zone;
};

// The analysis input from each numeric field's value by key (sites left out when missing).
anthropometry::MeasurementInput
analysisInputFrom(anthropometry::Sex sex, double ageYears, double weightKg, double heightCm,
                  const std::function<std::optional<double>(QStringView)> &value);

class MeasurementDraft
{
public:
    // Fresh values for one opening: the patient's default formula (normalised), today's date, the
    // patient's sex, protocol "ISAK", caliper "Harpenden", every other field empty, show-all off,
    // the metadata tab.
    MeasurementDraft(const DraftPatient &patient, QDate today);

    const QString &formula() const { return formula_; }
    void setFormula(const QString &key);
    // "male", "female" or empty for "Select…".
    const QString &sex() const { return sex_; }
    void setSex(const QString &sex);
    QDate measuredOn() const { return measuredOn_; }
    void setMeasuredOn(QDate date) { measuredOn_ = date; }
    bool showAll() const { return showAll_; }
    void setShowAll(bool on);

    // Numeric fields by key; unknown keys read as empty.
    QString text(QStringView key) const;
    void setText(QStringView key, const QString &text);
    // The value of a numeric field: nothing when blank or unreadable.
    std::optional<double> value(QStringView key) const;
    // Neither blank nor a number: the field shows "Enter a valid number" under itself.
    bool isInvalid(QStringView key) const;
    bool hasInvalidField() const;

    // Repeat mode: every site (basics, diameters, girths, skinfolds) takes a first and a second
    // reading and, when they differ by more than the repeat tolerance, a third; the site's value is
    // the mean of two or the median of three. Reading 1 is the field's own text, so switching the
    // mode keeps what was typed.
    bool repeatMode() const { return repeatMode_; }
    void setRepeatMode(bool on) { repeatMode_ = on; }
    static bool isRepeatable(QStringView key);
    static anthropometry::SiteKind siteKind(QStringView key);
    // Readings are numbered 1 to 3.
    QString readingText(QStringView key, int reading) const;
    void setReadingText(QStringView key, int reading, const QString &text);
    // Typed but not a positive number.
    bool isReadingInvalid(QStringView key, int reading) const;
    // The first two readings differ by more than the tolerance: a third is due.
    bool needsThirdReading(QStringView key) const;
    // The readings that count, in order (a third only while it is due); empty outside repeat mode.
    QList<double> readings(QStringView key) const;
    // The measurement error of this session's repeats.
    anthropometry::TemSummary temSummary() const;

    // Free-text fields.
    QString protocol, caliper, tape, scale, anthropometrist, notes;

    // A diameter, perimeter or skinfold field is shown with show-all on, when the formula needs
    // it (with the chosen sex, or the men's lists while none is chosen), or while it holds text.
    // Metadata and basics fields are always shown.
    bool isFieldVisible(QStringView key) const;
    // Metadata, basics and preview always; a group tab while one of its fields is shown.
    bool isTabOffered(DraftTab tab) const;
    DraftTab activeTab() const { return activeTab_; }
    // A tab that is not offered falls back to metadata.
    void setActiveTab(DraftTab tab);

    // The labels' catalogue keys of the sites the formula needs, for the "Required skinfolds:"
    // line; empty for `kerr5`, `basic` and while no sex is chosen.
    QStringList requiredSkinfoldLabelKeys() const;

    // The age derived from the birth date at the measurement date, and the age the analysis uses
    // (a readable override first).
    std::optional<double> profileAge() const;
    std::optional<double> age() const;
    // "From profile: {{age}}" (one decimal) or "Auto from date of birth", in the current language.
    QString agePlaceholder() const;

    // Present only when weight and height read, a sex is chosen and an age is known.
    std::optional<anthropometry::MeasurementInput> analysisInput() const;
    // Never throws.
    DraftPreview preview() const noexcept;
    // The checks in order (unreadable field, sex, age, weight and height, analysis), then the
    // session record to write (no id).
    DraftSave save(const DraftSaveContext &context) const;

private:
    std::optional<anthropometry::Sex> chosenSex() const;
    void fallBackTab();

    DraftPatient patient_;
    QString formula_;
    QString sex_;
    QDate measuredOn_;
    bool showAll_ = false;
    bool repeatMode_ = false;
    DraftTab activeTab_ = DraftTab::Metadata;
    QHash<QString, QString> texts_;
};

} // namespace menvo::stores
