#pragma once

#include "backend/query_builder.h"
#include "db/pull_store.h"
#include "host/clock.h"
#include "sync/pull_helpers.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace menvo::backend {
class SupabaseClient;
}
namespace menvo::db {
class LocalDatabase;
}
namespace menvo::sync {

// Some of the server's rows could not be read in a pull (the rest was merged): the cycle failed.
class PullReadError : public std::runtime_error
{
public:
    explicit PullReadError(const QStringList &tables);
};

// The pull of every sync cycle: reads the signed-in nutritionist's scope from the backend in
// full and merges it into the local mirror, then removes the local rows a complete read proves
// deleted. In order: the own profile; the patient links (pages of 1000 by id); the patients'
// profiles (100 ids a request); the plan trees (pages of 200 plans with their days, meals and
// items); the measurements, food logs and water logs of each chunk of 100 patients (pages of
// 1000); at most 500 foods (public or the user's own; never pruned). A failed step is logged and
// the next one runs. Each page is merged in one transaction (see db::PullStore for the merge
// rules); rows with local work are never overwritten or pruned.
// The backend table a pulled scope reads from.
QString pullTableName(db::PullTable table);
// Local rows as the prune planners see them.
QList<LocalRowRef> refsOf(const QList<db::LocalRowState> &rows);

class Pull
{
public:
    Pull(backend::SupabaseClient &client, db::LocalDatabase &local, host::Clock &clock);

    // `fenced` answering true means the user signed out: no database write is dispatched after
    // that (it is asked right before each one) and the pull ends.
    QCoro::Task<void> run(QString userId, std::function<bool()> fenced);

private:
    struct Cycle;
    using CyclePtr = std::shared_ptr<Cycle>;

    QCoro::Task<void> pullOwnProfile(CyclePtr cycle);
    QCoro::Task<void> pullLinks(CyclePtr cycle);
    QCoro::Task<void> pullPatientProfiles(CyclePtr cycle);
    QCoro::Task<void> pullPlans(CyclePtr cycle);
    QCoro::Task<void> pullPatientRows(CyclePtr cycle, db::PullTable table);
    QCoro::Task<void> pullFoods(CyclePtr cycle);

    // Keyset paging over `base`, each page merged as it arrives.
    QCoro::Task<PagedReadResult> readAll(CyclePtr cycle, backend::QueryBuilder base, db::PullTable table);
    QCoro::Task<Page> readPage(CyclePtr cycle, backend::QueryBuilder base, db::PullTable table,
                               std::optional<QString> afterId, int limit);
    QCoro::Task<Page> readPlanPage(CyclePtr cycle, backend::QueryBuilder base, std::optional<QString> afterId,
                                   int limit);
    // One unpaged read merged in one transaction; failures are logged with `readFailure`.
    QCoro::Task<bool> readOnce(CyclePtr cycle, backend::QueryBuilder query, db::PullTable table,
                               QString readFailure);
    // The answer's body; a 4xx/5xx answer throws its BackendError.
    QCoro::Task<QByteArray> fetch(backend::QueryBuilder query);

    backend::SupabaseClient &client_;
    db::PullStore store_;
};

} // namespace menvo::sync
