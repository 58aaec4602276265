/*
 * Works out how much of a change between sessions may be measurement error. readMeasurerReadings
 * pulls one recorder's repeated readings from the database, and measurerTems groups them by
 * anthropometrist (trimmed, case-folded name) into running TEM summaries that temOfMeasurer looks
 * up. changeBands gives each site of a session its TEM under the error model. It then pushes those
 * TEMs through the stored values, or through a fresh analysis run, to get each card metric's
 * smallest real difference. sessionInput rebuilds the analysis input from a stored row and feeds
 * that re-analysis.
 */
#include "stores/measurement_error.h"

#include "anthropometry/analysis.h"
#include "anthropometry/formula_validity.h"
#include "db/connection.h"
#include "i18n/translator.h"
#include "stores/body_metrics.h"
#include "stores/measurement_draft.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <vector>

namespace menvo::stores {

namespace {

using Member = std::optional<double> db::Anthropometry::*;

// The sites of a session: every repeatable field's column, with the member it is read from.
struct Site
{
    QString column;
    Member member;
};

// Built once, on the first call, in numericFields order. Only repeatable fields that have a column
// count, so the age override is never a site.
const QList<Site> &sites()
{
    static const QList<Site> all = [] {
        QList<Site> out;
        for (const NumericField &field : numericFields()) {
            if (field.column && MeasurementDraft::isRepeatable(field.key))
                out << Site { columnName(field), field.column };
        }
        return out;
    }();
    return all;
}

// The session as it would have been stored with other site values: the analysis run again on
// them, its results written where a save writes them.
std::optional<db::Anthropometry> recomputed(db::Anthropometry session)
{
    // Without a readable sex, age, weight and height nothing can be re-analysed. The caller's
    // lambda then yields NaN for that point.
    const auto input = sessionInput(session);
    if (!input)
        return std::nullopt;
    const anthropometry::AnalysisResult result =
        anthropometry::analyze(*input, session.formulaUsed.value_or(QString()));
    // Only these four result columns are rewritten; every other field keeps the perturbed values,
    // so the metric functions see the new analysis.
    session.bodyFatPct = result.bodyFat ? std::optional(result.bodyFat->bodyFatPct) : std::nullopt;
    session.adiposeMassKg = result.kerr5 ? std::optional(result.kerr5->adipose.kg) : std::nullopt;
    session.adiposeMassPct = result.kerr5 ? std::optional(result.kerr5->adipose.pct) : std::nullopt;
    session.muscleMassPct = result.kerr5 ? std::optional(result.kerr5->muscle.pct) : std::nullopt;
    return session;
}

using Metric = std::optional<double> (*)(const db::Anthropometry &);

// What the cards show, unrounded (a rounded value has no derivative to take): body fat prefers
// the Kerr adipose share, fat mass the Kerr adipose kilograms.
std::optional<double> bodyFatOf(const db::Anthropometry &s)
{
    // The Kerr share wins when both are stored: adipose 28.4 with body fat 22.0 gives 28.4.
    return s.adiposeMassPct ? s.adiposeMassPct : s.bodyFatPct;
}
std::optional<double> leanMassOf(const db::Anthropometry &s)
{
    if (!s.weightKg)
        return std::nullopt;
    // Example: 70 kg with 20 kg adipose gives 50 kg. Without Kerr, 70 × (1 − 25/100) gives 52.5 kg
    // at 25 % body fat.
    if (s.adiposeMassKg)
        return *s.weightKg - *s.adiposeMassKg;
    if (s.bodyFatPct)
        return *s.weightKg * (1.0 - *s.bodyFatPct / 100.0);
    return std::nullopt;
}
std::optional<double> muscleOf(const db::Anthropometry &s)
{
    return s.muscleMassPct;
}

// The smallest real difference of one metric: its TEM propagated from the sites it reads.
std::optional<double> band(const db::Anthropometry &session, const anthropometry::ErrorModel &model,
                           Metric metric, bool fromFormula)
{
    // A metric the stored session lacks gets no band, before any propagation work.
    if (!metric(session))
        return std::nullopt;
    std::vector<double> inputs;
    std::vector<double> tems;
    QList<Member> members;
    for (const Site &site : sites()) {
        const std::optional<double> value = session.*site.member;
        // Missing or non-finite sites are left out of the inputs, so they stay at their stored
        // value and are never varied.
        if (!value || !std::isfinite(*value))
            continue;
        inputs.push_back(*value);
        tems.push_back(anthropometry::siteTechnicalError(model, site.column, *value));
        members << site.member;
    }
    // Writes the perturbed values back in the same order as inputs and tems. A throwing analysis
    // or an absent metric turns into NaN, so f itself never throws.
    const auto f = [&](const std::vector<double> &x) -> double {
        db::Anthropometry changed = session;
        for (qsizetype i = 0; i < members.size(); ++i)
            changed.*members.at(i) = x.at(size_t(i));
        std::optional<db::Anthropometry> derived;
        if (fromFormula) {
            try {
                derived = recomputed(changed);
            } catch (...) {
                return std::nan("");
            }
        } else {
            // Used for metrics read straight off the sites, such as the skinfold sum, with no
            // analysis run.
            derived = changed;
        }
        const std::optional<double> v = derived ? metric(*derived) : std::nullopt;
        return v ? *v : std::nan("");
    };
    const std::optional<double> tem = anthropometry::propagatedTechnicalError(f, inputs, tems);
    if (!tem)
        return std::nullopt;
    return anthropometry::smallestRealDifference(*tem);
}

// Trimmed and case-folded, so " A. B " and "a. b" fall in one group.
QString nameKey(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

} // namespace

QList<ReadingRow> readMeasurerReadings(db::Connection &c, const QString &measuredBy)
{
    // Only second-or-later readings of this recorder's undeleted sessions are kept. A missing name
    // becomes '', the recorder's own entry. Sorting by measured_at makes the first spelling seen
    // in measurerTems the earliest session's.
    const db::Rows rows =
        c.select(QStringLiteral(
                     "SELECT r.anthropometry_id, COALESCE(a.anthropometrist_name, ''), r.site, r.reading_1, "
                     "r.reading_2, r.reading_3 FROM anthropometry_readings r "
                     "JOIN anthropometry a ON a.id = r.anthropometry_id "
                     "WHERE a.measured_by = ? AND a.deleted_at IS NULL AND r.reading_2 IS NOT NULL "
                     "ORDER BY a.measured_at, r.anthropometry_id, r.site"),
                 { measuredBy });
    QList<ReadingRow> out;
    out.reserve(rows.size());
    for (const QVariantList &row : rows.values) {
        ReadingRow r { row.at(0).toString(), row.at(1).toString().trimmed(), row.at(2).toString(), {} };
        // Columns 3 to 5 hold readings 1 to 3; null ones are skipped, so a row without a third
        // reading carries two values.
        for (int i = 3; i <= 5; ++i) {
            if (!row.at(i).isNull())
                r.readings << row.at(i).toDouble();
        }
        out << r;
    }
    return out;
}

QList<MeasurerTem> measurerTems(const QList<ReadingRow> &rows)
{
    QHash<QString, QList<anthropometry::SiteReadings>> readings;
    QHash<QString, QSet<QString>> sessions;
    QHash<QString, QString> names; // the first spelling seen
    for (const ReadingRow &row : rows) {
        const QString key = nameKey(row.anthropometrist);
        // value(key, default) returns the stored spelling once one exists, so re-inserting keeps
        // the first spelling seen.
        names.insert(key, names.value(key, row.anthropometrist.trimmed()));
        readings[key] << anthropometry::SiteReadings { row.site, anthropometry::siteKindOfColumn(row.site),
                                                       row.readings };
        sessions[key].insert(row.sessionId);
    }
    QList<MeasurerTem> out;
    for (auto it = readings.cbegin(); it != readings.cend(); ++it) {
        MeasurerTem tem { names.value(it.key()), int(sessions.value(it.key()).size()),
                          anthropometry::summarizeTem(it.value()) };
        // Anthropometrists whose summary counts no repeated site are dropped.
        if (tem.summary.repeatedSites > 0)
            out << tem;
    }
    // The empty name, the recorder's own readings, sorts first; the rest follow in locale order.
    std::sort(out.begin(), out.end(), [](const MeasurerTem &a, const MeasurerTem &b) {
        if (a.anthropometrist.isEmpty() != b.anthropometrist.isEmpty())
            return a.anthropometrist.isEmpty();
        return a.anthropometrist.localeAwareCompare(b.anthropometrist) < 0;
    });
    return out;
}

std::optional<anthropometry::TemSummary> temOfMeasurer(const QList<MeasurerTem> &tems,
                                                       const std::optional<QString> &anthropometrist)
{
    // No anthropometrist maps to the empty key and so matches the recorder's own entry.
    const QString key = nameKey(anthropometrist.value_or(QString()));
    for (const MeasurerTem &tem : tems) {
        if (nameKey(tem.anthropometrist) == key)
            return tem.summary;
    }
    return std::nullopt;
}

ChangeBands changeBands(const db::Anthropometry &session, const anthropometry::ErrorModel &model)
{
    ChangeBands out;
    // The weight band comes straight from the model's body-mass TEM, with no propagation.
    if (session.weightKg)
        out.weightKg = anthropometry::smallestRealDifference(model.bodyMassTemKg);
    out.bodyFatPct = band(session, model, bodyFatOf, true);
    out.leanMassKg = band(session, model, leanMassOf, true);
    out.musclePct = band(session, model, muscleOf, true);
    // The skinfold sum is read off the sites themselves, so no formula is re-run.
    out.sumSkinfolds = band(session, model, sumSixSkinfoldsOf, false);
    return out;
}

std::optional<anthropometry::MeasurementInput> sessionInput(const db::Anthropometry &session)
{
    const auto sex = anthropometry::sexFromKey(session.sex.value_or(QString()));
    if (!sex || !session.ageYears || !session.weightKg || !session.heightCm)
        return std::nullopt;
    return analysisInputFrom(*sex, *session.ageYears, *session.weightKg, *session.heightCm,
                             [&session](QStringView key) -> std::optional<double> {
                                 const NumericField *field = numericField(key);
                                 // Fields without a column, such as the age override, read as
                                 // missing.
                                 return field && field->column ? session.*field->column : std::nullopt;
                             });
}

} // namespace menvo::stores
