#include "stores/food_store.h"

#include "backend/http.h"
#include "backend/query_builder.h"
#include "backend/supabase_client.h"
#include "db/database.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "stores/user_errors.h"

#include <QCollator>
#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace menvo::stores {

namespace {

const QString kFoodsTable = QStringLiteral("foods");

// "es-AR" → "es"; no language counts as English.
QString baseLanguage(const QString &language)
{
    const QString base = language.section(QLatin1Char('-'), 0, 0).trimmed().toLower();
    return base.isEmpty() ? QStringLiteral("en") : base;
}

// The local column of translated names that the search looks at besides name and brand.
QString localNameColumn(const QString &language)
{
    if (language == QLatin1String("es"))
        return QStringLiteral("name_es");
    if (language == QLatin1String("it"))
        return QStringLiteral("name_it");
    return QStringLiteral("name_en");
}

// The backend columns searched in a language: the translated name alone for es and it, the
// English and the base name for every other language.
QStringList remoteNameColumns(const QString &language)
{
    if (language == QLatin1String("es"))
        return { QStringLiteral("name_es") };
    if (language == QLatin1String("it"))
        return { QStringLiteral("name_it") };
    return { QStringLiteral("name_en"), QStringLiteral("name") };
}

// Local foods by name, at most `limit`, optionally filtered.
QList<Food> selectFoods(db::Connection &c, const QString &where, QVariantList params, int limit)
{
    params << limit;
    return db::records::select<Food>(c, where, params, QStringLiteral("\"name\" ASC LIMIT ?"));
}

struct RemoteOutcome
{
    QList<Food> rows;
    std::exception_ptr error;
};

// One remote read; its failure is kept for the caller to weigh against the other reads.
QCoro::Task<RemoteOutcome> readRemote(backend::QueryBuilder query)
{
    RemoteOutcome outcome;
    try {
        QCoro::Task<QJsonArray> reading = query.rows();
        const QJsonArray rows = co_await std::move(reading);
        for (const QJsonValue &row : rows)
            outcome.rows << foodFromJson(row.toObject());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

QCoro::Task<void> ignoringFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The message reached the store's error; nobody else waits for this search.
    }
}

} // namespace

const QList<FoodUnit> &foodUnits()
{
    static const QList<FoodUnit> units = [] {
        QList<FoodUnit> out;
        for (const char *unit : { "g", "ml", "oz", "cup", "tbsp", "tsp", "piece", "slice", "portion" })
            out.append(
                { QString::fromLatin1(unit), QStringLiteral("food.units.") + QString::fromLatin1(unit) });
        return out;
    }();
    return units;
}

QString localizedFoodName(const Food &food, const QString &language)
{
    const QString base = baseLanguage(language);
    const std::optional<QString> &translated = base == QLatin1String("es") ? food.nameEs
        : base == QLatin1String("it")                                      ? food.nameIt
                                                                           : food.nameEn;
    const QString text = translated.value_or(QString()).trimmed();
    return text.isEmpty() ? food.name.value_or(QString()) : text;
}

Food foodFromJson(const QJsonObject &row)
{
    Food food;
    const db::TableDescriptor &d = Food::descriptor();
    std::size_t i = 0;
    food.forEachField([&](db::Kind kind, auto &field) {
        const db::ColumnInfo &column = d.columns[i++];
        // The sync bookkeeping is the local mirror's own; a backend row carries none.
        if (column.name == QLatin1String("synced_at") || column.name == QLatin1String("pending_sync"))
            return;
        db::fromSql(row.value(column.name).toVariant(), kind, field);
    });
    return food;
}

FoodStore::FoodStore(Services services, QObject *parent) : QObject(parent), s_(std::move(services)) { }

void FoodStore::setState(const std::function<void(State &)> &change)
{
    change(state_);
    Q_EMIT changed();
}

void FoodStore::failOperation(const std::exception_ptr &error)
{
    const QString message = userMessage(error);
    setState([&](State &s) {
        s.error = message;
        s.isLoading = false;
    });
}

QCoro::Task<void> FoodStore::loadFoods()
{
    const LatestLoad::Ticket serial = loads_.begin();
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
    QList<Food> foods;
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto read = [](db::Connection &c) { return selectFoods(c, {}, {}, kFoodLibraryLimit); };
        foods = co_await database->run(std::move(read));
    } catch (...) {
        if (loads_.isCurrent(serial))
            failOperation(std::current_exception());
        throw;
    }
    if (!loads_.isCurrent(serial))
        co_return;
    setState([&](State &s) {
        s.foods = std::move(foods);
        s.isLoading = false;
    });
}

QCoro::Task<QList<Food>> FoodStore::readLocalMatches(QString pattern, QString nameColumn)
{
    std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
    auto read = [pattern, nameColumn](db::Connection &c) {
        // The name column comes from a fixed list; the term is only ever a bound value.
        const QString where = QStringLiteral("\"name\" LIKE ? OR %1 LIKE ? OR \"brand\" LIKE ?")
                                  .arg(db::quoteIdentifier(nameColumn));
        return selectFoods(c, where, { pattern, pattern, pattern }, kFoodSearchCap);
    };
    co_return co_await database->run(std::move(read));
}

void FoodStore::abortRemoteSearches()
{
    // Only the reads sent with this search's controller are aborted; an aborted read fails, and
    // its stale search ignores it.
    if (const std::shared_ptr<backend::AbortController> controller = std::exchange(remoteAbort_, nullptr))
        controller->abort();
}

QCoro::Task<void> FoodStore::searchFoods(QString term)
{
    // The generation moves first: an aborted read that resumes its search at once finds it stale.
    const quint64 mine = ++generation_;
    abortRemoteSearches();
    const auto current = [this, mine] { return mine == generation_; };
    setState([](State &s) {
        s.isSearching = true;
        s.error.reset();
    });

    const QString language = baseLanguage(s_.language ? s_.language() : QString());
    const QString pattern = QLatin1Char('%') + term + QLatin1Char('%');
    try {
        QCoro::Task<QList<Food>> reading = readLocalMatches(pattern, localNameColumn(language));
        const QList<Food> local = co_await std::move(reading);
        if (!current())
            co_return;
        // Published at once; an empty answer also clears the previous term's matches, which
        // would otherwise stay listed under the new term until the backend answers.
        setState([&](State &s) { s.searchResults = local; });

        remoteAbort_ = std::make_shared<backend::AbortController>();
        std::vector<QCoro::Task<RemoteOutcome>> remote;
        for (const QString &column : remoteNameColumns(language)) {
            backend::QueryBuilder query = s_.client.from(kFoodsTable);
            // The term travels only as the value of this one filter; the builder percent-encodes
            // it, so "&", "," or ")" cannot start another parameter or filter.
            query.select().ilike(column, pattern).order(QStringLiteral("name")).limit(kFoodSearchCap);
            query.abortWith(remoteAbort_);
            remote.push_back(readRemote(std::move(query)));
        }
        QList<RemoteOutcome> outcomes;
        for (QCoro::Task<RemoteOutcome> &task : remote) {
            RemoteOutcome outcome = co_await std::move(task);
            outcomes << std::move(outcome);
        }
        if (!current())
            co_return;
        remoteAbort_.reset();

        const bool allFailed = std::all_of(outcomes.cbegin(), outcomes.cend(),
                                           [](const RemoteOutcome &o) { return bool(o.error); });
        if (allFailed) {
            if (local.isEmpty() && !outcomes.isEmpty())
                std::rethrow_exception(outcomes.first().error);
            setState([](State &s) { s.isSearching = false; });
            co_return;
        }

        // Remote rows first, in the order read; the local copy of a food then replaces its remote one.
        QHash<QString, Food> byId;
        QStringList order;
        const auto put = [&](const Food &food) {
            const QString id = food.id.value_or(QString());
            if (!byId.contains(id))
                order << id;
            byId.insert(id, food);
        };
        for (const RemoteOutcome &outcome : std::as_const(outcomes))
            for (const Food &food : outcome.rows)
                put(food);
        for (const Food &food : local)
            put(food);
        QList<Food> merged;
        merged.reserve(order.size());
        for (const QString &id : std::as_const(order))
            merged << byId.value(id);
        QCollator collator { QLocale(language) };
        std::stable_sort(merged.begin(), merged.end(), [&collator](const Food &a, const Food &b) {
            return collator.compare(a.name.value_or(QString()), b.name.value_or(QString())) < 0;
        });
        if (merged.size() > kFoodSearchCap)
            merged.resize(kFoodSearchCap);
        setState([&](State &s) {
            s.searchResults = std::move(merged);
            s.isSearching = false;
        });
    } catch (...) {
        if (current()) {
            remoteAbort_.reset();
            const QString message = userMessage(std::current_exception());
            setState([&](State &s) {
                s.error = message;
                s.isSearching = false;
            });
        }
        throw;
    }
}

void FoodStore::cancelSearch()
{
    ++generation_;
    abortRemoteSearches();
    setState([](State &s) { s.isSearching = false; });
}

QCoro::Task<QString> FoodStore::addFood(NewFood values)
{
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
    try {
        const std::optional<QString> author = s_.profileId ? s_.profileId() : std::nullopt;
        if (!author)
            throw std::runtime_error("no signed-in profile to own the food");
        Food food;
        food.id = db::newId();
        food.name = values.name;
        food.brand = values.brand;
        food.servingSize = values.servingSize;
        food.servingUnit = values.servingUnit;
        food.calories = values.calories;
        food.protein = values.protein;
        food.carbs = values.carbs;
        food.fat = values.fat;
        food.fiber = values.fiber;
        food.sugar = values.sugar;
        // Only rows of this source are ever pushed, and always with their author.
        food.source = QStringLiteral("custom");
        food.createdBy = author;
        food.isPublic = false;
        food.pendingSync = true;
        const QString id = *food.id;
        QCoro::Task<void> inserting = s_.local.localDb().insert(std::move(food));
        co_await std::move(inserting);
        QCoro::Task<void> marking = s_.local.markPendingSync(kFoodsTable, id);
        co_await std::move(marking);
        setState([](State &s) { s.isLoading = false; });
        co_return id;
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
}

QCoro::Task<std::optional<Food>> FoodStore::loadFood(QString id)
{
    try {
        QCoro::Task<std::optional<Food>> reading = s_.local.localDb().get<Food>(id);
        std::optional<Food> local = co_await std::move(reading);
        if (local)
            co_return local;
        backend::QueryBuilder query = s_.client.from(kFoodsTable);
        query.select().eq(QStringLiteral("id"), id);
        QCoro::Task<std::optional<QJsonObject>> fetching = query.maybeSingle();
        const std::optional<QJsonObject> row = co_await std::move(fetching);
        if (row)
            co_return foodFromJson(*row);
        co_return std::nullopt;
    } catch (...) {
        const QString message = userMessage(std::current_exception());
        setState([&](State &s) { s.error = message; });
    }
    co_return std::nullopt;
}

QCoro::Task<void> FoodStore::keepFood(Food food)
{
    if (!food.id || food.id->isEmpty())
        throw std::invalid_argument("keepFood: a food without an id");
    // Stored as a pull stores it: confirmed, nothing to push, private unless the server said
    // otherwise. A later pull updates it like any other pulled row.
    const QDateTime now = s_.clock.now();
    food.syncedAt = now;
    food.pendingSync = false;
    food.isPublic = food.isPublic.value_or(false);
    std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
    auto keep = [food, now](db::Connection &c) {
        if (!db::records::get<Food>(c, *food.id))
            db::records::insert<Food>(c, food, now);
    };
    co_await database->transaction(std::move(keep));
}

void FoodStore::reset()
{
    ++generation_;
    loads_.invalidate();
    abortRemoteSearches();
    setState([](State &s) { s = State {}; });
}

FoodSearch::FoodSearch(FoodStore &store, QObject *parent) : QObject(parent), store_(store)
{
    timer_.setSingleShot(true);
    timer_.setInterval(kDelay);
    connect(&timer_, &QTimer::timeout, this, &FoodSearch::run);
    connect(&store_, &FoodStore::changed, this, &FoodSearch::changed);
}

FoodSearch::~FoodSearch()
{
    store_.cancelSearch();
}

void FoodSearch::setQuery(const QString &query)
{
    if (query == query_)
        return;
    const bool wasActive = active();
    query_ = query;
    if (active()) {
        timer_.start();
    } else {
        timer_.stop();
        if (wasActive)
            store_.cancelSearch();
    }
    Q_EMIT changed();
}

void FoodSearch::run()
{
    if (!active())
        return;
    ignoringFailure(store_.searchFoods(term()));
}

QList<Food> FoodSearch::results() const
{
    return active() ? store_.state().searchResults : QList<Food> {};
}

bool FoodSearch::isSearching() const
{
    // A search about to start counts as running, so the screen shows placeholders rather than
    // "no matches" for the moment the user is still typing.
    return active() && (timer_.isActive() || store_.state().isSearching);
}

std::optional<QString> FoodSearch::error() const
{
    return active() ? store_.state().error : std::nullopt;
}

bool FoodSearch::isCapped() const
{
    return active() && store_.state().searchResults.size() >= kFoodSearchCap;
}

} // namespace menvo::stores
