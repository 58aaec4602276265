#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace menvo::exports {

// A JSON value whose objects keep their members in the order they were added (QJsonObject sorts
// them), for documents whose member order is part of their format.
class OrderedJson
{
public:
    using Members = QList<QPair<QString, OrderedJson>>;
    using Elements = QList<OrderedJson>;

    OrderedJson() = default; // null
    OrderedJson(std::nullptr_t) { }
    OrderedJson(bool value) : value_(value) { }
    OrderedJson(int value) : value_(double(value)) { }
    OrderedJson(qint64 value) : value_(double(value)) { }
    OrderedJson(double value) : value_(value) { }
    OrderedJson(const char *value) : value_(QString::fromUtf8(value)) { }
    OrderedJson(QString value) : value_(std::move(value)) { }
    // Absent optionals are null.
    template<typename T> OrderedJson(const std::optional<T> &value)
    {
        if (value)
            *this = OrderedJson(*value);
    }

    static OrderedJson object() { return OrderedJson(Members {}); }
    static OrderedJson array() { return OrderedJson(Elements {}); }

    // Appends a member (an object) or an element (an array); returns *this for chaining.
    OrderedJson &add(const QString &name, OrderedJson value);
    OrderedJson &append(OrderedJson value);

    // The text as JSON.stringify(value, null, indent) writes it: members in insertion order,
    // `indent` blanks per level, "[]" and "{}" for empty containers, numbers in their shortest
    // round-trip form (integers without a fraction; NaN and infinities as null), strings with
    // only '"', '\' and control characters escaped (other characters as UTF-8).
    QByteArray serialize(int indent = 2) const;

private:
    explicit OrderedJson(Members members) : value_(std::make_shared<Members>(std::move(members))) { }
    explicit OrderedJson(Elements elements) : value_(std::make_shared<Elements>(std::move(elements))) { }
    void write(QByteArray &out, int indent, int depth) const;

    std::variant<std::monostate, bool, double, QString, std::shared_ptr<Members>, std::shared_ptr<Elements>>
        value_;
};

} // namespace menvo::exports
