#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace menvo::stores {

// The five kinds of patient notification the application shows; any other kind is ignored.
struct RenderedNotification
{
    QString title;
    QString body;
};

// The title and body of a notification in `language` ("en", "es", "it"): the data's text, number
// and boolean values fill the catalogue's placeholders (other values are dropped); a known meal
// type is replaced by its name in that language, lower-cased. Nothing for an unknown kind.
std::optional<RenderedNotification> renderNotification(const QString &kind, const QJsonObject &data,
                                                       const QString &language);
// The screen a notification opens: "/patients" for the patient kinds, "/" for the weekly report.
std::optional<QString> notificationRoute(const QString &kind);

} // namespace menvo::stores
