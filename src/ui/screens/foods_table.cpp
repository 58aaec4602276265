/*
 * Presents a list of foods as a table model and paints its name column. The model holds the list,
 * which setFoods() replaces whole. It answers each column in several roles: display text formatted
 * for the translator's current language, a separate sort value under TableSortProxy::kSortRole,
 * accessible text, and extra roles. FoodNameDelegate reads those extra roles to draw the name with
 * its brand and base name, and BadgeDelegate reads them to tint the verified or custom badge.
 */
#include "ui/screens/foods_table.h"

#include "i18n/translator.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QLocale>
#include <QPainter>
#include <cmath>

namespace menvo::ui {

namespace {

QString language()
{
    return i18n::Translator::instance().language();
}

QVariant number(const std::optional<double> &value)
{
    // A missing value becomes an invalid QVariant for sorting while the display falls back to 0,
    // so the sort proxy can tell an unknown value from a real zero.
    return value ? QVariant(*value) : QVariant();
}

QString kindText(bool verified)
{
    return i18n::tr(verified ? QStringLiteral("food.verified") : QStringLiteral("food.custom"));
}

QFont smallFont(const QFont &base)
{
    QFont small = base;
    // Two pixels smaller than the base font, never under 10; a font sized in points reports
    // pixelSize() as -1 and gets 11. For example, 14px gives 12 and 11px gives 10.
    small.setPixelSize(std::max(10, base.pixelSize() > 0 ? base.pixelSize() - 2 : 11));
    return small;
}

} // namespace

FoodsTableModel::FoodsTableModel(QObject *parent) : QAbstractTableModel(parent) { }

void FoodsTableModel::setFoods(QList<stores::Food> foods)
{
    // A full reset on every call, so views drop their selection; this suits a list that is
    // replaced whole on each render.
    beginResetModel();
    foods_ = std::move(foods);
    endResetModel();
}

int FoodsTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : int(foods_.size());
}

int FoodsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString FoodsTableModel::formatNumber(double value)
{
    const QString code = language();
    // Spanish and Italian get their own locales and every other language code falls back to US
    // English, so one value reads 12,5 or 12.5.
    QLocale locale = code == QLatin1String("es") ? QLocale(QLocale::Spanish, QLocale::Spain)
        : code == QLatin1String("it")            ? QLocale(QLocale::Italian, QLocale::Italy)
                                                 : QLocale(QLocale::English, QLocale::UnitedStates);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Nutrient values are shown to a tenth at most; whole numbers without decimals.
    const double rounded = std::round(value * 10.0) / 10.0;
    // Rounding to a tenth turns small negatives such as -0.04 into -0.0, which would print with a
    // sign, so it is folded to 0. With shortest formatting 12.0 prints "12" and 12.34 prints
    // "12.3" ("12,3" in Spanish), and with no group separator 1234.5 stays "1234.5".
    return locale.toString(rounded == 0.0 ? 0.0 : rounded, 'f', QLocale::FloatingPointShortest);
}

QVariant FoodsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= foods_.size())
        return {};
    const stores::Food &food = foods_.at(index.row());
    const bool verified = stores::isCatalogueFood(food);
    // Protein, carbs and fat share one shape: the display is the number plus "g" (a missing value
    // shows "0g") and the sort value is the raw optional.
    const auto grams = [role](const std::optional<double> &value) -> QVariant {
        if (role == Qt::DisplayRole)
            return formatNumber(value.value_or(0)) + QStringLiteral("g");
        if (role == TableSortProxy::kSortRole)
            return number(value);
        return {};
    };
    switch (index.column()) {
    case Name: {
        // Display and sort both use the localized name, so sorting follows what is shown in the
        // current language.
        const QString name = stores::localizedFoodName(food, language());
        const QString base = food.name.value_or(QString());
        switch (role) {
        case Qt::DisplayRole:
        case TableSortProxy::kSortRole:
            return name;
        case Qt::AccessibleTextRole: {
            // Screen readers get in one string what the delegate draws: the name, then the trimmed
            // brand if it is not blank, then the base name if it differs.
            QStringList parts { name };
            if (food.brand && !food.brand->trimmed().isEmpty())
                parts << food.brand->trimmed();
            if (base != name)
                parts << base;
            return parts.join(QStringLiteral(", "));
        }
        case BrandRole:
            return food.brand.value_or(QString()).trimmed();
        case BaseNameRole:
            // Empty when the base name matches the localized one, which tells the delegate to draw
            // a single line.
            return base != name ? base : QString();
        default:
            return {};
        }
    }
    case Serving:
        if (role == Qt::DisplayRole)
            return formatNumber(food.servingSize.value_or(0))
                + food.servingUnit.value_or(QStringLiteral("g"));
        if (role == TableSortProxy::kSortRole)
            return number(food.servingSize);
        return {};
    case Calories:
        if (role == Qt::DisplayRole)
            return formatNumber(food.calories.value_or(0));
        if (role == TableSortProxy::kSortRole)
            return number(food.calories);
        return {};
    case Protein:
        return grams(food.protein);
    case Carbs:
        return grams(food.carbs);
    case Fat:
        return grams(food.fat);
    case Kind:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return kindText(verified);
        if (role == TableSortProxy::kSortRole)
            return verified ? 0 : 1;
        if (role == BadgeDelegate::kToneRole)
            return int(verified ? Badge::Variant::Success : Badge::Variant::Neutral);
        return {};
    default:
        return {};
    }
}

void FoodNameDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    paintCellBackground(painter, option, index);

    const ThemeTokens &tokens = ThemeController::tokens();
    painter->save();
    const QRect r = option.rect.adjusted(8, 4, -8, -4);
    const QString base = index.data(FoodsTableModel::BaseNameRole).toString();
    const QString brand = index.data(FoodsTableModel::BrandRole).toString();
    QFont bold = option.font;
    bold.setWeight(QFont::Medium);
    const QFontMetrics boldMetrics(bold);
    const QFont small = smallFont(option.font);
    const QFontMetrics smallMetrics(small);
    const int lineHeight = boldMetrics.height();
    // With a base name the two lines sit around the cell's middle, the name line ending at the
    // centre; without one the single line is centred.
    const int top = base.isEmpty() ? r.center().y() - lineHeight / 2 : r.center().y() - lineHeight;

    // The name takes what it needs (elided when the cell is narrow); the brand what is left.
    const QString fullName = index.data(Qt::DisplayRole).toString();
    // The name may take the whole width, so a long name can leave no room for the brand.
    const int available = std::max(0, r.width());
    const QString name = boldMetrics.elidedText(fullName, Qt::ElideRight, available);
    const int nameWidth = boldMetrics.horizontalAdvance(name);
    painter->setFont(bold);
    painter->setPen(tokens.text);
    painter->drawText(QRect(r.left(), top, nameWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    // The brand starts 8px after the name's drawn width; in a 200px rect with a 150px name it gets
    // the remaining 41px (right() is left + width - 1), and it is skipped when no room is left.
    const int brandLeft = r.left() + nameWidth + 8;
    if (!brand.isEmpty() && brandLeft < r.right()) {
        painter->setFont(small);
        painter->setPen(tokens.mutedText);
        painter->drawText(QRect(brandLeft, top, r.right() - brandLeft, lineHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(brand, Qt::ElideRight, r.right() - brandLeft));
    }
    // The base name goes on its own second line, in the small font, across the full width.
    if (!base.isEmpty()) {
        painter->setFont(small);
        painter->setPen(tokens.mutedText);
        painter->drawText(QRect(r.left(), top + lineHeight, r.width(), smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(base, Qt::ElideRight, r.width()));
    }
    painter->restore();
}

QSize FoodNameDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics metrics(option.font);
    const QFontMetrics small(smallFont(option.font));
    // The width covers the name, an 8px gap, the brand in the small font and 24px of margin; the
    // base name line is not measured, and the result is never under 240px.
    const int width = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 8
        + small.horizontalAdvance(index.data(FoodsTableModel::BrandRole).toString()) + 24;
    // The height fits a name line and a small line plus 12px, with 44 as the floor; for example,
    // line heights of 17 and 14 give 43, which is raised to 44.
    return { std::max(width, 240), std::max(44, metrics.height() + small.height() + 12) };
}

} // namespace menvo::ui
