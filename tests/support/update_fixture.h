/*
 * Sets up updater tests: releaseArchive builds a gzipped tar of a fake release, UpdateFixture lays
 * out an installed version under a temporary folder with a current symlink, and publish() puts a
 * signed manifest and package on the local UpdateServer. service() builds the updater lazily from
 * options, so a test may change options only before its first call; started then shows every
 * launch the updater asked for.
 */
#pragma once

#include "support/minisign_signer.h"
#include "support/update_server.h"
#include "updater/updater_service.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace menvo::test {

inline const QString kUpdatePlatform = QStringLiteral("linux-x86_64");

// A release archive as scripts/package lays it out, made by tar: bin/menvo and VERSION in one
// folder, and empty files named by `beside` next to that folder (which no archive should hold).
inline QByteArray releaseArchive(const QString &version, const QStringList &beside = {})
{
    // Everything is built in a temporary tree that is removed on return; only tar's output
    // survives.
    QTemporaryDir tree;
    const QString top = tree.filePath(QStringLiteral("zorvane-menvo-") + version);
    QDir().mkpath(top + QStringLiteral("/bin"));
    QFile bin(top + QStringLiteral("/bin/menvo"));
    bin.open(QIODevice::WriteOnly);
    bin.write("#!/bin/sh\n");
    bin.close();
    bin.setPermissions(bin.permissions() | QFileDevice::ExeOwner);
    QFile v(top + QStringLiteral("/VERSION"));
    v.open(QIODevice::WriteOnly);
    v.write(version.toUtf8());
    v.close();
    QStringList members { QFileInfo(top).fileName() };
    for (const QString &name : beside) {
        QFile extra(tree.filePath(name));
        extra.open(QIODevice::WriteOnly);
        members << name;
    }
    QProcess tar;
    tar.setWorkingDirectory(tree.path());
    // Members are named relative to the tree, so entries start with the version folder's name; "-"
    // sends the archive to standard output, which is read back once tar exits.
    tar.start(QStringLiteral("tar"), QStringList { QStringLiteral("-czf"), QStringLiteral("-") } + members);
    tar.waitForFinished();
    return tar.readAllStandardOutput();
}

// A per-user install with 0.1.3 current, an update server on 127.0.0.1, a signing key and the
// updater over them; the starter records what it was asked to start.
struct UpdateFixture
{
    explicit UpdateFixture(const QString &binaryPath = {})
    {
        lib = root.filePath(QStringLiteral("lib/zorvane-menvo"));
        QDir().mkpath(lib + QStringLiteral("/0.1.3/bin"));
        // The link target is relative to lib, so current() reads back just the version folder
        // name.
        QFile::link(QStringLiteral("0.1.3"), lib + QStringLiteral("/current"));
        options.endpoint = QUrl(server.url(QStringLiteral("/latest.json")));
        options.publicKey = signer.publicKeyText();
        options.runningVersion = QStringLiteral("0.1.3");
        options.binaryPath = binaryPath.isEmpty() ? lib + QStringLiteral("/0.1.3/bin/menvo") : binaryPath;
        options.downloadFolder = root.filePath(QStringLiteral("downloads"));
        options.platform = kUpdatePlatform;
        options.processId = 4242;
    }

    // Serves a manifest offering `offered` with `package` signed by `by` as `signedVersion`.
    void publish(const QString &offered, const QByteArray &package, const MinisignSigner &by,
                 const QString &signedVersion, const QByteArray &served = {})
    {
        // The signed comment names signedVersion, not offered, so a test can sign one version and
        // advertise another.
        const QByteArray comment =
            QStringLiteral("product:zorvane-menvo\tversion:%1\tplatform:%2\tfile:pkg.tar.gz")
                .arg(signedVersion, kUpdatePlatform)
                .toUtf8();
        // The signature below is made over package, so a non-empty served makes the server deliver
        // bytes the signature does not cover.
        server.route("/pkg.tar.gz", { served.isEmpty() ? package : served, UpdateServer::Mode::Normal });
        const QJsonObject entry { { QStringLiteral("url"), server.url(QStringLiteral("/pkg.tar.gz")) },
                                  { QStringLiteral("signature"),
                                    QString::fromLatin1(by.sign(package, comment).toBase64()) } };
        const QJsonObject manifest { { QStringLiteral("version"), offered },
                                     { QStringLiteral("notes"), QStringLiteral("- Faster sync\n- Fixes") },
                                     { QStringLiteral("pub_date"), QStringLiteral("2026-12-20T10:00:00Z") },
                                     { QStringLiteral("platforms"),
                                       QJsonObject { { kUpdatePlatform, entry } } } };
        server.route("/latest.json", { QJsonDocument(manifest).toJson(), UpdateServer::Mode::Normal });
    }

    updater::UpdaterService &service()
    {
        // The starter always reports success and records the program and its arguments joined by
        // spaces.
        if (!updater)
            updater = std::make_unique<updater::UpdaterService>(
                options, network, [this](const QString &program, const QStringList &args) {
                    started << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
                    return true;
                });
        return *updater;
    }
    QString current() const
    {
        // Takes the last path component of the link target, e.g. "0.1.3" for the initial install.
        return QFileInfo(lib + QStringLiteral("/current")).symLinkTarget().section(QLatin1Char('/'), -1);
    }

    QTemporaryDir root;
    QString lib;
    UpdateServer server;
    MinisignSigner signer;
    // Members are destroyed in reverse order, so the updater goes before the network manager and
    // the server it uses, and the temporary root goes last.
    QNetworkAccessManager network;
    updater::UpdaterService::Options options;
    std::unique_ptr<updater::UpdaterService> updater;
    QStringList started;
};

} // namespace menvo::test
