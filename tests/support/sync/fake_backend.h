#pragma once

#include "sync/backend_error.h"
#include "sync/one_shot.h"
#include "sync/sync_interfaces.h"

#include <QMap>
#include <stdexcept>

namespace menvo::test::sync {

// An in-memory backend: tables of rows keyed by id, a log of function calls, request counters
// and switches that fail, hang or garble requests of a given kind.
class FakeBackend final : public menvo::sync::Backend
{
public:
    enum class Op
    {
        User,
        Upsert,
        Delete,
        Rpc
    };

    struct Fault
    {
        enum class Kind
        {
            Reject, // the backend answers with an error status
            Hang, // no answer until releaseHung()
            Malformed, // the request is carried out but the answer cannot be read
        };
        Kind kind = Kind::Reject;
        int httpStatus = 500;
        QString code;
        QString message = QStringLiteral("backend failure");
        QString target; // table or function name; empty: every request of the kind
        int times = -1; // how many requests to affect; -1: all

        static Fault hang(int times = -1)
        {
            Fault f;
            f.kind = Kind::Hang;
            f.times = times;
            return f;
        }
        static Fault reject(int httpStatus, const QString &code, const QString &message, int times = -1)
        {
            Fault f;
            f.httpStatus = httpStatus;
            f.code = code;
            f.message = message;
            f.times = times;
            return f;
        }
        static Fault malformed()
        {
            Fault f;
            f.kind = Kind::Malformed;
            return f;
        }
    };

    struct UpsertCall
    {
        QString table;
        int rows;
        QString onConflict;
    };

    QCoro::Task<std::optional<QString>> currentUserId() override
    {
        ++userRequests;
        co_await enter(Op::User, QString());
        // A copy: QCoro moves from an lvalue handed to co_return.
        std::optional<QString> answer = user;
        co_return answer;
    }

    QCoro::Task<void> upsert(QString table, QList<QJsonObject> rows, QString onConflict) override
    {
        upsertCalls.append({ table, int(rows.size()), onConflict });
        const Fault *fault = co_await enter(Op::Upsert, table);
        // One bad row fails the whole request, as a database statement would.
        for (const QJsonObject &row : rows) {
            const auto it = rejectedRows.constFind(key(table, row.value(QLatin1String("id")).toString()));
            if (it != rejectedRows.cend())
                throw *it;
        }
        for (const QJsonObject &row : rows)
            tables[table].insert(row.value(QLatin1String("id")).toString(), row);
        if (fault)
            throwMalformed();
    }

    QCoro::Task<void> deleteById(QString table, QString id) override
    {
        ++deleteRequests;
        const Fault *fault = co_await enter(Op::Delete, table);
        const auto it = rejectedRows.constFind(key(table, id));
        if (it != rejectedRows.cend())
            throw *it;
        tables[table].remove(id);
        deletedIds.append(key(table, id));
        if (fault)
            throwMalformed();
    }

    QCoro::Task<QJsonValue> rpc(QString fn, QJsonObject args) override
    {
        ++rpcRequests;
        const Fault *fault = co_await enter(Op::Rpc, fn);
        const auto it = rejectedRpcs.constFind(fn);
        if (it != rejectedRpcs.cend())
            throw *it;
        rpcCalls.append({ fn, args });
        if (fault)
            throwMalformed();
        co_return QJsonValue();
    }

    void setFault(Op op, Fault fault) { faults_[op] = fault; }
    void clearFaults() { faults_.clear(); }
    // Lets every hung request go on; they finish (late) as if the answer had just arrived.
    void releaseHung()
    {
        menvo::sync::OneShot gate = hangGate_;
        hangGate_ = menvo::sync::OneShot {};
        gate.fire();
    }
    int hungRequests() const { return hung_; }

    void rejectRow(const QString &table, const QString &id, const menvo::sync::BackendError &error)
    {
        rejectedRows.insert(key(table, id), error);
    }
    void rejectRpc(const QString &fn, const menvo::sync::BackendError &error)
    {
        rejectedRpcs.insert(fn, error);
    }
    void acceptEverything()
    {
        rejectedRows.clear();
        rejectedRpcs.clear();
        clearFaults();
    }

    static QString key(const QString &table, const QString &id) { return table + u'/' + id; }
    QJsonObject row(const QString &table, const QString &id) const { return tables.value(table).value(id); }
    bool hasRow(const QString &table, const QString &id) const { return tables.value(table).contains(id); }

    std::optional<QString> user = QStringLiteral("user-1");
    QMap<QString, QMap<QString, QJsonObject>> tables;
    QMap<QString, menvo::sync::BackendError> rejectedRows;
    QMap<QString, menvo::sync::BackendError> rejectedRpcs;
    QList<QPair<QString, QJsonObject>> rpcCalls; // calls the backend carried out, in order
    QList<UpsertCall> upsertCalls;
    QStringList deletedIds;
    int userRequests = 0;
    int deleteRequests = 0;
    int rpcRequests = 0;
    // Runs as a request arrives, before the backend acts on it (to change local rows while a
    // push is in flight).
    std::function<void(Op, QString target)> onRequest;

private:
    // Applies a configured fault; returns it when the request must end with a garbled answer.
    QCoro::Task<const Fault *> enter(Op op, QString target)
    {
        if (onRequest)
            onRequest(op, target);
        auto it = faults_.find(op);
        if (it == faults_.end() || it->times == 0 || (!it->target.isEmpty() && it->target != target))
            co_return nullptr;
        if (it->times > 0)
            --it->times;
        const Fault fault = *it;
        switch (fault.kind) {
        case Fault::Kind::Reject:
            throw menvo::sync::BackendError(fault.httpStatus, fault.code, fault.message);
        case Fault::Kind::Hang: {
            ++hung_;
            menvo::sync::OneShot gate = hangGate_;
            co_await gate;
            --hung_;
            co_return nullptr;
        }
        case Fault::Kind::Malformed:
            if (op == Op::User)
                throwMalformed();
            co_return &malformed_;
        }
        co_return nullptr;
    }

    [[noreturn]] static void throwMalformed() { throw std::runtime_error("unreadable response body"); }

    QMap<Op, Fault> faults_;
    menvo::sync::OneShot hangGate_;
    int hung_ = 0;
    Fault malformed_ = Fault::malformed();
};

} // namespace menvo::test::sync
