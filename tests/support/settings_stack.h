#pragma once

#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/account_store.h"
#include "stores/auth_store.h"
#include "stores/profile_language.h"
#include "stores/settings_store.h"
#include "stores/sync_store.h"
#include "support/fake_connectivity.h"
#include "support/idle_sync_service.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/settings_stand_ins.h"
#include "support/temp_database.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

namespace menvo::test {

// The stores the settings screen takes, on one device: over one backend client and one temporary
// database, with a sync engine that does nothing and a desktop that cannot tell its colour scheme.
struct SettingsStack
{
    SettingsStack(backend::SupabaseClient &client, TempDatabase &db)
        : auth(stores::AuthStore::Services { client, db.local(), sync, keyValues, db.clock, connectivity }),
          account(stores::AccountStore::Services { client, auth, sync, db.local(), db.clock }),
          language(client, db.local(), rowFailures),
          settings({ keyValues, i18n::Translator::instance(), noScheme, noApplier, language.services() }),
          syncStore({ db.local(), sync, connectivity, db.clock, rowFailures })
    { }

    // Signs in with a password, waits for the profile and starts the engine.
    void signIn(const QString &email, const QString &password)
    {
        runTask(auth.initialize());
        runTask(auth.signIn(email, password));
        if (!QTest::qWaitFor([this] { return auth.state().profile.has_value(); }, 10000))
            qFatal("never signed in");
        runTask(sync.initialize());
    }

    IdleSyncService sync;
    sync::RowFailureList rowFailures;
    MemoryKeyValueStore keyValues;
    FakeConnectivity connectivity;
    NoColorScheme noScheme;
    NoThemeApplier noApplier;
    stores::AuthStore auth;
    stores::AccountStore account;
    stores::ProfileLanguage language;
    stores::SettingsStore settings;
    stores::SyncStore syncStore;
};

// A plain square picture as PNG bytes, for avatar tests.
inline QByteArray squarePng(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace menvo::test
