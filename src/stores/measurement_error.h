#pragma once

// How much of a change between two sessions is measurement error: each anthropometrist's running
// technical error of measurement (TEM) from the repeated readings of their sessions, and the
// smallest real difference of what the metric cards show.

#include "anthropometry/measurement_quality.h"
#include "anthropometry/types.h"
#include "db/records.h"

#include <QList>
#include <QString>
#include <optional>

namespace menvo::db {
class Connection;
}

namespace menvo::stores {

// The repeated readings of one site in one session, with who took them.
struct ReadingRow
{
    QString sessionId;
    QString anthropometrist; // the session's typed anthropometrist name, trimmed; empty: its author
    QString site; // the session column
    QList<double> readings;
};

// The live sessions' readings of sites read more than once, of the sessions `measuredBy` recorded.
QList<ReadingRow> readMeasurerReadings(db::Connection &c, const QString &measuredBy);

// An anthropometrist's running intra-observer TEM over their sessions with repeats.
struct MeasurerTem
{
    QString anthropometrist; // as typed on the sessions; empty: the nutritionist who recorded them
    int sessions = 0;
    anthropometry::TemSummary summary;
};
// One entry per anthropometrist (names compared without case), the nutritionist's own first, then
// by name.
QList<MeasurerTem> measurerTems(const QList<ReadingRow> &rows);
// The entry of the anthropometrist who took a session; nothing when they have no repeats.
std::optional<anthropometry::TemSummary> temOfMeasurer(const QList<MeasurerTem> &tems,
                                                       const std::optional<QString> &anthropometrist);

// The smallest real difference (1.96 × √2 × TEM) of each card metric at this session, the TEM of a
// derived value propagated through the session's own formula from each site's TEM under the
// model. Empty where the session lacks what the metric needs.
struct ChangeBands
{
    std::optional<double> weightKg, bodyFatPct, leanMassKg, musclePct, sumSkinfolds;
    bool operator==(const ChangeBands &) const = default;
};
ChangeBands changeBands(const db::Anthropometry &session, const anthropometry::ErrorModel &model);

// The analysis input of a stored session: nothing without its sex, age, weight and height.
std::optional<anthropometry::MeasurementInput> sessionInput(const db::Anthropometry &session);

} // namespace menvo::stores
