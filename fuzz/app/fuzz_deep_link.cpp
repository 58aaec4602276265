// The deep link and the browser sign-in's use of it, fed what another start of the program (or
// anyone able to open a URL) can hand this one. The input is read as the program's arguments
// (its lines, and the strings of the JSON array its first line may hold), and is also sent as it
// stands over the instance socket to a listening host::DeepLink. Checked:
// - DeepLink::addressesIn keeps exactly the arguments of the app's scheme ("<bundle id>://",
//   matched in any ASCII case; a scheme is ASCII by definition), in their order;
// - the instance socket announces exactly the addresses of the app's scheme among the strings of
//   the JSON array on the message's first line, and nothing at all when there are none;
// - the sign-in acts on an announced address (stores::matchesRedirect) only when an independent
//   RFC 3986 reading of its raw text finds the scheme <bundle id>, the host "auth" and the path
//   "/callback" (dot segments resolved, trailing slashes aside);
// - the parameters of an address acted on (stores::callbackParameters) are the query's form pairs
//   over the fragment's, the first of repeated names counting; the provider's error and the code
//   are read from them as documented; written back into a redirect they read back the same.

#include "fuzz_check.h"
#include "fuzz_event_loop.h"
#include "host/deep_link.h"
#include "host/identity.h"
#include "stores/browser_sign_in.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace menvo;

namespace {

using menvo::fuzz::spinUntil;

// Longer messages are refused by the instance before they are read; this target keeps below that.
constexpr qsizetype kLongestMessage = 32 * 1024;

QString asciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

bool hasAppScheme(const QString &text)
{
    const QString prefix = host::Identity::bundleId + QStringLiteral("://");
    return asciiLower(text.left(prefix.size())) == asciiLower(prefix);
}

QString percentDecoded(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

// RFC 3986, 5.2.4.
QString withoutDotSegments(QString input)
{
    QString output;
    while (!input.isEmpty()) {
        if (input.startsWith(QLatin1String("../")))
            input.remove(0, 3);
        else if (input.startsWith(QLatin1String("./")))
            input.remove(0, 2);
        else if (input.startsWith(QLatin1String("/./")))
            input.remove(0, 2);
        else if (input == QLatin1String("/."))
            input = QStringLiteral("/");
        else if (input.startsWith(QLatin1String("/../")) || input == QLatin1String("/..")) {
            input = QLatin1Char('/') + input.mid(input == QLatin1String("/..") ? 3 : 4);
            output.truncate(qMax<qsizetype>(output.lastIndexOf(QLatin1Char('/')), 0));
        } else if (input == QLatin1String(".") || input == QLatin1String("..")) {
            input.clear();
        } else {
            const qsizetype next =
                input.indexOf(QLatin1Char('/'), input.startsWith(QLatin1Char('/')) ? 1 : 0);
            const qsizetype take = next < 0 ? input.size() : next;
            output += input.left(take);
            input.remove(0, take);
        }
    }
    return output;
}

// Whether the raw text of an address names <bundle id>://auth/callback, read by RFC 3986 rather
// than by QUrl: scheme up to the first ':', an authority after "//" up to the next '/', '?' or
// '#', its host after any user info and before any port, then the path up to '?' or '#'.
bool namesTheRedirect(const QString &text)
{
    qsizetype end = text.size();
    for (const QChar stop : { QLatin1Char('?'), QLatin1Char('#') }) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0)
            end = qMin(end, at);
    }
    const QString head = text.left(end);
    const qsizetype colon = head.indexOf(QLatin1Char(':'));
    if (colon <= 0 || asciiLower(head.left(colon)) != asciiLower(host::Identity::bundleId))
        return false;
    const QString rest = head.mid(colon + 1);
    if (!rest.startsWith(QLatin1String("//")))
        return false;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
    const QString authority = slash < 0 ? rest.mid(2) : rest.mid(2, slash - 2);
    QString hostText = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    if (!hostText.startsWith(QLatin1Char('['))) {
        const qsizetype port = hostText.lastIndexOf(QLatin1Char(':'));
        if (port >= 0)
            hostText.truncate(port);
    }
    hostText = percentDecoded(hostText);
    // A host is ASCII; an international name counts by its ASCII (ACE) form.
    if (!isAscii(hostText))
        hostText = QString::fromLatin1(QUrl::toAce(hostText));
    if (asciiLower(hostText) != QLatin1String("auth"))
        return false;
    QString path = withoutDotSegments(percentDecoded(slash < 0 ? QString() : rest.mid(slash)));
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path == QLatin1String("/callback");
}

// Form data ("a=1&b=x+y"): '+' is a blank, the rest percent-decoded UTF-8; the first of repeated
// names counts.
QHash<QString, QString> formPairs(const QString &encoded)
{
    const auto decode = [](QString text) {
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        return percentDecoded(text);
    };
    QHash<QString, QString> out;
    for (const QString &pair : encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = decode(eq < 0 ? pair : pair.left(eq));
        if (!out.contains(name))
            out.insert(name, eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return out;
}

QString formEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

struct Harness
{
    QTemporaryDir folder { QDir(QDir::tempPath()).filePath(QStringLiteral("menvo-fuzz-link-XXXXXX")) };
    std::unique_ptr<host::DeepLink> link;
    QString serverName;
    QUrl redirect;
    QList<QStringList> announced;
};

Harness *harness = nullptr;

// What the sign-in does with an address the deep link announced.
void checkSignIn(const QString &address)
{
    const QUrl url(address);
    if (!stores::matchesRedirect(url, harness->redirect))
        return;
    FUZZ_CHECK(namesTheRedirect(address));

    const QHash<QString, QString> parameters = stores::callbackParameters(url);
    QHash<QString, QString> expected = formPairs(url.fragment(QUrl::FullyEncoded));
    const QHash<QString, QString> query = formPairs(url.query(QUrl::FullyEncoded));
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        expected.insert(it.key(), it.value());
    FUZZ_CHECK(parameters == expected);

    const std::optional<stores::ProviderFailure> failure = stores::providerFailure(parameters);
    QString error = parameters.value(QStringLiteral("error"));
    if (error.isEmpty())
        error = parameters.value(QStringLiteral("error_code"));
    FUZZ_CHECK(failure.has_value() == !error.isEmpty());
    if (failure) {
        FUZZ_CHECK(failure->error == error);
        FUZZ_CHECK(failure->description == parameters.value(QStringLiteral("error_description")));
        FUZZ_CHECK(!failure->message().isEmpty());
    }
    const std::optional<QString> code = stores::authorizationCode(parameters);
    FUZZ_CHECK(code.has_value() == !parameters.value(QStringLiteral("code")).isEmpty());
    if (code)
        FUZZ_CHECK(*code == parameters.value(QStringLiteral("code")));

    // The parameters, written back into the redirect as a query, read back the same.
    QStringList pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs << formEncoded(it.key()) + QLatin1Char('=') + formEncoded(it.value());
    QUrl rebuilt = harness->redirect;
    rebuilt.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    FUZZ_CHECK(stores::matchesRedirect(rebuilt, harness->redirect));
    FUZZ_CHECK(stores::callbackParameters(rebuilt) == parameters);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_deep_link";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("menvo.*=false"));

    harness = new Harness;
    FUZZ_CHECK(harness->folder.isValid());
    harness->serverName = harness->folder.filePath(QStringLiteral("link.socket"));
    harness->link = std::make_unique<host::DeepLink>(host::Identity::bundleId, harness->serverName);
    QObject::connect(harness->link.get(), &host::DeepLink::newUrls,
                     [](const QStringList &addresses) { harness->announced << addresses; });
    FUZZ_CHECK(harness->link->listen());
    harness->redirect = stores::browserSignInRedirect(host::Identity::bundleId);
    FUZZ_CHECK(harness->redirect.toString() == host::Identity::bundleId + QStringLiteral("://auth/callback"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Harness &h = *harness;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray firstLine = newline < 0 ? input : input.left(newline + 1);
    QStringList sent; // the strings of the first line's JSON array, as the instance reads them
    for (const QJsonValue &value : QJsonDocument::fromJson(firstLine).array())
        sent << value.toString();

    // Started with arguments.
    const QStringList arguments = QString::fromUtf8(input).split(QLatin1Char('\n')) + sent;
    const QStringList kept = h.link->addressesIn(arguments);
    QStringList ours;
    for (const QString &argument : arguments) {
        if (hasAppScheme(argument))
            ours << argument;
    }
    FUZZ_CHECK(kept == ours);
    for (const QString &address : kept)
        checkSignIn(address);

    // Handed over by a later start of the program.
    if (input.size() > kLongestMessage)
        return 0;
    h.announced.clear();
    {
        QLocalSocket socket;
        socket.connectToServer(h.serverName);
        FUZZ_CHECK(socket.waitForConnected(2000));
        socket.write(input + '\n');
        // The instance reads one line and closes the connection.
        FUZZ_CHECK(spinUntil([&socket] { return socket.state() == QLocalSocket::UnconnectedState; }, 10000));
    }
    QStringList expected;
    for (const QString &address : std::as_const(sent)) {
        if (hasAppScheme(address))
            expected << address;
    }
    if (expected.isEmpty())
        FUZZ_CHECK(h.announced.isEmpty());
    else
        FUZZ_CHECK(h.announced == QList<QStringList> { expected });
    for (const QStringList &addresses : std::as_const(h.announced)) {
        for (const QString &address : addresses)
            checkSignIn(address);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
