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

// The pull of every sync cycle: reads the signed-in nutritionist's scope from the backend and
// merges it into the local mirror, then removes the local rows the server no longer has.
//
// Full or incremental. The server's change feed stamps every row with the transaction that last
// wrote it and logs deletions (see backend/sql/0096_change_feed.sql). A pull first asks for the
// feed's watermark, the oldest transaction still running on the server; once every read of the
// cycle reached its end and merged, that watermark is stored for the account. The next pull reads
// only rows stamped at or above it, and the logged deletions at or above it. It cannot skip a row:
// whatever the reads after the watermark did not see was written by a transaction that had not
// ended when the watermark was taken, whose stamp is therefore at or above it. Rows may arrive
// twice; a merge of an unchanged row writes nothing.
// A full, reconciling pull (reads of everything, with prunes proven by complete reads) runs on an
// account's first pull, when the feed's version changes, once a day, on request, and on every
// pull against a server without the feed. The patient links are read whole every time:
// they define the scope, and a patient whose link changed since the watermark is read whole too.
//
// The full pull, in order: the own profile; the patient links (pages of 1000 by id); the patients'
// profiles (100 ids a request); the plan trees (pages of 200 plans with their days, meals and
// items); the measurements, food logs and water logs of each chunk of 100 patients (pages of
// 1000); at most 500 foods (public or the user's own; never pruned). A patient no link names any
// more leaves the mirror. The incremental pull reads the same scopes with the change filter, the
// logged deletions right after the links, and only the user's own changed foods. Scopes are read
// to their end, however many pages; each page must move the key on. A failed step is logged and
// the next one runs. Each page is merged in one transaction (see db::PullStore for the merge
// rules); rows with local work are never overwritten or pruned.

// The backend table a pulled scope reads from.
QString pullTableName(db::PullTable table);
// Local rows as the prune planners see them.
QList<LocalRowRef> refsOf(const QList<db::LocalRowState> &rows);

enum class PullMode
{
    Auto, // incremental when the feed allows it
    Full, // everything, reconciled
};

// What one pull did: how, and what it cost.
struct PullReport
{
    bool full = true;
    bool feed = false; // the server has the change feed
    bool watermarkSaved = false;
    int requests = 0;
    qint64 bytes = 0;
    qint64 rows = 0;
};

class Pull
{
public:
    // A full pull runs at least this often.
    static constexpr qint64 kFullPullEveryMs = 24LL * 60 * 60 * 1000;

    Pull(backend::SupabaseClient &client, db::LocalDatabase &local, host::Clock &clock);

    // `fenced` answering true means the user signed out or a newer cycle started: no database
    // write is dispatched after that (it is asked right before each one) and the pull ends.
    QCoro::Task<void> run(QString userId, std::function<bool()> fenced, PullMode mode = PullMode::Auto);
    const PullReport &lastReport() const { return report_; }

private:
    struct Cycle;
    using CyclePtr = std::shared_ptr<Cycle>;

    QCoro::Task<void> runSteps(CyclePtr cycle);
    QCoro::Task<void> pullOwnProfile(CyclePtr cycle);
    QCoro::Task<void> pullLinks(CyclePtr cycle);
    QCoro::Task<void> pullPatientProfiles(CyclePtr cycle);
    QCoro::Task<void> pullPlans(CyclePtr cycle);
    QCoro::Task<void> pullPatientRows(CyclePtr cycle, db::PullTable table);
    // One chunk of patients: whole (and pruned) or, with `since`, only what changed.
    QCoro::Task<void> pullPatientChunk(CyclePtr cycle, db::PullTable table, QStringList ids,
                                       std::optional<QString> since, QString chunkName);
    QCoro::Task<void> pullFoods(CyclePtr cycle);
    QCoro::Task<void> pullDeletions(CyclePtr cycle);
    // The feed's version and watermark; nothing when the server has no feed or did not answer.
    QCoro::Task<std::optional<db::FeedState>> readFeed(CyclePtr cycle);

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
    QCoro::Task<QByteArray> fetch(CyclePtr cycle, backend::QueryBuilder query);

    backend::SupabaseClient &client_;
    host::Clock &clock_;
    db::PullStore store_;
    PullReport report_;
    bool saidNoFeed_ = false;
    bool readingsMissingTold_ = false; // the server without a readings table, said once
};

} // namespace menvo::sync
