#pragma once

#include "db/records.h"
#include "stores/latest_load.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::host {
class Clock;
}
namespace menvo::db {
class LocalDatabase;
}
namespace menvo::backend {
class AbortController;
class SupabaseClient;
} // namespace menvo::backend

namespace menvo::stores {

// A food as screens see it: the local row's record, or a backend row read into the same fields.
using Food = db::Foods;

// The local search, each remote search and the merged list each hold at most this many foods.
inline constexpr int kFoodSearchCap = 50;
// The library list never holds more; larger catalogues are reached through the search.
inline constexpr int kFoodLibraryLimit = 200;

// A unit offered for a custom food, with the catalogue key of its label.
struct FoodUnit
{
    QString value;
    QString labelKey;
};
// "g", "ml", "oz", "cup", "tbsp", "tsp", "piece", "slice", "portion", in that order.
const QList<FoodUnit> &foodUnits();

// The display name of a food in a language ("es-AR" counts as "es", an empty code as "en"): the
// trimmed translated name of that language, else the base name.
QString localizedFoodName(const Food &food, const QString &language);
// Whether the food belongs to the backend's catalogue ("Verified") rather than a user.
inline bool isCatalogueFood(const Food &food)
{
    return food.isPublic.value_or(false);
}

// A backend `foods` row (snake_case keys) in the record's fields; the sync columns stay empty.
Food foodFromJson(const QJsonObject &row);

// The values of a new custom food, as the form read them.
struct NewFood
{
    QString name;
    std::optional<QString> brand;
    double servingSize = 100;
    QString servingUnit = QStringLiteral("g");
    double calories = 0;
    double protein = 0;
    double carbs = 0;
    double fat = 0;
    std::optional<double> fiber;
    std::optional<double> sugar;
};

// The food catalogue: the library list, the search over the local mirror and the backend, and
// the user's custom foods.
//
// A search publishes the local matches at once, then the merge of the remote matches with them
// (one entry per id, the local copy winning). Every search draws a number from a generation
// counter; a newer search, cancelSearch and reset make older ones stale: a stale search writes
// nothing more, and its remote requests still in flight are aborted.
class FoodStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QList<Food> foods; // the library list, by name
        QList<Food> searchResults;
        bool isLoading = false;
        bool isSearching = false;
        std::optional<QString> error; // the user-facing text of the last failure
    };

    struct Services
    {
        db::LocalDatabase &local;
        backend::SupabaseClient &client;
        host::Clock &clock;
        std::function<QString()> language; // the interface language ("es", "pt-BR" …)
        std::function<std::optional<QString>()> profileId; // the signed-in user's profile, if any
    };

    explicit FoodStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }
    std::optional<QString> profileId() const { return s_.profileId(); }

    // At most 200 local foods by name. Failures set error and are thrown on.
    QCoro::Task<void> loadFoods();
    // `term` is trimmed and non-empty. Resolves when the search is done or has gone stale; a
    // failure (the local read, or every remote read when nothing matched locally) sets error and
    // is thrown on while the search is current.
    QCoro::Task<void> searchFoods(QString term);
    // Makes every search in flight stale and aborts its remote reads; isSearching becomes false,
    // the results stay.
    void cancelSearch();
    // Creates a custom food of the signed-in user, pending its push; answers the new id.
    QCoro::Task<QString> addFood(NewFood food);
    // The local food, else the backend's row; nothing (with error set) when neither answers.
    QCoro::Task<std::optional<Food>> loadFood(QString id);
    // Keeps a food picked from a remote search in the local mirror as a clean pulled row (never
    // pushed, replaced by later pulls) so a plan that uses it can name it offline. A food already
    // stored is left as it is. Failures are thrown.
    QCoro::Task<void> keepFood(Food food);

    // Sign-out: back to the initial state; work in flight no longer writes.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void setState(const std::function<void(State &)> &change);
    void failOperation(const std::exception_ptr &error);
    QCoro::Task<QList<Food>> readLocalMatches(QString pattern, QString nameColumn);
    void abortRemoteSearches();

    Services s_;
    State state_;
    quint64 generation_ = 0;
    LatestLoad loads_;
    std::shared_ptr<backend::AbortController> remoteAbort_; // the current search's remote reads
};

// The debounced search of the food library: a query change (re)starts a 300 ms timer whose end
// runs searchFoods with the trimmed query; a query that becomes blank, and the helper's end (the
// screen closing), cancel the search. While the query is blank the helper is inactive and shows
// nothing, whatever the store holds.
class FoodSearch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDelay { 300 };

    explicit FoodSearch(FoodStore &store, QObject *parent = nullptr);
    ~FoodSearch() override;

    void setQuery(const QString &query);
    QString term() const { return query_.trimmed(); }

    bool active() const { return !term().isEmpty(); }
    QList<Food> results() const;
    // The store's search is running, or the delay before the next one.
    bool isSearching() const;
    std::optional<QString> error() const;
    // The results reached the cap: there may be more matches than are listed.
    bool isCapped() const;

    // The debounce timer, for tests that fire it instead of waiting.
    QTimer &timer() { return timer_; }

Q_SIGNALS:
    void changed();

private:
    void run();

    FoodStore &store_;
    QString query_;
    QTimer timer_;
};

} // namespace menvo::stores
