/*
 * Loads the JSON message catalogues from Qt resources into flat key-to-text tables, once per
 * supported language for the life of the process. A lookup tries the requested language and then
 * English. With a numeric "count" it first tries the "_one" or "_other" variant chosen by ICU
 * plural rules, then the bare key, then "defaultValue", and finally returns the key itself.
 * Placeholders are filled last, with numbers in plain form. The singleton holds only the current
 * language code and signals when it changes.
 */
#include "i18n/translator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <map>
#include <memory>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

namespace menvo::i18n {

namespace {

void flatten(const QJsonObject &node, const QString &prefix, QHash<QString, QString> &out)
{
    for (auto it = node.begin(); it != node.end(); ++it) {
        // Nested objects are joined with dots: {"mealPlan":{"addDay":…}} gives "mealPlan.addDay".
        // Values that are not strings are stored as the empty string QJsonValue::toString returns
        // for them.
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it.value().isObject())
            flatten(it.value().toObject(), key, out);
        else
            out.insert(key, it.value().toString());
    }
}

QHash<QString, QString> loadCatalogue(const QString &code)
{
    QFile file(QStringLiteral(":/i18n/%1.json").arg(code));
    // A missing resource gives an empty catalogue, and so does unreadable JSON, since object() of
    // a null document is empty; translateIn skips empty catalogues.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> out;
    flatten(QJsonDocument::fromJson(file.readAll()).object(), QString(), out);
    return out;
}

const icu::PluralRules *rulesFor(const QString &code)
{
    // Rules are keyed by the exact code, and a failed lookup is kept as null so ICU is asked only
    // once per code.
    static std::map<QString, std::unique_ptr<icu::PluralRules>> cache;
    auto it = cache.find(code);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray name = code.toUtf8();
        std::unique_ptr<icu::PluralRules> rules(
            icu::PluralRules::forLocale(icu::Locale(name.constData()), status));
        if (U_FAILURE(status))
            rules.reset();
        it = cache.emplace(code, std::move(rules)).first;
    }
    return it->second.get();
}

} // namespace

Translator::Translator(QObject *parent) : QObject(parent), language_(fallbackLanguage()) { }

Translator &Translator::instance()
{
    static Translator translator;
    return translator;
}

const QStringList &Translator::supportedLanguages()
{
    static const QStringList codes { QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("it") };
    return codes;
}

bool Translator::isSupported(const QString &code)
{
    return supportedLanguages().contains(code);
}

const QString &Translator::fallbackLanguage()
{
    static const QString en = QStringLiteral("en");
    return en;
}

const QHash<QString, QString> &Translator::catalogue(const QString &code)
{
    // All three statics come before the first return, so the first call of catalogue loads every
    // catalogue, whatever code it asks for.
    static const QHash<QString, QString> en = loadCatalogue(QStringLiteral("en"));
    static const QHash<QString, QString> es = loadCatalogue(QStringLiteral("es"));
    static const QHash<QString, QString> it = loadCatalogue(QStringLiteral("it"));
    static const QHash<QString, QString> none;
    if (code == QLatin1String("en"))
        return en;
    if (code == QLatin1String("es"))
        return es;
    if (code == QLatin1String("it"))
        return it;
    return none;
}

QString Translator::pluralCategory(const QString &code, double count)
{
    const icu::PluralRules *rules = rulesFor(code);
    if (!rules)
        return QStringLiteral("other");
    const icu::UnicodeString category = rules->select(count);
    return QString(reinterpret_cast<const QChar *>(category.getBuffer()), category.length());
}

void Translator::setLanguage(const QString &code)
{
    // Setting the same code again emits no signal.
    if (code == language_)
        return;
    language_ = code;
    Q_EMIT languageChanged(language_);
}

QString Translator::translate(const QString &key, const QVariantHash &options) const
{
    return translateIn(language_, key, options);
}

QString Translator::translateIn(const QString &language, const QString &key, const QVariantHash &options)
{
    const auto countOption = options.constFind(QStringLiteral("count"));
    // When the count cannot convert, the plural variants are skipped, but {{count}} is still
    // filled from the option.
    const bool hasCount = countOption != options.cend() && countOption->canConvert<double>();

    // The asked language first, then English. The plural variant is chosen under the rules of
    // the language whose catalogue answers, so an unsupported code that falls back to English
    // still reads "1 food".
    QStringList chain { language };
    if (language != fallbackLanguage())
        chain.append(fallbackLanguage());
    for (const QString &code : std::as_const(chain)) {
        const QHash<QString, QString> &texts = catalogue(code);
        if (texts.isEmpty())
            continue;
        if (hasCount) {
            // Only "one" is told apart from the rest. In English a count of 1 takes key_one, and 2
            // takes key_other; categories such as "few" or "many" also take _other.
            const QString suffix = pluralCategory(code, countOption->toDouble()) == QLatin1String("one")
                ? QStringLiteral("_one")
                : QStringLiteral("_other");
            // If the variant is missing, the bare key of the same catalogue is tried before moving
            // on to the next language.
            const auto variant = texts.constFind(key + suffix);
            if (variant != texts.cend())
                return fillPlaceholders(*variant, options);
        }
        const auto bare = texts.constFind(key);
        if (bare != texts.cend())
            return fillPlaceholders(*bare, options);
    }
    const auto fallback = options.constFind(QStringLiteral("defaultValue"));
    if (fallback != options.cend())
        return fillPlaceholders(fallback->toString(), options);
    // As a last resort the key itself comes back, so a missing text stays visible.
    return key;
}

QString plainNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole doubles below 1e15 print as integers, so 3.0 gives "3" and 2.5 gives "2.5". Larger
        // or non-finite values use the shortest 'g' form, for example "1e+20".
        if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    default:
        // Strings, booleans and any other type use QVariant's own text conversion.
        return value.toString();
    }
}

QString fillPlaceholders(const QString &text, const QVariantHash &values)
{
    // Text with no "{{" is returned without running the regular expression.
    if (!text.contains(QLatin1String("{{")))
        return text;
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{(\w+)\}\})"));
    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // The literal text between the previous placeholder and this one is copied unchanged.
        out += QStringView(text).mid(last, match.capturedStart() - last);
        const auto value = values.constFind(match.captured(1));
        // A placeholder with no matching value stays as written. Names must be word characters
        // only, so "{{ name }}" is not a placeholder at all.
        out += value != values.cend() ? plainNumber(*value) : match.captured(0);
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString tr(const QString &key, const QVariantHash &options)
{
    return Translator::instance().translate(key, options);
}

QString currentLanguage()
{
    return Translator::instance().language();
}

QString trIn(const QString &language, const QString &key, const QVariantHash &options)
{
    return Translator::translateIn(language, key, options);
}

} // namespace menvo::i18n
