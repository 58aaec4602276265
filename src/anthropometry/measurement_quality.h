#pragma once

// The quality of a measurement: repeated measures per site and the value they give, the
// technical error of measurement (TEM) from repeats, the smallest change that is more than
// measurement error, and the ISAK accreditation targets for an anthropometrist's TEM.

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace menvo::anthropometry {

// Skinfolds are read in millimetres; girths, breadths and lengths in centimetres, with a tighter
// tolerance.
enum class SiteKind
{
    Skinfold,
    Other
};

// The ISAK repeat tolerance, in percent: 5 for skinfolds, 1 for the other sites (International
// Standards for Anthropometric Assessment, ISAK 2001; Stewart, Marfell-Jones, Olds & de Ridder,
// 2011).
double repeatTolerancePct(SiteKind kind);

// Whether two readings of one site differ by more than the tolerance, taken relative to their
// mean, so that a third reading is due. A difference of exactly the tolerance needs none.
bool needsThirdReading(SiteKind kind, double first, double second);

// The value a site's readings give: the reading itself, the mean of two, the median of three.
// Nothing for no readings or more than three, or for a reading that is not a finite number.
std::optional<double> siteValue(const QList<double> &readings);

// The technical error of measurement of sites read more than once (each entry: one site's
// readings in one session, at least two of them). The pooled within-site variance, for K readings
// per site:
//   TEM = sqrt( Σ_i (Σ_k x_ik² − (Σ_k x_ik)² / K_i) / Σ_i (K_i − 1) ),
// which for pairs is sqrt(Σ d² / 2N) (Perini, Oliveira, Ornellas & Oliveira, 2005; Pederson &
// Gore, 1996). Entries with fewer than two readings are left out; nothing when none is left.
std::optional<double> technicalError(const QList<QList<double>> &readingsPerSite);

// The relative TEM in percent: the TEM over the mean of every reading it was computed from,
// times 100 (Perini et al., 2005).
std::optional<double> relativeTechnicalError(const QList<QList<double>> &readingsPerSite);

// The smallest real difference between two measures taken by someone with this TEM:
// 1.96 × √2 × TEM, the 95 % limit of the difference of two measures each carrying that error
// (Weir, 2005).
double smallestRealDifference(double tem);

// Whether a change is larger than measurement error (strictly above the smallest real
// difference). A change within it is reported as "within measurement error".
bool isRealChange(double change, double smallestRealDifference);

// The TEM of a value derived from several measures, each with its own TEM, errors taken as
// independent: sqrt( Σ (∂f/∂x_i · TEM_i)² ), the partial derivatives taken numerically at
// `inputs` (Taylor, 1997, ch. 3). Nothing when `f` is not finite around the inputs.
std::optional<double> propagatedTechnicalError(const std::function<double(const std::vector<double> &)> &f,
                                               const std::vector<double> &inputs,
                                               const std::vector<double> &tems);

// One site's readings in one session.
struct SiteReadings
{
    QString site; // the session column it fills, e.g. "triceps_mm"
    SiteKind kind = SiteKind::Skinfold;
    QList<double> readings;
};

// The measurement error of a set of readings (one session, or every session of one
// anthropometrist): the absolute TEM of the skinfolds in mm (what a session stores as `tem_mm`),
// and the relative TEM per kind as the mean of the sites' own relative TEMs, each site pooled
// over every session given (the way ISAK accreditation reports it, site by site).
struct TemSummary
{
    std::optional<double> skinfoldTemMm;
    std::optional<double> skinfoldRelativePct;
    std::optional<double> otherRelativePct;
    std::optional<double> bodyMassTemKg; // of the "weight_kg" readings
    int repeatedSites = 0; // site readings that had a repeat
};
TemSummary summarizeTem(const QList<SiteReadings> &readings);

// The accreditation targets for an anthropometrist's intra-observer relative TEM, in percent:
// skinfolds at most 7.5 (level 1) and 5 (level 2), the other sites at most 1.5 and 1 (ISAK
// accreditation scheme; Perini et al., 2005).
struct TemTargets
{
    double level1Pct = 0;
    double level2Pct = 0;
};
TemTargets temTargets(SiteKind kind);

// Which accreditation level a relative TEM meets: 2, 1, or 0 for neither.
int temLevel(SiteKind kind, double relativeTemPct);

// The kind of a session column: the skinfolds are the columns in millimetres.
SiteKind siteKindOfColumn(QStringView column);

// The measurement error a change is judged against. A measurer's own relative TEMs where their
// repeats give them; otherwise the ISAK level-1 targets (7.5 % skinfolds, 1.5 % other sites) as a
// stated conservative bound, the largest error an accredited anthropometrist may have. Body mass
// from the measurer's weight repeats, else 0.1 kg, the resolution of a clinical scale.
struct ErrorModel
{
    double skinfoldRelativePct = 7.5;
    double otherRelativePct = 1.5;
    double bodyMassTemKg = 0.1;
    bool skinfoldsFromRepeats = false;
    bool othersFromRepeats = false;
};
ErrorModel errorModel(const std::optional<TemSummary> &measurer);

// The absolute TEM of one value of a session column under the model: body mass its own, every
// other site its kind's relative TEM of the value.
double siteTechnicalError(const ErrorModel &model, QStringView column, double value);

} // namespace menvo::anthropometry
