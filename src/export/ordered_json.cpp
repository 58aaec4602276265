/*
 * Serializes an OrderedJson value tree into the bytes JSON.stringify would produce. serialize
 * clamps the indent and calls write, which recurses through the variant: null and flags as
 * literals, numbers through writeNumber, strings through writeString, and containers with newLine
 * putting each member or element on its own indented line. add and append turn a null into an
 * object or array and then append through detached. As a result, a container shared with copies is
 * cloned before it changes, and those copies keep their old contents.
 */
#include "export/ordered_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace menvo::exports {

namespace {

// A finite number as JavaScript's Number#toString writes it: the shortest digits that read back
// to the same double, in plain notation for decimal exponents from -7 to 20 and in exponent
// notation ("1e+21", "1.5e-7") outside them.
void writeNumber(QByteArray &out, double value)
{
    // NaN and infinities have no JSON number form, so they are written as null, as JSON.stringify
    // writes them.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The comparison with 0 is also true for -0, so negative zero comes out as a plain "0" with no
    // sign.
    if (value == 0) { // also -0
        out += '0';
        return;
    }
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char buffer[64];
    // Scientific format with no precision gives the shortest digits that read back to the same
    // double: 150.5 becomes "1.505e+02", so digits is "1505", k is 4 and n is 2 + 1 = 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, size_t(result.ptr - buffer)); // "d.ddde+XX"
    const size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int k = int(digits.size());
    const int n = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1; // the point's position
    // An integer that fits: 2000 gives "2e+03", digits "2", k = 1 and n = 4, so "2" is followed by
    // three zeros.
    if (k <= n && n <= 21) {
        out += QByteArray::fromStdString(digits);
        out += QByteArray(n - k, '0');
    } else if (0 < n && n <= 21) {
        out += QByteArray::fromStdString(digits.substr(0, size_t(n)));
        out += '.';
        out += QByteArray::fromStdString(digits.substr(size_t(n)));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out += QByteArray(-n, '0');
        out += QByteArray::fromStdString(digits);
    } else {
        out += digits.front();
        if (k > 1) {
            out += '.';
            out += QByteArray::fromStdString(digits.substr(1));
        }
        out += n - 1 < 0 ? "e-" : "e+";
        out += QByteArray::number(std::abs(n - 1));
    }
}

// The code point's range decides between one and four UTF-8 bytes; the four-byte branch is only
// reached through a combined surrogate pair.
void writeCodePoint(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

void writeUnicodeEscape(QByteArray &out, char16_t unit)
{
    out += "\\u";
    out += QByteArray::number(unit, 16).rightJustified(4, '0');
}

// The two-character escapes JSON has, or null.
const char *shortEscape(char16_t c)
{
    switch (c) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        return nullptr;
    }
}

// A string as JSON.stringify quotes it: '"', '\' and control characters escaped (the short forms
// where JSON has them), lone surrogates as \uXXXX, everything else as UTF-8.
void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (const char *escape = shortEscape(c)) {
            out += escape;
        } else if (c < 0x20) {
            writeUnicodeEscape(out, c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            writeCodePoint(out, QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            writeUnicodeEscape(out, c);
        } else {
            writeCodePoint(out, c);
        }
    }
    out += '"';
}

void newLine(QByteArray &out, int indent, int depth)
{
    // With indent 0 nothing is written, which gives the compact one-line output.
    if (indent > 0) {
        out += '\n';
        out += QByteArray(qsizetype(indent) * depth, ' ');
    }
}

// Copy on write: copies of a value share its container until one of them is changed.
template<typename T> T &detached(std::shared_ptr<T> &container)
{
    // A use count above one means another OrderedJson holds the same container, so it gets its own
    // copy before the change.
    if (container.use_count() > 1)
        container = std::make_shared<T>(*container);
    return *container;
}

} // namespace

OrderedJson &OrderedJson::add(const QString &name, OrderedJson value)
{
    // Only a null or an object may take a member; the check below turns anything that is not an
    // object into an empty one.
    Q_ASSERT(std::holds_alternative<std::monostate>(value_)
             || std::holds_alternative<std::shared_ptr<Members>>(value_));
    if (!std::holds_alternative<std::shared_ptr<Members>>(value_))
        value_ = std::make_shared<Members>(); // a null becomes an object
    detached(std::get<std::shared_ptr<Members>>(value_)).append({ name, std::move(value) });
    return *this;
}

OrderedJson &OrderedJson::append(OrderedJson value)
{
    Q_ASSERT(std::holds_alternative<std::monostate>(value_)
             || std::holds_alternative<std::shared_ptr<Elements>>(value_));
    if (!std::holds_alternative<std::shared_ptr<Elements>>(value_))
        value_ = std::make_shared<Elements>(); // a null becomes an array
    detached(std::get<std::shared_ptr<Elements>>(value_)).append(std::move(value));
    return *this;
}

QByteArray OrderedJson::serialize(int indent) const
{
    QByteArray out;
    // A negative indent clamps to 0, which gives compact output.
    write(out, std::clamp(indent, 0, 10), 0); // JSON.stringify uses at most ten blanks
    return out;
}

void OrderedJson::write(QByteArray &out, int indent, int depth) const
{
    if (std::holds_alternative<std::monostate>(value_)) {
        out += "null";
    } else if (const bool *flag = std::get_if<bool>(&value_)) {
        out += *flag ? "true" : "false";
    } else if (const double *number = std::get_if<double>(&value_)) {
        writeNumber(out, *number);
    } else if (const QString *text = std::get_if<QString>(&value_)) {
        writeString(out, *text);
    } else if (const auto *members = std::get_if<std::shared_ptr<Members>>(&value_)) {
        // Empty containers stay "{}" even when indented, with no line break inside.
        if ((*members)->isEmpty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (qsizetype i = 0; i < (*members)->size(); ++i) {
            const auto &[name, member] = (*members)->at(i);
            if (i > 0)
                out += ',';
            newLine(out, indent, depth + 1);
            writeString(out, name);
            out += indent > 0 ? ": " : ":";
            member.write(out, indent, depth + 1);
        }
        // The closing brace goes on its own line at the parent's depth: with indent 2, one member
        // a = 1 is written as "{", newline, two blanks, "a": 1, newline, "}".
        newLine(out, indent, depth);
        out += '}';
    } else if (const auto *elements = std::get_if<std::shared_ptr<Elements>>(&value_)) {
        if ((*elements)->isEmpty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (qsizetype i = 0; i < (*elements)->size(); ++i) {
            if (i > 0)
                out += ',';
            newLine(out, indent, depth + 1);
            (*elements)->at(i).write(out, indent, depth + 1);
        }
        newLine(out, indent, depth);
        out += ']';
    }
}

} // namespace menvo::exports
