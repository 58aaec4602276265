#include "backend/error_reporting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace menvo::backend;

namespace {

QJsonValue json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in the test table: %s", text);
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

QByteArray compact(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

} // namespace

// The rules every error report passes before it leaves the machine: what goes, and just as
// important, what ordinary text stays readable. The slots are defined below the class because
// the moc of Qt 6.4 misreads raw string literals holding "//", "#" or \" inside a class body.
class TestRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redactText_data();
    void redactText();
    void redactUrl_data();
    void redactUrl();
    void redactData_data();
    void redactData();
    void redactBreadcrumb_data();
    void redactBreadcrumb();
    void redactEventCoversEveryField();
};

void TestRedaction::redactText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    auto row = [](const char *name, const char *input, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(input) << QString::fromUtf8(expected);
    };
    row("jwt in a sentence", "refresh failed for eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl today",
        "refresh failed for [redacted] today");
    row("unsigned jwt", "key eyJhbGciOiJub25lIn0.eyJyb2xlIjoiYW5vbiJ9. end", "key [redacted] end");
    row("jwt-shaped without eyJ", "t=abcdefghijklmnop1234.qrstuvwxyzABCDEF5678.GHIJKLMNOPQRSTUV9012;",
        "t=[redacted];");
    row("bearer header", "Authorization: Bearer abc.def", "Authorization: Bearer [redacted]");
    row("bearer any case and padding", "authorization: bearer xyz123==", "authorization: bearer [redacted]");
    row("basic credential", "sent Basic dXNlcjpwYXNz to the proxy", "sent Basic [redacted] to the proxy");
    row("basic after a label", "Authorization: Basic c2VjcmV0", "Authorization: Basic [redacted]");
    row("publishable key", "apikey sb_publishable_AbC123_xyz-9 used", "apikey [redacted] used");
    row("secret key", "(sb_secret_ZZZ999)", "([redacted])");
    row("e-mail in text", "invite to ana.lopez+work@example.co.uk failed", "invite to [redacted] failed");
    row("e-mail with accents", "para josé@correo.es", "para [redacted]");
    row("token parameter in text", "GET /auth/v1/callback?access_token=opaque123&type=signup failed",
        "GET /auth/v1/callback?access_token=[redacted]&type=signup failed");
    row("sign-in code parameter", "opened menvo://auth?code=123456", "opened menvo://auth?code=[redacted]");
    row("password member of a JSON text", R"(body {"password": "hunter2","remember":true})",
        R"(body {"password":"[redacted]","remember":true})");
    row("already redacted", "Bearer [redacted] for [redacted]", "Bearer [redacted] for [redacted]");
    // Must stay readable.
    row("plain words", "Patient list loaded in 12 ms", "Patient list loaded in 12 ms");
    row("version", "version 0.1.3", "version 0.1.3");
    row("release tag", "release menvo-desktop@0.1.3", "release menvo-desktop@0.1.3");
    row("uuid", "patient 3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f",
        "patient 3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f");
    row("dotted numbers", "schema 1.2.3 and 10.20.30.40", "schema 1.2.3 and 10.20.30.40");
    row("host name", "GET api.example.com/rest/v1/patients", "GET api.example.com/rest/v1/patients");
    row("basic as a word", "Basic plan expired", "Basic plan expired");
    row("error code", "sync code=23505 conflict PGRST116", "sync code=23505 conflict PGRST116");
}

void TestRedaction::redactText()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(menvo::backend::redactText(input), expected);
}

void TestRedaction::redactUrl_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("query and fragment")
        << QStringLiteral("https://x.supabase.co/rest/v1/patients?select=*&access_token=abc#top")
        << QStringLiteral("https://x.supabase.co/rest/v1/patients");
    QTest::newRow("token in the fragment") << QStringLiteral(
        "menvo://auth/callback#access_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln&type=x")
                                           << QStringLiteral("menvo://auth/callback");
    QTest::newRow("user info") << QStringLiteral("https://user:secret@host.example/p")
                               << QStringLiteral("https://host.example/p");
    QTest::newRow("relative") << QStringLiteral("/auth/v1/verify?token=123456")
                              << QStringLiteral("/auth/v1/verify");
    QTest::newRow("e-mail in the path")
        << QStringLiteral("https://host.example/users/ana@example.com/profile")
        << QStringLiteral("https://host.example/users/[redacted]/profile");
    QTest::newRow("plain") << QStringLiteral("https://host.example:8443/rest/v1/foods")
                           << QStringLiteral("https://host.example:8443/rest/v1/foods");
}

void TestRedaction::redactUrl()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(menvo::backend::redactUrl(input), expected);
}

void TestRedaction::redactData_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    auto row = [](const char *name, const char *input, const char *expected) {
        QTest::newRow(name) << compact(json(input)) << compact(json(expected));
    };
    row("e-mail at depth 3", R"({"a":{"b":{"email":"ana@example.com","n":3}}})",
        R"({"a":{"b":{"email":"[redacted]","n":3}}})");
    // Values at depth 6 stay (redacted as text); everything at depth 7 goes whole.
    row("e-mail at depth 7",
        R"({"l1":{"l2":{"l3":{"l4":{"l5":{"k6":6,"l6":{"k7":7,"l7":{"email":"ana@example.com"}}}}}}}})",
        R"({"l1":{"l2":{"l3":{"l4":{"l5":{"k6":6,"l6":{"k7":"[redacted]","l7":"[redacted]"}}}}}}})");
    row("arrays count as levels", R"({"list":[{"token":"abc","name":"Ana","to":"ana@example.com"}]})",
        R"({"list":[{"token":"[redacted]","name":"Ana","to":"[redacted]"}]})");
    row("credential keys whatever the value",
        R"({"Authorization":"x","apikey":"anything","refresh_token":"r1","Set-Cookie":"s=1"})",
        R"({"Authorization":"[redacted]","apikey":"[redacted]","refresh_token":"[redacted]","Set-Cookie":"[redacted]"})");
    row("keys are redacted too", R"({"ana@example.com":1})", R"({"[redacted]":1})");
    row("jwt and bearer in values", R"(["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln","Bearer abc"])",
        R"(["[redacted]","Bearer [redacted]"])");
    row("untouched",
        R"({"version":"0.1.3","id":"3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f","count":5,"ok":true,"x":null})",
        R"({"version":"0.1.3","id":"3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f","count":5,"ok":true,"x":null})");
}

void TestRedaction::redactData()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(compact(menvo::backend::redactData(json(input.constData()))), expected);
}

void TestRedaction::redactBreadcrumb_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    auto row = [](const char *name, const char *input, const char *expected) {
        QTest::newRow(name) << compact(json(input)) << compact(json(expected));
    };
    row("fetch body",
        R"({"category":"fetch","data":{"url":"https://h.example/rest/v1/p?apikey=k","method":"POST","body":"{\"email\":\"a@b.co\"}"}})",
        R"({"category":"fetch","data":{"url":"https://h.example/rest/v1/p","method":"POST"}})");
    row("http request_body", R"({"type":"http","data":{"status_code":400,"request_body":"pw"}})",
        R"({"type":"http","data":{"status_code":400}})");
    row("xhr response_body", R"({"category":"xhr","data":{"response_body":"tokens"}})",
        R"({"category":"xhr","data":{}})");
    row("network requestBody", R"({"category":"network","data":{"requestBody":{"password":"p"}}})",
        R"({"category":"network","data":{}})");
    row("nested responseBody", R"({"type":"HTTP","data":{"response":{"status":200,"responseBody":"x"}}})",
        R"({"type":"HTTP","data":{"response":{"status":200}}})");
    row("other breadcrumbs keep their keys, redacted",
        R"({"category":"ui.click","message":"clicked ana@example.com","data":{"body":"Bearer abc"}})",
        R"({"category":"ui.click","message":"clicked [redacted]","data":{"body":"Bearer [redacted]"}})");
}

void TestRedaction::redactBreadcrumb()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(compact(menvo::backend::redactBreadcrumb(json(input.constData()).toObject())), expected);
}

void TestRedaction::redactEventCoversEveryField()
{
    const QJsonObject event = json(R"({
        "event_id": "0123456789abcdef0123456789abcdef",
        "message": {"formatted": "signed in as ana@example.com"},
        "exception": {"values": [{"type": "std::runtime_error", "value": "Bearer abc rejected",
                                  "stacktrace": {"frames": [{"function": "f", "vars": {"pw": "x"}}]}}]},
        "request": {"url": "https://h.example/auth?token=t#f", "query_string": "token=t", "cookies": "c",
                    "headers": {"Authorization": "Basic dXNlcjpwYXNz", "Accept": "json"}},
        "extra": {"note": "for eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"},
        "contexts": {"app": {"who": "ana@example.com"}},
        "breadcrumbs": [{"category": "fetch", "data": {"body": "b", "url": "https://h.example/x?y=1"}}],
        "user": {"id": "p-1", "email": "ana@example.com", "ip_address": "10.0.0.1"}
    })")
                                  .toObject();
    const QJsonObject expected = json(R"({
        "event_id": "0123456789abcdef0123456789abcdef",
        "message": {"formatted": "signed in as [redacted]"},
        "exception": {"values": [{"type": "std::runtime_error", "value": "Bearer [redacted] rejected",
                                  "stacktrace": {"frames": [{"function": "f"}]}}]},
        "request": {"url": "https://h.example/auth",
                    "headers": {"Authorization": "[redacted]", "Accept": "json"}},
        "extra": {"note": "for [redacted]"},
        "contexts": {"app": {"who": "[redacted]"}},
        "breadcrumbs": {"values": [{"category": "fetch", "data": {"url": "https://h.example/x"}}]},
        "user": {"id": "p-1"}
    })")
                                     .toObject();
    QCOMPARE(compact(menvo::backend::redactEvent(event)), compact(expected));
}

QTEST_GUILESS_MAIN(TestRedaction)
#include "tst_redaction.moc"
