/*
 * Supplies the patients table's data model and the painter for its name cell. setRows() replaces
 * every row at once, together with the date used as today. data() answers per column and role: the
 * display text, a sort value in the proxy's sort role, and extra roles for the e-mail, avatar
 * letter, triage badge, client id and tone. The three body-composition columns share trendData(),
 * which maps a column to its metric and formatting and turns the goal view into a tone, a colour
 * or spoken words. layoutNameAndBadge() splits one line between the name and the badge, and
 * PatientNameDelegate paints the cell from those roles.
 */
#include "ui/screens/patients_table.h"

#include "i18n/metric_format.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace menvo::ui {

namespace {

// The largest integer a double holds exactly: the order value of "never logged".
constexpr qint64 kMaxSafeInteger = 9007199254740991LL;

// How one trend column is read and printed: its metric for the goal view, its number format and
// the unit appended to it.
struct TrendColumn
{
    stores::Metric metric;
    i18n::MetricKind kind;
    const char *suffix;
};

// BodyFat and Muscle are matched explicitly, and every other column falls to the skinfold sum in
// millimetres, so this is meant only for the three trend columns.
TrendColumn trendColumn(int column)
{
    switch (column) {
    case PatientsTableModel::BodyFat:
        return { stores::Metric::BodyFat, i18n::MetricKind::Percent, "%" };
    case PatientsTableModel::Muscle:
        return { stores::Metric::Muscle, i18n::MetricKind::Percent, "%" };
    default:
        return { stores::Metric::SumSkinfolds, i18n::MetricKind::SkinfoldSum, " mm" };
    }
}

// Returns null when the patient has no trends. Otherwise it returns a pointer into the row's own
// trends, using the same default as trendColumn() for every other column.
const stores::PatientTrend *trendOf(const stores::PatientRow &patient, int column)
{
    if (!patient.trends)
        return nullptr;
    switch (column) {
    case PatientsTableModel::BodyFat:
        return &patient.trends->bodyFat;
    case PatientsTableModel::Muscle:
        return &patient.trends->muscle;
    default:
        return &patient.trends->sumSkinfolds;
    }
}

} // namespace

PatientsTableModel::PatientsTableModel(QObject *parent) : QAbstractTableModel(parent) { }

void PatientsTableModel::setRows(QList<Row> rows, const QDate &today)
{
    // A full reset rather than row inserts, because both the list and its order are replaced.
    // today_ changes under the same reset, so the LastLog texts match the new rows.
    beginResetModel();
    rows_ = std::move(rows);
    today_ = today;
    endResetModel();
}

int PatientsTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int PatientsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// What a trend cell says about the goal: its badge tone, its colour and the words read out.
QVariant goalData(stores::GoalDirection view, int role)
{
    // The tone role answers the direction's name string, so the badge can be styled from it.
    if (role == PatientsTableModel::ToneRole)
        return stores::goalDirectionName(view);
    if (role == Qt::ForegroundRole) {
        const ThemeTokens &tokens = ThemeController::tokens();
        switch (view) {
        case stores::GoalDirection::Toward:
            return tokens.success;
        case stores::GoalDirection::Away:
            return tokens.warning;
        case stores::GoalDirection::Neutral:
            return tokens.mutedText;
        }
        // Reached only by a direction outside the three listed, which then gets no colour.
        return {};
    }
    // The tooltip and accessible description get words only for toward and away, and a neutral
    // view says nothing.
    if (view == stores::GoalDirection::Toward)
        return i18n::tr(QStringLiteral("goal.towardGoal"));
    if (view == stores::GoalDirection::Away)
        return i18n::tr(QStringLiteral("goal.awayFromGoal"));
    return {};
}

} // namespace

QVariant PatientsTableModel::trendData(const Row &row, int column, int role) const
{
    const stores::PatientTrend *trend = trendOf(row.patient, column);
    const TrendColumn spec = trendColumn(column);
    // The sort value is the raw metric value. A missing trend or value answers an invalid
    // QVariant.
    if (role == TableSortProxy::kSortRole)
        return trend && trend->value ? QVariant(*trend->value) : QVariant();
    if (role == ToneRole || role == Qt::ForegroundRole || role == Qt::ToolTipRole
        || role == Qt::AccessibleDescriptionRole) {
        // With nothing to say, the tone role answers an empty string and the other roles answer an
        // invalid value.
        const QVariant none = role == ToneRole ? QVariant(QString()) : QVariant();
        if (!trend)
            return none;
        // goalTrendView() can answer nothing, e.g. without a usable goal, and then the cell has no
        // tone or colour.
        const std::optional<stores::GoalDirection> view =
            stores::goalTrendView(row.patient.goal, spec.metric, trend->delta, trend->verdict);
        return view ? goalData(*view, role) : none;
    }
    if (role != Qt::DisplayRole)
        return {};
    // A hyphen here, while missing activity uses an em dash.
    if (!trend || !trend->value)
        return QStringLiteral("-");
    const QString language = i18n::Translator::instance().language();
    // E.g. body fat 23.4 prints as the formatted number plus "%", and skinfolds get " mm".
    QString text = i18n::formatMetric(trend->value, spec.kind, language) + QString::fromUtf8(spec.suffix);
    // An arrow and a word are added only when there is a delta, and a Stable verdict overrides the
    // sign. E.g. +0.2 judged Stable gives "→ stable", 0 not stable gives "→ flat", and -1.1 gives
    // "↓ down".
    if (trend->delta) {
        const bool stable = trend->verdict == stores::Verdict::Stable;
        QString arrow = QStringLiteral("→");
        QString word = i18n::tr(QStringLiteral("trend.flat"));
        if (stable)
            word = i18n::tr(QStringLiteral("trend.stable"));
        else if (*trend->delta > 0) {
            arrow = QStringLiteral("↑");
            word = i18n::tr(QStringLiteral("trend.up"));
        } else if (*trend->delta < 0) {
            arrow = QStringLiteral("↓");
            word = i18n::tr(QStringLiteral("trend.down"));
        }
        text += QStringLiteral(" %1 %2").arg(arrow, word);
    }
    return text;
}

QVariant PatientsTableModel::data(const QModelIndex &index, int role) const
{
    // The row check also covers an index that no longer fits after a reset.
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    const stores::PatientRow &patient = row.patient;
    // The client id is answered for every column, before the column switch.
    if (role == ClientIdRole)
        return patient.clientId;
    switch (index.column()) {
    case Name: {
        const QString email = patient.profile ? patient.profile->email.value_or(QString()) : QString();
        switch (role) {
        case Qt::DisplayRole:
            return stores::displayName(patient);
        case Qt::AccessibleTextRole: {
            // The accessible text appends the triage badge after a comma, so it is read out with
            // the name.
            const auto badge = stores::triageBadge(row.reasons);
            return badge ? stores::displayName(patient) + QStringLiteral(", ") + *badge
                         : stores::displayName(patient);
        }
        case TableSortProxy::kSortRole:
            // Sorted case-insensitively, by the name or else the e-mail.
            return stores::nameOrEmail(patient).toLower();
        case EmailRole:
            return email;
        case AvatarRole:
            return stores::avatarLetter(patient);
        case BadgeRole:
            return stores::triageBadge(row.reasons).value_or(QString());
        default:
            return {};
        }
    }
    case Goal:
        if (role == Qt::DisplayRole)
            return stores::goalLabel(patient.goal);
        if (role == TableSortProxy::kSortRole) {
            const auto value = stores::goalSortValue(patient.goal);
            return value ? QVariant(*value) : QVariant();
        }
        return {};
    case LastLog: {
        // Without a snapshot the cell shows an em dash, with no log date it shows "never", and
        // otherwise it shows the relative days since the last log.
        const auto &snapshot = row.snapshot;
        if (role == Qt::DisplayRole) {
            if (!snapshot)
                return QStringLiteral("—");
            if (!snapshot->lastLogDate)
                return i18n::tr(QStringLiteral("patientsTable.never"));
            return i18n::formatRelativeDays(double(stores::daysFrom(*snapshot->lastLogDate, today_)),
                                            i18n::Translator::instance().language());
        }
        if (role == TableSortProxy::kSortRole) {
            if (!snapshot)
                return {};
            // "Never" sorts beyond any real day count: 3 days gives 3, never gives
            // kMaxSafeInteger, so an ascending sort puts it after every logged patient.
            if (!snapshot->lastLogDate)
                return kMaxSafeInteger;
            return stores::daysFrom(*snapshot->lastLogDate, today_);
        }
        return {};
    }
    case Adherence: {
        const auto &snapshot = row.snapshot;
        // E.g. 5 of 7 days gives 5 / 7 * 100 = 71.43, rounded to "71%". The sort value uses the
        // plain day count instead.
        if (role == Qt::DisplayRole)
            return snapshot ? QStringLiteral("%1%").arg(std::lround(snapshot->daysLogged7 / 7.0 * 100.0))
                            : QStringLiteral("—");
        if (role == Qt::ToolTipRole && snapshot)
            return i18n::tr(QStringLiteral("patientsTable.daysOfSeven"),
                            { { QStringLiteral("count"), snapshot->daysLogged7 } });
        if (role == TableSortProxy::kSortRole)
            return snapshot ? QVariant(snapshot->daysLogged7) : QVariant();
        return {};
    }
    case BodyFat:
    case Muscle:
    case Skinfolds:
        return trendData(row, index.column(), role);
    case Status: {
        // The status sorts by its translated text, so its order follows the language. Active maps
        // to success, pending to warning, and anything else to neutral.
        const QString text = i18n::tr(stores::statusKey(patient.status));
        if (role == Qt::DisplayRole || role == TableSortProxy::kSortRole)
            return text;
        const QString tone = patient.status == QLatin1String("active") ? QStringLiteral("success")
            : patient.status == QLatin1String("pending")               ? QStringLiteral("warning")
                                                                       : QStringLiteral("neutral");
        if (role == ToneRole)
            return tone;
        if (role == Qt::ForegroundRole) {
            const ThemeTokens &tokens = ThemeController::tokens();
            return tone == QLatin1String("success") ? tokens.success
                : tone == QLatin1String("warning")  ? tokens.warning
                                                    : tokens.mutedText;
        }
        return {};
    }
    default:
        return {};
    }
}

// E.g. with 200 px available, a 40 px minimum name and a badge 60 + 14 wide: the badge room is 200
// - 40 - 8 = 152, so the whole badge fits, and the name is elided to 200 - 8 - 74 = 118 px.
NameBadgeLine layoutNameAndBadge(const QString &name, const QString &badge, const QFontMetrics &nameMetrics,
                                 const QFontMetrics &badgeMetrics, int available)
{
    constexpr int kGap = 8;
    constexpr int kBadgePadding = 14;
    NameBadgeLine line;
    if (badge.isEmpty()) {
        line.name = nameMetrics.elidedText(name, Qt::ElideRight, available);
        return line;
    }
    // The name keeps at least a few letters and the ellipsis.
    const int nameMinimum = std::min(nameMetrics.horizontalAdvance(name),
                                     nameMetrics.horizontalAdvance(name.left(4) + QChar(0x2026)));
    const int badgeRoom = std::max(0, available - nameMinimum - kGap);
    line.badge = badgeMetrics.horizontalAdvance(badge) + kBadgePadding <= badgeRoom
        ? badge
        : badgeMetrics.elidedText(badge, Qt::ElideRight, std::max(0, badgeRoom - kBadgePadding));
    // When elision leaves no badge text, the name gets the whole line as if there were no badge.
    if (line.badge.isEmpty()) {
        line.name = nameMetrics.elidedText(name, Qt::ElideRight, available);
        return line;
    }
    line.badgeWidth = badgeMetrics.horizontalAdvance(line.badge) + kBadgePadding;
    line.name = nameMetrics.elidedText(name, Qt::ElideRight, available - kGap - line.badgeWidth);
    return line;
}

void PatientNameDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // The cell background is painted first, and the content is drawn on top of it.
    paintCellBackground(painter, option, index);

    const ThemeTokens &tokens = ThemeController::tokens();
    // save() and restore() enclose every pen, brush, font and hint change made below.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The content is inset 8 px on each side and 4 px top and bottom, and the 28 px avatar circle
    // is centred vertically in it.
    const QRect r = option.rect.adjusted(8, 4, -8, -4);
    const int size = 28;
    const QRect avatar(r.left(), r.center().y() - size / 2, size, size);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tokens.neutralSoft);
    painter->drawEllipse(avatar);
    painter->setPen(tokens.text);
    QFont bold = option.font;
    bold.setWeight(QFont::DemiBold);
    painter->setFont(bold);
    painter->drawText(avatar, Qt::AlignCenter, index.data(PatientsTableModel::AvatarRole).toString());

    const int textLeft = avatar.right() + 10;
    const QString email = index.data(PatientsTableModel::EmailRole).toString();
    const QFontMetrics boldMetrics(bold);
    const int lineHeight = boldMetrics.height();
    // With an e-mail, the name line ends at the centre and the e-mail sits just below it. Without
    // one, the name is centred.
    const int top = email.isEmpty() ? r.center().y() - lineHeight / 2 : r.center().y() - lineHeight;
    // The name first; the badge takes what is left of the line (or nothing when there is none).
    const QString badge = index.data(PatientsTableModel::BadgeRole).toString();
    QFont small = option.font;
    small.setPixelSize(11);
    small.setWeight(QFont::DemiBold);
    const QFontMetrics smallMetrics(small);
    // Clamped at zero so a very narrow cell asks for no negative width.
    const int available = std::max(0, r.right() - textLeft);
    const NameBadgeLine line = layoutNameAndBadge(index.data(Qt::DisplayRole).toString(), badge, boldMetrics,
                                                  smallMetrics, available);
    const QRect nameRect(textLeft, top, boldMetrics.horizontalAdvance(line.name), lineHeight);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, line.name);

    if (!line.badge.isEmpty()) {
        // The badge starts 8 px after the name's drawn width, matching the gap that the layout
        // reserved.
        const QRect badgeRect(nameRect.right() + 8, nameRect.top() + 1, line.badgeWidth, lineHeight - 2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tokens.warningSoft);
        painter->drawRoundedRect(badgeRect, badgeRect.height() / 2.0, badgeRect.height() / 2.0);
        painter->setPen(tokens.warning);
        painter->setFont(small);
        painter->drawText(badgeRect, Qt::AlignCenter, line.badge);
    }
    if (!email.isEmpty()) {
        painter->setFont(option.font);
        painter->setPen(tokens.mutedText);
        const QFontMetrics metrics(option.font);
        // The e-mail gets the full text width and is elided to it independently of the badge.
        painter->drawText(QRect(textLeft, top + lineHeight, r.right() - textLeft, metrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(email, Qt::ElideRight, r.right() - textLeft));
    }
    painter->restore();
}

QSize PatientNameDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics metrics(option.font);
    // Width = avatar 28 + gap 10 + name + 140 for the badge, at least 280. E.g. a 100 px name
    // gives 278, which becomes 280. The height is two text lines plus 12, at least 48.
    const int width = 28 + 10 + metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 140;
    return { std::max(width, 280), std::max(48, metrics.height() * 2 + 12) };
}

} // namespace menvo::ui
