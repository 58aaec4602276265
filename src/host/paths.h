#pragma once

#include <QString>
#include <QUrl>

// The addresses of the signed-in screens. Every place that names a screen (the route table, the
// sidebar, the palette, the tray, the notifications, a screen opening another) builds the address
// here, so a path is spelled once.
namespace menvo::paths {

// The query item of a new plan naming the patient it is for.
inline QString clientQuery()
{
    return QStringLiteral("client");
}

// The signed-out screens.
inline QString login()
{
    return QStringLiteral("/login");
}
inline QString signUp()
{
    return QStringLiteral("/register");
}

// The fixed addresses, and the patterns of the route table (":name" segments are parameters).
inline QString dashboard()
{
    return QStringLiteral("/");
}
inline QString patients()
{
    return QStringLiteral("/patients");
}
inline QString patientPattern()
{
    return QStringLiteral("/patients/:patientId");
}
inline QString patientAnthropometryPattern()
{
    return QStringLiteral("/patients/:patientId/anthropometry");
}
inline QString mealPlans()
{
    return QStringLiteral("/meal-plans");
}
inline QString mealPlanPattern()
{
    return QStringLiteral("/meal-plans/:planId");
}
inline QString foods()
{
    return QStringLiteral("/foods");
}
inline QString settings()
{
    return QStringLiteral("/settings");
}

// An id is one path segment: anything that is not a plain character is percent-encoded, so a
// slash or a "?" in it can never reach another route.
inline QString segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

inline QString patient(const QString &patientId)
{
    return patients() + QLatin1Char('/') + segment(patientId);
}
inline QString patientAnthropometry(const QString &patientId)
{
    return patient(patientId) + QStringLiteral("/anthropometry");
}
inline QString mealPlan(const QString &planId)
{
    return mealPlans() + QLatin1Char('/') + segment(planId);
}
// A new plan, for a patient when one is given ("?client=<id>").
inline QString newMealPlanPattern()
{
    return QStringLiteral("/meal-plans/new");
}
inline QString newMealPlan(const QString &clientId = {})
{
    if (clientId.isEmpty())
        return newMealPlanPattern();
    return newMealPlanPattern() + QLatin1Char('?') + clientQuery() + QLatin1Char('=') + segment(clientId);
}

} // namespace menvo::paths
