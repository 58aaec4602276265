#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantHash>

namespace menvo::i18n {

// The message catalogue in the current interface language. Keys are dotted paths into the
// catalogue tree ("mealPlan.addDay"). Options fill the {{name}} placeholders; the option "count"
// also picks the plural variant (key_one / key_other) and "defaultValue" is shown when no
// catalogue has the key.
class Translator : public QObject
{
    Q_OBJECT
public:
    static Translator &instance();

    static const QStringList &supportedLanguages(); // "en", "es", "it", in display order
    static bool isSupported(const QString &code);
    static const QString &fallbackLanguage();

    // The flattened catalogue of a supported language (key → text); empty for any other code.
    static const QHash<QString, QString> &catalogue(const QString &code);

    // Plural category of a count under a language's rules ("one", "other", "many" …). A code
    // ICU does not know gets the rules of its root locale.
    static QString pluralCategory(const QString &code, double count);

    QString language() const { return language_; }
    // Any code is accepted (a stored value is not checked); texts of an unsupported one come
    // from the fallback catalogue.
    void setLanguage(const QString &code);

    QString translate(const QString &key, const QVariantHash &options = {}) const;
    // The same text in `language` rather than the current one (texts an unsupported code lacks
    // come from the fallback catalogue).
    static QString translateIn(const QString &language, const QString &key, const QVariantHash &options = {});

Q_SIGNALS:
    void languageChanged(const QString &code);

private:
    explicit Translator(QObject *parent = nullptr);

    QString language_;
};

// Shorthands for Translator::instance().
QString tr(const QString &key, const QVariantHash &options = {});
QString currentLanguage();
// tr() in a given language, whatever the current one is.
QString trIn(const QString &language, const QString &key, const QVariantHash &options = {});

// Fills {{name}} placeholders; numbers are written in plain decimal form without grouping.
QString fillPlaceholders(const QString &text, const QVariantHash &values);
QString plainNumber(const QVariant &value);

} // namespace menvo::i18n
