#pragma once

#include "host/version.h"

#include <QString>

namespace menvo::host {

// Fixed at build time; the bundle id doubles as the deep-link scheme and names the config folder.
struct Identity
{
    static inline const QString productName = QStringLiteral("Zorvane Menvo");
    static inline const QString version = QStringLiteral(MENVO_VERSION);
    static inline const QString bundleId = QStringLiteral("com.tarnwick.zorvane.menvo.desktop");
    static inline const QString description = QStringLiteral("Zorvane Menvo Desktop App for Nutritionists");
    static inline const QString mainWindowLabel = QStringLiteral("main");
    static inline const QString databaseUrl = QStringLiteral("sqlite:quillane.db");
};

} // namespace menvo::host
