#pragma once

#include "host/clock.h"
#include "host/identity.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace menvo::backend {

// Redaction applied to everything an error report carries. The functions are pure so the rules can
// be checked one input at a time; redactEvent() is the single gate every event passes before it is
// serialised. They err on the side of removing too much: a report missing a detail is harmless, a
// report carrying a session token is not.

// Replaces, with "[redacted]": JSON Web Tokens (three base64url parts, the header starting "eyJ",
// or any three long base64url parts), backend API keys ("sb_publishable_…", "sb_secret_…"), the
// value after "Bearer" and after "Basic" (when it is a base64 "user:password" or follows an
// Authorization label), e-mail addresses, and the values of credential-named parameters written
// "name=value" (access_token=, apikey=, password=, ?code= …).
QString redactText(const QString &text);

// Drops the user info, query and fragment of a URL, then applies redactText().
QString redactUrl(const QString &url);

// Applies redactText() to every string and object key of a JSON value, and replaces the values of
// credential-named keys ("password", "access_token", "apikey", "authorization" …). Values nested
// deeper than `depth` levels below the given value are replaced by "[redacted]" as a whole.
QJsonValue redactData(const QJsonValue &value, int depth = 6);

// A breadcrumb of a network request (category or type "http", "fetch", "xhr" or "network") loses
// its request and response bodies; every breadcrumb has its message, url and data redacted.
QJsonObject redactBreadcrumb(const QJsonObject &breadcrumb);

// Every rule above over a whole event: message, exception values, request URL (query string,
// fragment, cookies and body dropped), extra, contexts, tags and breadcrumbs. The user keeps
// only its id.
QJsonObject redactEvent(const QJsonObject &event);

// Where envelopes go for a configured endpoint. A DSN (https://<publicKey>@host[/path]/<projectId>)
// becomes the project's envelope address with an X-Sentry-Auth header; a plain http(s) URL without
// user info is posted to as it is, without that header. Anything else is unusable (nullopt).
struct ReportDestination
{
    QUrl url;
    QByteArray authHeader; // the X-Sentry-Auth value; empty for a plain URL
    QString dsn; // the DSN as given, for the envelope header; empty for a plain URL
};
std::optional<ReportDestination> reportDestination(const QUrl &endpoint);

// Sends unexpected errors to a Sentry-compatible service as envelopes over HTTP. Without a
// usable endpoint it does nothing at all: no event is built, no breadcrumb kept, nothing queued.
// Sending is fire-and-forget: a failed post is logged once under "[errors]" and dropped, never
// retried; a 429 answer pauses reporting for its Retry-After. Nothing here throws to the caller.
// Lives on the GUI thread, like every network user of the app.
class ErrorReporter : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QUrl endpoint;
        QString environment = QStringLiteral("production");
        QString release = QStringLiteral("menvo-desktop@") + host::Identity::version;
        // Share of traces to keep. Carried in each event's trace context; the reporter records no
        // performance transactions of its own.
        double tracesSampleRate = 0.1;
    };

    static constexpr int kBreadcrumbLimit = 100;
    // Posts still waiting for an answer beyond which new events are dropped (an error storm must
    // not turn into a request storm).
    static constexpr int kMaxInFlight = 8;

    ErrorReporter(Options options, QNetworkAccessManager &network,
                  const host::Clock &clock = host::SystemClock::instance(), QObject *parent = nullptr);
    ~ErrorReporter() override;

    bool enabled() const { return destination_.has_value(); }
    const Options &options() const { return options_; }

    // The profile id of the signed-in user, or nullopt after sign-out. Nothing else about the
    // user is ever attached.
    void setUser(std::optional<QString> profileId);

    // Keeps the last kBreadcrumbLimit breadcrumbs ({timestamp, type, category, message, level,
    // data}); a missing timestamp is filled in. Stored already redacted.
    void addBreadcrumb(QJsonObject breadcrumb);
    QList<QJsonObject> breadcrumbs() const { return breadcrumbs_; }

    void captureException(const std::exception &error, QJsonObject extra = {});
    void captureException(const std::exception_ptr &error, QJsonObject extra = {});
    void captureMessage(const QString &message, QJsonObject extra = {});

    // Replaces the HTTP post: the envelope that would have been sent is handed to `transport`.
    void setTransportForTests(std::function<void(QByteArray envelope)> transport);

private:
    void capture(QJsonObject event, QJsonObject extra);
    QJsonObject baseEvent() const;
    QByteArray envelope(const QJsonObject &event) const;
    void post(const QByteArray &envelope);
    void onFinished(QNetworkReply *reply);

    Options options_;
    QNetworkAccessManager &network_;
    const host::Clock &clock_;
    std::optional<ReportDestination> destination_;
    std::optional<QString> userId_;
    QList<QJsonObject> breadcrumbs_;
    std::function<void(QByteArray)> transportForTests_;
    QDateTime pausedUntil_;
    int inFlight_ = 0;
};

} // namespace menvo::backend
