#pragma once

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/clock.h"
#include "support/run_task.h"
#include "support/test_backend.h"

#include <QJsonObject>
#include <QUuid>
#include <stdexcept>

namespace menvo::test {

// An account signed up on the test backend through its API, with a fresh address and password.
struct TestAccount
{
    QString id;
    QString email;
    QString password;
};

// Signs up through a real client whose session storage is in memory, so nothing persists past the
// call; role and full name go along as user metadata. The address is addressPrefix plus 12 hex
// digits of a random UUID, and the password is a second UUID's 32 hex digits. Throws when sign-up
// returns no session, since the account id is read from that session's user.
inline TestAccount signUpAccount(const TestBackend &backend, const QString &role, const QString &fullName,
                                 const QString &addressPrefix = QStringLiteral("account"))
{
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(backend.clientOptions(), storage, host::SystemClock::instance());
    TestAccount account { QString(),
                          QStringLiteral("%1-%2@example.test")
                              .arg(addressPrefix, QUuid::createUuid().toString(QUuid::Id128).left(12)),
                          QUuid::createUuid().toString(QUuid::Id128) };
    const std::optional<backend::Session> session = runTask(client.auth().signUp(
        account.email, account.password,
        QJsonObject { { QStringLiteral("role"), role }, { QStringLiteral("full_name"), fullName } }));
    if (!session)
        throw std::runtime_error("sign-up answered no session");
    account.id = session->user.id;
    return account;
}

} // namespace menvo::test
