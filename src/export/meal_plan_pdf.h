#pragma once

// The meal plan as a PDF: the plan model the builder hands over, the document model it becomes
// (title, subtitle, meta lines, sections of headings and tables), the drawing of that document
// on A4 pages, and the file's name.

#include "export/files.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace menvo::exports {

struct PlanItemModel
{
    QString foodName;
    double quantity = 0;
    std::optional<QString> servingUnit;
    double calories = 0, protein = 0, carbs = 0, fat = 0;
};

struct PlanMealModel
{
    QString mealType;
    QString name; // the localized label
    QList<PlanItemModel> items;
};

struct PlanDayModel
{
    QString dayName;
    QList<PlanMealModel> meals;
};

struct MealPlanModel
{
    QString name;
    std::optional<double> targetCalories, targetProtein, targetCarbs, targetFat;
    QList<PlanDayModel> days;
};

struct PlanExportContent
{
    std::optional<QString> patientName;
    QStringList columns; // six headings
    std::optional<QString> targetsLine;
    std::function<QString(const QString &)> localizeDay; // identity when empty
};

struct DocumentTable
{
    QStringList columns;
    QList<QStringList> rows;
};

struct DocumentSection
{
    std::optional<QString> heading, subheading, paragraph;
    std::optional<DocumentTable> table;
};

struct Document
{
    QString title;
    std::optional<QString> subtitle;
    QStringList meta;
    QList<DocumentSection> sections;
};

// A number in its shortest decimal form ("150.5", "2000", "0.3").
QString shortestNumber(double value);

// One section per meal: the day's heading above its first meal only (a day without meals leaves
// no trace), the meal's label, and a table of its items.
Document planDocument(const MealPlanModel &plan, const PlanExportContent &content);

// "<slug>-<yyyy-mm-dd>.pdf": the name trimmed, lower-cased, runs of anything but a-z and 0-9 made
// "-", the ends trimmed of "-"; "meal-plan" when nothing is left. `utcDate` is today in UTC.
QString planFileName(const QString &planName, const QDate &utcDate);

// The document drawn on A4 pages (40 pt side margins, Inter embedded): tables wrap their cells,
// continue across pages with their heading row repeated, and a row taller than a page is cut at
// the page's end rather than drawn past it. Throws ExportError when the PDF cannot be made.
QByteArray renderDocumentPdf(const Document &document);

} // namespace menvo::exports
