/*
 * Strips credentials and personal data from error reports and sends them to an error-tracking
 * service as envelopes. captureException and captureMessage start from baseEvent(), and capture()
 * adds the extra data and the breadcrumbs kept by addBreadcrumb. It then runs the whole event
 * through redactEvent, wraps it with envelope() and hands it to post(). reportDestination turns
 * the configured endpoint, either a plain http(s) URL or a DSN with a public key, into the upload
 * address and auth header. A 429 answer pauses capture until the Retry-After time, and a cap on
 * uploads in flight drops reports while sends are pending.
 */
#include "backend/error_reporting.h"

#include "host/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QUuid>
#include <typeinfo>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace menvo::backend {

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

QString replaceAll(QString text, const QRegularExpression &pattern, const QString &replacement)
{
    // QString::replace works on the by-value copy, so the caller's string stays untouched and the
    // result is returned.
    return text.replace(pattern, replacement);
}

// "Basic" is an ordinary English word, so its value is only taken for a credential when it reads
// as one: base64 of "user:password", or written right after an Authorization label.
QString redactBasic(const QString &text)
{
    // Group 2 is the base64 run after the word; the lookahead makes the run end at a character
    // outside base64, so only a whole run is considered.
    static const QRegularExpression basic(
        QStringLiteral(R"(\b(Basic)\s+([A-Za-z0-9+/]+={0,2})(?![A-Za-z0-9+/=]))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression label(QStringLiteral(R"(authorization["']?\s*[:=]\s*["']?$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = basic.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const auto decoded = QByteArray::fromBase64Encoding(match.captured(2).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // A value counts as a credential when it decodes strictly as base64 into bytes containing
        // ':', or when the text before "Basic" ends in an Authorization label such as
        // "Authorization: ". Prose like "the Basic plan" usually fails both tests and is kept.
        const bool credential = (decoded && decoded.decoded.contains(':'))
            || label.match(text.left(match.capturedStart())).hasMatch();
        if (!credential)
            continue;
        // Only group 2 is replaced, so "Basic " stays; out gathers the text up to each replaced
        // value and last marks where copying resumes.
        out += text.mid(last, match.capturedStart(2) - last) + kRedacted;
        last = match.capturedEnd(2);
    }
    // last is still 0 when nothing was replaced, and the text comes back as it was.
    return last == 0 ? text : out + text.mid(last);
}

// Names under which a value is a credential whatever it looks like. Compared lower-case, with "-"
// read as "_" so header names match too.
bool isCredentialKey(const QString &key)
{
    static const QSet<QString> keys = {
        QStringLiteral("access_token"),   QStringLiteral("refresh_token"),
        QStringLiteral("provider_token"), QStringLiteral("provider_refresh_token"),
        QStringLiteral("id_token"),       QStringLiteral("token"),
        QStringLiteral("token_hash"),     QStringLiteral("otp"),
        QStringLiteral("password"),       QStringLiteral("apikey"),
        QStringLiteral("api_key"),        QStringLiteral("authorization"),
        QStringLiteral("cookie"),         QStringLiteral("set_cookie"),
        QStringLiteral("secret"),         QStringLiteral("client_secret"),
    };
    // "Set-Cookie" becomes "set_cookie" and matches; "X-Api-Key" becomes "x_api_key", which is not
    // in the set.
    return keys.contains(key.toLower().replace(QLatin1Char('-'), QLatin1Char('_')));
}

// Keys go through redactText and strings at any level are redacted. A credential key's value is
// replaced whatever its type, tested on the original key. Numbers, booleans and null pass
// unchanged.
QJsonValue redactValue(const QJsonValue &value, int remaining)
{
    if (value.isString())
        return redactText(value.toString());
    if (value.isObject()) {
        const QJsonObject in = value.toObject();
        QJsonObject out;
        for (auto it = in.begin(); it != in.end(); ++it) {
            const QString key = redactText(it.key());
            // Once the budget is spent, nested values are replaced instead of descended into: with
            // remaining 1, {"a":{"b":1}} becomes {"a":{"b":"[redacted]"}}; with 0 it becomes
            // {"a":"[redacted]"}.
            if (remaining <= 0 || isCredentialKey(it.key()))
                out.insert(key, kRedacted);
            else
                out.insert(key, redactValue(it.value(), remaining - 1));
        }
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(remaining <= 0 ? QJsonValue(kRedacted) : redactValue(item, remaining - 1));
        return out;
    }
    return value;
}

// Request and response bodies can sit anywhere in a network breadcrumb's data (a "request" object
// holding the fetch options, for instance), so they are removed at every level.
QJsonValue withoutBodies(const QJsonValue &value)
{
    // Keys compare case-sensitively and are dropped with their whole value at any nesting level.
    static const QStringList bodyKeys = { QStringLiteral("body"), QStringLiteral("request_body"),
                                          QStringLiteral("response_body"), QStringLiteral("requestBody"),
                                          QStringLiteral("responseBody") };
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it) {
            if (!bodyKeys.contains(it.key()))
                out.insert(it.key(), withoutBodies(it.value()));
        }
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(withoutBodies(item));
        return out;
    }
    return value;
}

bool isNetworkBreadcrumb(const QJsonObject &breadcrumb)
{
    static const QSet<QString> kinds = { QStringLiteral("http"), QStringLiteral("fetch"),
                                         QStringLiteral("xhr"), QStringLiteral("network") };
    const QString category = breadcrumb.value(QLatin1String("category")).toString().toLower();
    const QString type = breadcrumb.value(QLatin1String("type")).toString().toLower();
    // Category "http.client" counts by its prefix; category "ui.click" with type "default" does
    // not.
    return kinds.contains(category) || kinds.contains(type) || category.startsWith(QLatin1String("http."));
}

// A message is either a plain string or {formatted, message, params}.
QJsonValue redactMessage(const QJsonValue &message)
{
    if (message.isString())
        return redactText(message.toString());
    if (!message.isObject())
        return message;
    QJsonObject out = message.toObject();
    for (const auto key : { QLatin1String("formatted"), QLatin1String("message") }) {
        if (out.contains(key))
            out.insert(key, redactText(out.value(key).toString()));
    }
    // params can hold arbitrary values, so it gets the depth-limited data redaction.
    if (out.contains(QLatin1String("params")))
        out.insert(QLatin1String("params"), redactData(out.value(QLatin1String("params"))));
    return out;
}

QJsonObject redactException(QJsonObject exception)
{
    // Only string members are rewritten; a missing member stays missing.
    for (const auto key : { QLatin1String("type"), QLatin1String("value"), QLatin1String("module") }) {
        if (exception.value(key).isString())
            exception.insert(key, redactText(exception.value(key).toString()));
    }
    if (exception.contains(QLatin1String("mechanism")))
        exception.insert(QLatin1String("mechanism"), redactData(exception.value(QLatin1String("mechanism"))));
    // Local variables of stack frames are data nobody vetted: they go.
    if (exception.value(QLatin1String("stacktrace")).isObject()) {
        QJsonObject stacktrace = exception.value(QLatin1String("stacktrace")).toObject();
        QJsonArray frames;
        // Each frame keeps everything except vars.
        for (const QJsonValue &frame : stacktrace.value(QLatin1String("frames")).toArray()) {
            QJsonObject f = frame.toObject();
            f.remove(QLatin1String("vars"));
            frames.append(f);
        }
        stacktrace.insert(QLatin1String("frames"), frames);
        exception.insert(QLatin1String("stacktrace"), stacktrace);
    }
    return exception;
}

QJsonArray redactBreadcrumbList(const QJsonArray &list)
{
    QJsonArray out;
    // A breadcrumb that is not an object has an unknown shape, so it is replaced whole.
    for (const QJsonValue &item : list)
        out.append(item.isObject() ? QJsonValue(redactBreadcrumb(item.toObject())) : QJsonValue(kRedacted));
    return out;
}

QString exceptionTypeName(const std::exception &error)
{
    const char *name = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    // On GCC-compatible compilers the mangled name is demangled; __cxa_demangle returns malloc'd
    // memory, which the unique_ptr frees, and status 0 means success.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
#endif
    // Elsewhere, or when demangling fails, typeid's name is used as given.
    return QString::fromUtf8(name);
}

QString isoTimestamp(const QDateTime &time)
{
    // Always converted to UTC with milliseconds, so every timestamp in an event shares one zone.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString hexId()
{
    // Id128 gives 32 hex digits without braces or dashes; baseEvent takes the first 16 of one for
    // a span id.
    return QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

// The patterns run in a fixed order: tokens and API keys, Bearer and Basic values, e-mail
// addresses, named parameters, code parameters, then JSON members.
QString redactText(const QString &text)
{
    // Unsigned tokens (empty third part) count too. Besides the "eyJ" header of every JSON
    // header, three long base64url parts are taken for a token; short dotted parts (versions,
    // host names, file names) are left alone.
    static const QRegularExpression jwt(
        QStringLiteral(R"((?<![A-Za-z0-9_-])(?:eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"
                       R"(|[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}(?![A-Za-z0-9_-])))"));
    // Publishable and secret keys are recognised by their prefix alone.
    static const QRegularExpression apiKey(QStringLiteral(R"(\bsb_(?:publishable|secret)_[A-Za-z0-9_-]+)"));
    // Group 1 keeps the word as written, so "bearer abc" becomes "bearer [redacted]".
    static const QRegularExpression bearer(QStringLiteral(R"(\b(Bearer)\s+[A-Za-z0-9._~+/-]+=*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The top-level domain must be at least two letters after a dot, so user@localhost is left
    // alone.
    static const QRegularExpression email(QStringLiteral(R"([\w.%+-]+@[\w-]+(?:\.[\w-]+)*\.\p{L}{2,})"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // Credential names whose values go whatever they look like, in "name=value" and "name": "value".
    static const QString names =
        QStringLiteral("access_token|refresh_token|provider_token|provider_refresh_token|"
                       "id_token|token_hash|token|apikey|api_key|password|"
                       "client_secret|secret|otp");
    // The lookbehind stops a match inside a longer name: my_token=… and x-token=… stay. The value
    // runs to the next &, #, whitespace, quote, comma or semicolon, so "?access_token=abc&x=1"
    // becomes "?access_token=[redacted]&x=1".
    static const QRegularExpression namedParameter(QStringLiteral(R"((?<![\w-])()") + names
                                                       + QStringLiteral(R"()=[^&#\s"',;]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    // The pattern is case-sensitive and must follow ?, & or #, so only a URL's code parameter is
    // caught; "status code=5" in prose is kept.
    static const QRegularExpression codeParameter(QStringLiteral(R"(([?&#])code=[^&#\s"',;]+)"));
    // Only string values are caught. The member is rewritten without its spaces, so "password" :
    // "x" becomes "password":"[redacted]".
    static const QRegularExpression jsonMember(QStringLiteral(R"re("()re") + names
                                                   + QStringLiteral(R"re()"\s*:\s*"[^"]*")re"),
                                               QRegularExpression::CaseInsensitiveOption);

    QString out = replaceAll(text, jwt, kRedacted);
    out = replaceAll(out, apiKey, kRedacted);
    out = replaceAll(out, bearer, QStringLiteral("\\1 ") + kRedacted);
    out = redactBasic(out);
    out = replaceAll(out, email, kRedacted);
    out = replaceAll(out, namedParameter, QStringLiteral("\\1=") + kRedacted);
    out = replaceAll(out, codeParameter, QStringLiteral("\\1code=") + kRedacted);
    out = replaceAll(out, jsonMember, QStringLiteral("\"\\1\":\"") + kRedacted + QLatin1Char('"'));
    return out;
}

QString redactUrl(const QString &url)
{
    // Plain string work rather than QUrl: a URL in an error may be relative or malformed and must
    // still lose its query.
    QString out = url;
    // Query and fragment are cut first, so a '@' or '/' inside them cannot affect the authority
    // search below.
    const qsizetype cut = out.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        out.truncate(cut);
    const qsizetype schemeEnd = out.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        const qsizetype authorityStart = schemeEnd + 3;
        qsizetype authorityEnd = out.indexOf(QLatin1Char('/'), authorityStart);
        if (authorityEnd < 0)
            authorityEnd = out.size();
        const qsizetype at = out.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
        if (at >= authorityStart)
            out.remove(authorityStart, at + 1 - authorityStart);
    }
    // What remains still passes through redactText, for tokens or addresses in the path.
    return redactText(out);
}

QJsonValue redactData(const QJsonValue &value, int depth)
{
    // A negative depth is clamped to 0, so every member of a top-level object or array is
    // replaced.
    return redactValue(value, std::max(depth, 0));
}

QJsonObject redactBreadcrumb(const QJsonObject &breadcrumb)
{
    QJsonObject out = breadcrumb;
    if (out.contains(QLatin1String("message")))
        out.insert(QLatin1String("message"), redactMessage(out.value(QLatin1String("message"))));
    if (out.contains(QLatin1String("data"))) {
        QJsonValue data = out.value(QLatin1String("data"));
        // Bodies are stripped only from network breadcrumbs, judged on the original breadcrumb,
        // and before the URL step so nothing inside them survives.
        if (isNetworkBreadcrumb(breadcrumb))
            data = withoutBodies(data);
        if (data.isObject()) {
            QJsonObject object = data.toObject();
            // Only these three members are handled as URLs and lose their query, fragment and user
            // info.
            for (const auto key : { QLatin1String("url"), QLatin1String("from"), QLatin1String("to") }) {
                if (object.value(key).isString())
                    object.insert(key, redactUrl(object.value(key).toString()));
            }
            data = object;
        }
        // The whole data value then also gets the depth-limited redaction, rewritten URLs
        // included.
        out.insert(QLatin1String("data"), redactData(data));
    }
    return out;
}

QJsonObject redactEvent(const QJsonObject &event)
{
    QJsonObject out = event;
    for (const auto key : { QLatin1String("message"), QLatin1String("logentry") }) {
        if (out.contains(key))
            out.insert(key, redactMessage(out.value(key)));
    }
    for (const auto key : { QLatin1String("transaction"), QLatin1String("culprit") }) {
        if (out.value(key).isString())
            out.insert(key, redactText(out.value(key).toString()));
    }

    if (out.contains(QLatin1String("exception"))) {
        QJsonValue exception = out.value(QLatin1String("exception"));
        QJsonArray values;
        // A bare array and {"values":[…]} are both accepted and written back as {"values":[…]};
        // other members of an exception object are dropped.
        const QJsonArray in = exception.isArray()
            ? exception.toArray()
            : exception.toObject().value(QLatin1String("values")).toArray();
        for (const QJsonValue &value : in)
            values.append(redactException(value.toObject()));
        out.insert(QLatin1String("exception"), QJsonObject { { QStringLiteral("values"), values } });
    }

    if (out.value(QLatin1String("request")).isObject()) {
        QJsonObject request = out.value(QLatin1String("request")).toObject();
        // Query string, fragment, cookies and body are removed outright rather than redacted.
        for (const auto key : { QLatin1String("query_string"), QLatin1String("fragment"),
                                QLatin1String("cookies"), QLatin1String("data") })
            request.remove(key);
        if (request.value(QLatin1String("url")).isString())
            request.insert(QLatin1String("url"), redactUrl(request.value(QLatin1String("url")).toString()));
        if (request.contains(QLatin1String("headers")))
            request.insert(QLatin1String("headers"), redactData(request.value(QLatin1String("headers"))));
        if (request.contains(QLatin1String("env")))
            request.insert(QLatin1String("env"), redactData(request.value(QLatin1String("env"))));
        out.insert(QLatin1String("request"), request);
    }

    // These members include the extra data capture() attaches and the tags and contexts from
    // baseEvent.
    for (const auto key : { QLatin1String("extra"), QLatin1String("contexts"), QLatin1String("tags") }) {
        if (out.contains(key))
            out.insert(key, redactData(out.value(key)));
    }

    if (out.contains(QLatin1String("breadcrumbs"))) {
        const QJsonValue crumbs = out.value(QLatin1String("breadcrumbs"));
        // Breadcrumbs arrive as an array or as {"values":[…]} and are redacted again here,
        // including those addBreadcrumb already redacted.
        const QJsonArray list =
            crumbs.isArray() ? crumbs.toArray() : crumbs.toObject().value(QLatin1String("values")).toArray();
        out.insert(QLatin1String("breadcrumbs"),
                   QJsonObject { { QStringLiteral("values"), redactBreadcrumbList(list) } });
    }

    if (out.contains(QLatin1String("user"))) {
        // Only a non-empty string id is kept, redacted; all other user fields are dropped, and a
        // user without such an id is removed.
        const QJsonValue id = out.value(QLatin1String("user")).toObject().value(QLatin1String("id"));
        if (id.isString() && !id.toString().isEmpty())
            out.insert(QLatin1String("user"),
                       QJsonObject { { QStringLiteral("id"), redactText(id.toString()) } });
        else
            out.remove(QLatin1String("user"));
    }
    return out;
}

std::optional<ReportDestination> reportDestination(const QUrl &endpoint)
{
    // Anything but an http or https address with a host leaves reporting without a destination.
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return std::nullopt;
    const QString scheme = endpoint.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    // Without a user name the endpoint is used as given, with no auth header and an empty dsn.
    if (endpoint.userName().isEmpty())
        return ReportDestination { endpoint, {}, {} };

    // {scheme}://{publicKey}[:{secret}]@{host}[:{port}]{path}/{projectId}
    QString path = endpoint.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString projectId = path.mid(slash + 1);
    if (slash < 0 || projectId.isEmpty())
        return std::nullopt;

    QUrl url;
    url.setScheme(scheme);
    url.setHost(endpoint.host());
    // port() is -1 when the DSN names none, which leaves the URL on the scheme's default port.
    url.setPort(endpoint.port());
    url.setPath(path.left(slash) + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));

    // The user name is sent as the public key, and a password, when present, as the secret.
    QString auth = QStringLiteral("Sentry sentry_version=7, sentry_client=menvo-desktop/%1, sentry_key=%2")
                       .arg(host::Identity::version, endpoint.userName());
    if (!endpoint.password().isEmpty())
        auth += QStringLiteral(", sentry_secret=") + endpoint.password();
    // The dsn string keeps the user name but loses the password, query and fragment.
    return ReportDestination {
        url, auth.toUtf8(),
        endpoint.adjusted(QUrl::RemovePassword | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()
    };
}

ErrorReporter::ErrorReporter(Options options, QNetworkAccessManager &network, const host::Clock &clock,
                             QObject *parent)
    : QObject(parent), options_(std::move(options)), network_(network), clock_(clock),
      destination_(reportDestination(options_.endpoint))
{
    // Only a configured but unusable endpoint is logged; an empty endpoint gives no warning.
    if (!options_.endpoint.isEmpty() && !destination_)
        log::warning(log::errors(),
                     QStringLiteral("the error reporting endpoint is not a usable http(s) URL or DSN; "
                                    "reporting is off"));
}

ErrorReporter::~ErrorReporter() = default;

void ErrorReporter::setUser(std::optional<QString> profileId)
{
    // An empty id is treated as no user.
    if (profileId && profileId->isEmpty())
        profileId.reset();
    userId_ = std::move(profileId);
}

void ErrorReporter::addBreadcrumb(QJsonObject breadcrumb)
{
    if (!enabled())
        return;
    // A breadcrumb without a time gets the clock's current time in UTC.
    if (!breadcrumb.contains(QLatin1String("timestamp")))
        breadcrumb.insert(QLatin1String("timestamp"), isoTimestamp(clock_.now()));
    // Once kBreadcrumbLimit entries are held, the oldest is dropped for each new one.
    if (breadcrumbs_.size() >= kBreadcrumbLimit)
        breadcrumbs_.removeFirst();
    // Breadcrumbs are stored already redacted, so raw breadcrumb data is not kept in memory.
    breadcrumbs_.append(redactBreadcrumb(breadcrumb));
}

void ErrorReporter::captureException(const std::exception &error, QJsonObject extra)
{
    if (!enabled())
        return;
    // The exception is reported as a handled one with a generic mechanism; its type name comes
    // from the dynamic type of error.
    const QJsonObject exception {
        { QStringLiteral("type"), exceptionTypeName(error) },
        { QStringLiteral("value"), QString::fromUtf8(error.what()) },
        { QStringLiteral("mechanism"),
          QJsonObject { { QStringLiteral("type"), QStringLiteral("generic") },
                        { QStringLiteral("handled"), true } } },
    };
    QJsonObject event = baseEvent();
    event.insert(QLatin1String("exception"),
                 QJsonObject { { QStringLiteral("values"), QJsonArray { exception } } });
    capture(std::move(event), std::move(extra));
}

void ErrorReporter::captureException(const std::exception_ptr &error, QJsonObject extra)
{
    if (!enabled() || !error)
        return;
    try {
        // Rethrowing is the only way to reach the object behind an exception_ptr; anything not
        // derived from std::exception is reported as the message "unknown error".
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        captureException(e, std::move(extra));
    } catch (...) {
        captureMessage(QStringLiteral("unknown error"), std::move(extra));
    }
}

void ErrorReporter::captureMessage(const QString &message, QJsonObject extra)
{
    if (!enabled())
        return;
    QJsonObject event = baseEvent();
    event.insert(QLatin1String("message"), QJsonObject { { QStringLiteral("formatted"), message } });
    capture(std::move(event), std::move(extra));
}

void ErrorReporter::setTransportForTests(std::function<void(QByteArray)> transport)
{
    transportForTests_ = std::move(transport);
}

QJsonObject ErrorReporter::baseEvent() const
{
    // event_id and trace_id are fresh 32-digit hex ids for each event.
    QJsonObject event {
        { QStringLiteral("event_id"), hexId() },
        { QStringLiteral("timestamp"), isoTimestamp(clock_.now()) },
        { QStringLiteral("platform"), QStringLiteral("native") },
        { QStringLiteral("level"), QStringLiteral("error") },
        { QStringLiteral("environment"), options_.environment },
        { QStringLiteral("release"), options_.release },
        { QStringLiteral("tags"),
          QJsonObject { { QStringLiteral("app"), QStringLiteral("menvo") },
                        { QStringLiteral("platform"), QStringLiteral("desktop") } } },
        { QStringLiteral("sdk"),
          QJsonObject { { QStringLiteral("name"), QStringLiteral("menvo.error-reporter") },
                        { QStringLiteral("version"), host::Identity::version } } },
        { QStringLiteral("contexts"),
          QJsonObject {
              { QStringLiteral("trace"),
                QJsonObject { { QStringLiteral("trace_id"), hexId() },
                              { QStringLiteral("span_id"), hexId().left(16) },
                              { QStringLiteral("sample_rate"), options_.tracesSampleRate } } },
              { QStringLiteral("os"),
                QJsonObject { { QStringLiteral("name"), QSysInfo::productType() },
                              { QStringLiteral("version"), QSysInfo::productVersion() } } },
          } },
    };
    // The id from setUser goes in as given; redactEvent later reduces the user object to that id,
    // redacted.
    if (userId_)
        event.insert(QLatin1String("user"), QJsonObject { { QStringLiteral("id"), *userId_ } });
    return event;
}

void ErrorReporter::capture(QJsonObject event, QJsonObject extra)
{
    // Reporting an error must never become an error of its own.
    try {
        // While a 429 pause lasts, every report is dropped without a log line.
        if (pausedUntil_.isValid() && clock_.now() < pausedUntil_)
            return;
        // The in-flight cap applies only to the network path; the test transport never changes
        // inFlight_.
        if (!transportForTests_ && inFlight_ >= kMaxInFlight) {
            log::warning(log::errors(),
                         QStringLiteral("error report dropped: %1 reports still being sent").arg(inFlight_));
            return;
        }
        // extra is added only when non-empty, so events carry no empty extra member.
        if (!extra.isEmpty())
            event.insert(QLatin1String("extra"), extra);
        // The breadcrumbs are copied, not consumed, so each later event carries the same trail
        // until it rotates.
        if (!breadcrumbs_.isEmpty()) {
            QJsonArray list;
            for (const QJsonObject &crumb : std::as_const(breadcrumbs_))
                list.append(crumb);
            event.insert(QLatin1String("breadcrumbs"), QJsonObject { { QStringLiteral("values"), list } });
        }
        // Redaction runs on the finished event, so the extra data and breadcrumbs are covered as
        // well.
        post(envelope(redactEvent(event)));
    } catch (const std::exception &e) {
        // Any exception from building or sending is logged here and goes no further.
        log::warning(log::errors(), QStringLiteral("error report not built: ") + log::describe(e));
    } catch (...) {
        log::warning(log::errors(), QStringLiteral("error report not built"));
    }
}

QByteArray ErrorReporter::envelope(const QJsonObject &event) const
{
    // Envelope: a header line, then per item a header line and its payload. Compact JSON never
    // contains a raw newline, so lines stay lines.
    const QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    // The trace header repeats the event's trace id; its sample rate is written as a string, while
    // the event's trace context holds it as a number.
    QJsonObject trace {
        { QStringLiteral("trace_id"),
          event.value(QLatin1String("contexts"))
              .toObject()
              .value(QLatin1String("trace"))
              .toObject()
              .value(QLatin1String("trace_id")) },
        { QStringLiteral("environment"), options_.environment },
        { QStringLiteral("release"), options_.release },
        { QStringLiteral("sample_rate"), QString::number(options_.tracesSampleRate) },
    };
    QJsonObject header {
        { QStringLiteral("event_id"), event.value(QLatin1String("event_id")) },
        { QStringLiteral("sent_at"), isoTimestamp(clock_.now()) },
        { QStringLiteral("sdk"), event.value(QLatin1String("sdk")) },
    };
    // dsn and public_key are added only for a DSN endpoint; a plain URL destination has an empty
    // dsn.
    if (destination_ && !destination_->dsn.isEmpty()) {
        header.insert(QLatin1String("dsn"), destination_->dsn);
        trace.insert(QLatin1String("public_key"), options_.endpoint.userName());
    }
    header.insert(QLatin1String("trace"), trace);
    // length is the payload's size in bytes after UTF-8 encoding, not its character count.
    const QJsonObject itemHeader {
        { QStringLiteral("type"), QStringLiteral("event") },
        { QStringLiteral("content_type"), QStringLiteral("application/json") },
        { QStringLiteral("length"), payload.size() },
    };
    // Every line, the payload included, ends with a newline.
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n'
        + QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

void ErrorReporter::post(const QByteArray &envelope)
{
    // The test transport receives the envelope bytes directly; no request is made and nothing is
    // counted.
    if (transportForTests_) {
        transportForTests_(envelope);
        return;
    }
    QNetworkRequest request(destination_->url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray("menvo-desktop/" + host::Identity::version.toUtf8()));
    if (!destination_->authHeader.isEmpty())
        request.setRawHeader(QByteArrayLiteral("X-Sentry-Auth"), destination_->authHeader);
    // A transfer that stalls for 30 seconds is aborted and finishes with an error, which still
    // reaches onFinished.
    request.setTransferTimeout(30'000);
    QNetworkReply *reply = network_.post(request, envelope);
    // The count rises before the reply can finish; onFinished lowers it once per reply.
    ++inFlight_;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void ErrorReporter::onFinished(QNetworkReply *reply)
{
    --inFlight_;
    // deleteLater keeps the reply alive for the reads below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 429) {
        bool ok = false;
        // Retry-After is read only as a number of seconds. A missing, non-numeric or non-positive
        // value pauses for 60 s, and the pause covers all reports, not just the refused one.
        qint64 seconds = reply->rawHeader(QByteArrayLiteral("Retry-After")).trimmed().toLongLong(&ok);
        if (!ok || seconds <= 0)
            seconds = 60;
        pausedUntil_ = clock_.now().addSecs(seconds);
        log::warning(
            log::errors(),
            QStringLiteral("error reports paused for %1 s: the service is rate limiting").arg(seconds));
        return;
    }
    // A successful upload is silent.
    if (reply->error() == QNetworkReply::NoError)
        return;
    // The error string can echo the address; the code alone says enough.
    const QString reason = status > 0
        ? QStringLiteral("HTTP %1").arg(status)
        : QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()));
    // A 500 answer logs "HTTP 500"; with no answer at all the enum's key name, such as
    // HostNotFoundError, is logged instead.
    log::warning(log::errors(), QStringLiteral("sending an error report failed: ") + reason);
}

} // namespace menvo::backend
