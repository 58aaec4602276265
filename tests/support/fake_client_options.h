#pragma once

#include "backend/supabase_client.h"

#include <QUrl>

namespace menvo::test {

// The backend address and key of the screen tests, whose requests a FakeNetwork answers.
inline backend::ClientOptions fakeClientOptions()
{
    backend::ClientOptions o;
    o.url = QUrl(QStringLiteral("http://backend.test"));
    o.anonKey = QStringLiteral("anon-key");
    return o;
}

} // namespace menvo::test
