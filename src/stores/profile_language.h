#pragma once

#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "stores/settings_store.h"
#include "sync/row_failures.h"

namespace menvo::stores {

// The profile half of the language setting over the real services: the session of the backend
// client, the local profiles row, the process's rejected-row list and the server's profiles row.
class ProfileLanguage final : public LanguageSession,
                              public LocalProfileLanguage,
                              public ProfileRowFailures,
                              public RemoteProfileLanguage
{
public:
    ProfileLanguage(backend::SupabaseClient &client, db::LocalDatabase &local,
                    sync::RowFailureList &rowFailures);

    QCoro::Task<std::optional<QString>> cachedUserId() override;
    QCoro::Task<void> writeLanguage(QString userId, QString code) override;
    QCoro::Task<bool> isPending(QString userId) override;
    void clearRowFailure(const QString &table, const QString &rowId) override;
    void recordRowFailure(const QString &table, const QString &rowId, const QString &message,
                          bool sticky) override;
    QCoro::Task<std::optional<QString>> fetchLanguage(QString userId) override;

    SettingsStore::LanguageServices services() { return { *this, *this, *this, *this }; }

private:
    backend::SupabaseClient &client_;
    db::LocalDatabase &local_;
    sync::RowFailureList &rowFailures_;
};

} // namespace menvo::stores
