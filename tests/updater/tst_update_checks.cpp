// The updater's checks: versions ordered as versions (0.1.10 above 0.1.9, a prerelease below its
// release, anything unreadable refused); the manifest read strictly and an update offered only
// when newer; the signed trusted comment matched against the manifest (no replay of an older
// package); and minisign signatures verified as minisign makes them (a key and signature from
// Debian's minisign, made now) and refused in every broken form.

#include "support/minisign_signer.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;
using namespace menvo::updater;

namespace {

// The only platform key manifestJson writes, and the platform the checks below claim to run on.
const QString kPlatform = QStringLiteral("linux-x86_64");

// Builds a manifest with a version, notes, a publication time and one package for kPlatform; the
// url defaults to https, so only rows that override it exercise the scheme rule.
QByteArray manifestJson(const QString &version,
                        const QString &url = QStringLiteral("https://u.example/m.tar.gz"))
{
    // The signature is a fixed short text; the manifest parsing shown here only needs it present,
    // and nothing in these tests verifies it.
    const QJsonObject package { { QStringLiteral("url"), url },
                                { QStringLiteral("signature"), QStringLiteral("c2ln") } };
    return QJsonDocument(
               QJsonObject { { QStringLiteral("version"), version },
                             { QStringLiteral("notes"), QStringLiteral("- Faster sync") },
                             { QStringLiteral("pub_date"), QStringLiteral("2026-12-20T10:00:00Z") },
                             { QStringLiteral("platforms"), QJsonObject { { kPlatform, package } } } })
        .toJson();
}

// Dereferences the optional without a check, so it may only be given readable versions such as
// "0.1.3".
Version v(const char *text)
{
    return *Version::parse(QString::fromLatin1(text));
}

// Feeds content to FileDigest in chunks so that chunked hashing can be checked against a single
// signature. For 300003 bytes and 7 pieces, step is 42857: seven chunks cover 299999 bytes and
// std::min trims the eighth to 4; max(1, ...) stops step from becoming 0 when content is shorter
// than pieces, which would never advance the loop.
std::array<unsigned char, 64> digestOf(const QByteArray &content, int pieces = 1)
{
    FileDigest digest;
    const qsizetype step = std::max<qsizetype>(1, content.size() / pieces);
    for (qsizetype at = 0; at < content.size(); at += step)
        digest.add(content.constData() + at, std::min(step, content.size() - at));
    return digest.finish();
}

} // namespace

class TstUpdateChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // order is the exact result expected from compareVersions: 1, 0 or -1.
        QTest::addColumn<int>("order");
        QTest::newRow("numbers, not text") << "0.1.10"
                                           << "0.1.9" << 1;
        QTest::newRow("equal") << "0.1.3"
                               << "0.1.3" << 0;
        // Build metadata after '+' plays no part in the order.
        QTest::newRow("build ignored") << "1.2.3+linux.7"
                                       << "1.2.3" << 0;
        QTest::newRow("major first") << "2.0.0"
                                     << "1.99.99" << 1;
        QTest::newRow("prerelease below its release") << "1.0.0-rc.1"
                                                      << "1.0.0" << -1;
        QTest::newRow("prerelease numbers") << "1.0.0-rc.10"
                                            << "1.0.0-rc.9" << 1;
        // A purely numeric prerelease identifier ranks below an alphanumeric one.
        QTest::newRow("numeric below alphanumeric") << "1.0.0-1"
                                                    << "1.0.0-alpha" << -1;
        // When all shared prerelease identifiers are equal, the one with more identifiers ranks
        // above.
        QTest::newRow("longer prerelease above") << "1.0.0-alpha.1"
                                                 << "1.0.0-alpha" << 1;
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto va = Version::parse(a), vb = Version::parse(b);
        QVERIFY(va && vb);
        // Comparing in both directions requires the order to be antisymmetric, and the exact
        // -1/0/1 values rather than just their sign.
        QCOMPARE(compareVersions(*va, *vb), order);
        QCOMPARE(compareVersions(*vb, *va), -order);
    }

    void manifestRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("<html>");
        QTest::newRow("an array") << QByteArray("[]");
        // "latest" is not a version and must be refused, not treated as newest.
        QTest::newRow("unreadable version") << manifestJson(QStringLiteral("latest"));
        QTest::newRow("plain http package")
            << manifestJson(QStringLiteral("0.2.0"), QStringLiteral("http://u.example/m"));
        // Written by hand because manifestJson always adds a signature.
        QTest::newRow("no signature") << QByteArray(
            "{\"version\":\"0.2.0\",\"platforms\":{\"linux-x86_64\":{\"url\":\"https://u.example/m\"}}}");
        // Appends kMaxManifestBytes spaces, so the text is still valid JSON but longer than the
        // limit, and the size limit alone refuses it.
        QTest::newRow("oversized")
            << manifestJson(QStringLiteral("0.2.0")).append(QByteArray(kMaxManifestBytes, ' '));
    }
    void manifestRefused()
    {
        QFETCH(QByteArray, json);
        // Every row must end in ManifestError rather than a partial Manifest.
        QVERIFY_THROWS_EXCEPTION(ManifestError, parseManifest(json));
    }

    // Offered only when newer than the running version and built for this platform.
    void offered_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("offers");
        QTest::newRow("newer") << "0.1.10"
                               << "0.1.9" << kPlatform << true;
        QTest::newRow("equal") << "0.1.3"
                               << "0.1.3" << kPlatform << false;
        QTest::newRow("older") << "0.1.2"
                               << "0.1.3" << kPlatform << false;
        // A prerelease ranks below its release, so 0.1.3-rc.1 is older than the running 0.1.3.
        QTest::newRow("prerelease of the running one") << "0.1.3-rc.1"
                                                       << "0.1.3" << kPlatform << false;
        // The manifest lists only linux-x86_64, so asking for linux-aarch64 finds no package even
        // though 0.2.0 is newer.
        QTest::newRow("other platform only") << "0.2.0"
                                             << "0.1.3"
                                             << "linux-aarch64" << false;
    }
    void offered()
    {
        QFETCH(QString, offered);
        QFETCH(QString, running);
        QFETCH(QString, platform);
        QFETCH(bool, offers);
        const Manifest m = parseManifest(manifestJson(offered));
        // Notes survive parsing unchanged, whatever the row.
        QCOMPARE(m.notes, QStringLiteral("- Faster sync"));
        const auto package = offeredPackage(m, *Version::parse(running), platform);
        QCOMPARE(package.has_value(), offers);
        if (offers)
            QCOMPARE(package->url, QUrl(QStringLiteral("https://u.example/m.tar.gz")));
    }

    // The signed trusted comment decides: an older signed package under a bumped manifest version
    // (a replay) or anything naming another product, platform or file is refused.
    void signedFields_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("accepted");
        const QString file = QStringLiteral("m.tar.gz");
        // The fields are separated by spaces here; the loop in signedFields splits them into the
        // hash that checkSignedFields takes.
        QTest::newRow("matching") << "product:zorvane-menvo version:0.2.0 platform:linux-x86_64 file:m.tar.gz"
                                  << true;
        QTest::newRow("older package, newer manifest")
            << "product:zorvane-menvo version:0.1.2 platform:linux-x86_64 file:m.tar.gz" << false;
        QTest::newRow("another product")
            << "product:other version:0.2.0 platform:linux-x86_64 file:m.tar.gz" << false;
        QTest::newRow("another platform")
            << "product:zorvane-menvo version:0.2.0 platform:linux-aarch64 file:m.tar.gz" << false;
        QTest::newRow("another file")
            << "product:zorvane-menvo version:0.2.0 platform:linux-x86_64 file:x.tar.gz" << false;
        // A trusted comment without a version key is refused.
        QTest::newRow("no version") << "product:zorvane-menvo platform:linux-x86_64 file:m.tar.gz" << false;
    }
    void signedFields()
    {
        QFETCH(QString, comment);
        QFETCH(bool, accepted);
        QHash<QString, QString> fields;
        // Each field is split at its first colon: section 0 is the key, and section 1 onward is
        // the value, so "version:0.2.0" gives "version" and "0.2.0", and a value containing colons
        // stays whole.
        for (const QString &field : comment.split(QLatin1Char(' ')))
            fields.insert(field.section(QLatin1Char(':'), 0, 0), field.section(QLatin1Char(':'), 1));
        // The signed fields must agree with this manifest's 0.2.0, the platform and file m.tar.gz;
        // 0.1.3 is passed as the running version.
        const Manifest m = parseManifest(manifestJson(QStringLiteral("0.2.0")));
        const auto check = [&] {
            checkSignedFields(fields, m, v("0.1.3"), kPlatform, QStringLiteral("m.tar.gz"));
        };
        if (accepted)
            check();
        else
            QVERIFY_THROWS_EXCEPTION(ManifestError, check());
    }

    void unreadableVersions_data()
    {
        QTest::addColumn<QString>("text");
        // Covers two parts, a leading 'v', a leading zero, four parts, an empty prerelease, an
        // empty identifier, a non-numeric part, a 20-digit major number and a leading zero in a
        // numeric prerelease identifier.
        for (const char *bad : { "", "1.2", "v1.2.3", "01.2.3", "1.2.3.4", "1.2.3-", "1.2.3-rc..1", "1.2.x",
                                 "99999999999999999999.0.0", "1.2.3-01" })
            QTest::newRow(bad) << QString::fromLatin1(bad);
    }
    void unreadableVersions()
    {
        QFETCH(QString, text);
        QVERIFY(!Version::parse(text));
    }

    // A key and a signature made by Debian's minisign verify, whatever the pieces the file is read in.
    void signedByMinisign()
    {
        const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        // The test fails rather than skips when minisign is absent, so a missing tool cannot pass
        // silently.
        if (minisign.isEmpty())
            QFAIL("minisign is not installed (scripts/setup-deps installs it)");
        QTemporaryDir dir;
        // 300003 bytes, so digestOf(content, 7) reads it in seven equal pieces plus a 4-byte
        // remainder.
        const QByteArray content = QByteArray(300000, 'p') + "end";
        QFile file(dir.filePath(QStringLiteral("menvo.tar.gz")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const auto run = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.start(minisign, args);
            QVERIFY(p.waitForFinished(30000));
            // On a non-zero exit, minisign's stderr becomes the failure message.
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        };
        // Generates a key pair without a password (-W), writing the public key to k.pub and the
        // secret key to k.sec in the temporary directory.
        run({ QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), QStringLiteral("k.pub"),
              QStringLiteral("-s"), QStringLiteral("k.sec") });
        // Signs the file with k.sec under a trusted comment whose fields are separated by tabs.
        run({ QStringLiteral("-S"), QStringLiteral("-W"), QStringLiteral("-s"), QStringLiteral("k.sec"),
              QStringLiteral("-m"), file.fileName(), QStringLiteral("-t"),
              QStringLiteral(
                  "product:zorvane-menvo\tversion:0.1.4\tplatform:linux-x86_64\tfile:menvo.tar.gz") });
        // minisign writes the signature beside the signed file with a .minisig suffix.
        QFile pub(dir.filePath(QStringLiteral("k.pub"))), sig(file.fileName() + QStringLiteral(".minisig"));
        QVERIFY(pub.open(QIODevice::ReadOnly) && sig.open(QIODevice::ReadOnly));
        const QByteArray pubText = pub.readAll(), sigText = sig.readAll();
        // The configuration's 152-character form, and the signature as a manifest carries it.
        const QString configured = QString::fromLatin1(pubText.toBase64());
        QCOMPARE(configured.size(), 152);
        const PublicKey key = parsePublicKey(configured);
        // The signature must verify both as minisign's text and as that text base64-encoded.
        for (const QByteArray &form : { sigText, sigText.toBase64() }) {
            // verify returns the trusted comment's fields keyed by name; the checks below read
            // three of them.
            const auto fields = verify(key, parseSignature(form), digestOf(content, 7));
            QCOMPARE(fields.value(QStringLiteral("version")), QStringLiteral("0.1.4"));
            QCOMPARE(fields.value(QStringLiteral("platform")), QStringLiteral("linux-x86_64"));
            QCOMPARE(fields.value(QStringLiteral("file")), QStringLiteral("menvo.tar.gz"));
        }
        // The key line alone is accepted too.
        QCOMPARE(parsePublicKey(QString::fromLatin1(pubText.split('\n').at(1))).key, key.key);
        // One extra byte changes the digest, so the same signature must now be refused.
        QVERIFY_THROWS_EXCEPTION(SignatureError,
                                 verify(key, parseSignature(sigText), digestOf(content + "x")));
    }

    void refused_data()
    {
        // kind selects the case in the switch inside refused().
        QTest::addColumn<int>("kind");
        QTest::newRow("tampered content") << 0;
        QTest::newRow("another key") << 1;
        QTest::newRow("legacy whole-file signature") << 2;
        QTest::newRow("trusted comment changed") << 3;
        QTest::newRow("same key id, another key") << 4;
        QTest::newRow("garbage") << 5;
    }
    void refused()
    {
        QFETCH(int, kind);
        // other's public key is never given to verify, so anything it signs must fail against key.
        test::MinisignSigner signer, other;
        const QByteArray content("the package");
        const QByteArray comment("product:zorvane-menvo\tversion:0.1.4");
        const PublicKey key = parsePublicKey(signer.publicKeyText());
        const auto attempt = [&]() {
            switch (kind) {
            case 0:
                return verify(key, parseSignature(signer.sign(content, comment)), digestOf(content + "!"));
            case 1:
                return verify(key, parseSignature(other.sign(content, comment)), digestOf(content));
            case 2:
                return verify(key, parseSignature(signer.sign(content, comment, { .legacy = true })),
                              digestOf(content));
            case 3:
                return verify(key, parseSignature(signer.sign(content, comment, { .badGlobal = true })),
                              digestOf(content));
            case 4: {
                // Another key's signature carrying this key's id.
                Signature s = parseSignature(other.sign(content, comment));
                // Copying this key's id makes the id match, so only the signature check itself can
                // refuse it.
                s.keyId = key.keyId;
                return verify(key, s, digestOf(content));
            }
            default:
                // Malformed text may be refused by parseSignature or by verify; both run inside
                // attempt, so either counts.
                return verify(key,
                              parseSignature("untrusted comment: x\nnot base64\ntrusted comment: y\nz\n"),
                              digestOf(content));
            }
        };
        // The assertion also catches a SignatureError thrown while parsing, since parsing happens
        // inside attempt.
        QVERIFY_THROWS_EXCEPTION(SignatureError, attempt());
        // The untouched signature of the same signer goes through.
        QCOMPARE(verify(key, parseSignature(signer.sign(content, comment)), digestOf(content))
                     .value(QStringLiteral("version")),
                 QStringLiteral("0.1.4"));
    }

    void badKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QStringLiteral("@@@@");
        QTest::newRow("short key line") << QStringLiteral("RWTugzIYMfTLmbW5esiepepX");
        // Two marker bytes followed by 40 bytes, base64-encoded; parsePublicKey must refuse it.
        QTest::newRow("other algorithm")
            << QString::fromLatin1(QByteArray("Xx" + QByteArray(40, 'a')).toBase64());
    }
    void badKeys()
    {
        QFETCH(QString, text);
        // Each row must throw SignatureError rather than return a key.
        QVERIFY_THROWS_EXCEPTION(SignatureError, parsePublicKey(text));
    }
};

QTEST_MAIN(TstUpdateChecks)
#include "tst_update_checks.moc"
