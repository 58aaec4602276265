// The update download over loopback, in an optimized build: 100 MiB streamed into a private file
// with its BLAKE2b-512 digest taken while writing, then the minisign signature checked — against a
// plain download of the same file to a file, in the same run. Also the process's memory growth
// during the download (the package is never held whole) and the longest event-loop stall.
// The file is served by `python3 -m http.server` from a temporary folder, so the serving side's
// memory is not this process's.
//
// Run: ./build-bench/bench/bench_updater [MiB]

#include "support/minisign_signer.h"
#include "updater/download.h"
#include "updater/minisign.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

using namespace menvo;

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The longest gap between event-loop turns, and the largest resident size, while work runs.
struct Watch
{
    Watch()
    {
        base = residentKiB();
        clock.start();
        QObject::connect(&tick, &QTimer::timeout, [this] {
            stall = std::max(stall, clock.nsecsElapsed() / 1e6);
            clock.restart();
            peak = std::max(peak, residentKiB());
        });
        tick.start(0);
    }
    QElapsedTimer clock;
    QTimer tick;
    double stall = 0;
    qint64 base = 0;
    qint64 peak = 0;
};

template<typename T> T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

QCoro::Task<qint64> plainDownload(QNetworkAccessManager &network, QUrl url, QString path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    qint64 total = 0;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        const QByteArray chunk = reply->readAll();
        total += chunk.size();
        file.write(chunk);
    });
    co_await reply.get();
    file.write(reply->readAll());
    co_return total;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    QTemporaryDir served, downloads;
    QByteArray content(1 << 20, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) ^ (i >> 7));
    test::MinisignSigner signer;
    {
        QFile file(served.filePath(QStringLiteral("package.tar.gz")));
        file.open(QIODevice::WriteOnly);
        for (qint64 i = 0; i < mib; ++i)
            file.write(content);
    }
    QByteArray whole;
    {
        QFile file(served.filePath(QStringLiteral("package.tar.gz")));
        file.open(QIODevice::ReadOnly);
        whole = file.readAll();
    }
    const QByteArray signature = signer.sign(whole, "product:zorvane-menvo\tversion:0.2.0");
    whole.clear();
    whole.squeeze();

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.setWorkingDirectory(served.path());
    server.start(QStringLiteral("python3"),
                 { QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                   QStringLiteral("--bind"), QStringLiteral("127.0.0.1") });
    if (!server.waitForStarted(5000))
        return 1;
    QThread::msleep(700);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/package.tar.gz").arg(port));
    QNetworkAccessManager network;
    const updater::PublicKey key = updater::parsePublicKey(signer.publicKeyText());
    const updater::Signature parsed = updater::parseSignature(signature);

    // The floor for the digest: BLAKE2b-512 of the same bytes already in memory, no network or disk.
    std::vector<double> hashOnly;
    {
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer t;
            t.start();
            updater::FileDigest digest;
            for (qint64 i = 0; i < mib; ++i)
                digest.add(content.constData(), content.size());
            (void)digest.finish();
            hashOnly.push_back(t.nsecsElapsed() / 1e6);
        }
    }

    std::vector<double> plain, verified;
    double stall = 0;
    qint64 growthKiB = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        wait(plainDownload(network, url, downloads.filePath(QStringLiteral("plain"))));
        plain.push_back(t.nsecsElapsed() / 1e6);
        QFile::remove(downloads.filePath(QStringLiteral("plain")));

        Watch watch;
        t.restart();
        updater::Downloaded got =
            wait(updater::download(network, url, downloads.path(), updater::DownloadLimits {}));
        updater::verify(key, parsed, got.digest);
        verified.push_back(t.nsecsElapsed() / 1e6);
        stall = std::max(stall, watch.stall);
        growthKiB = std::max(growthKiB, watch.peak - watch.base);
    }
    server.kill();
    server.waitForFinished();
    std::sort(plain.begin(), plain.end());
    std::sort(verified.begin(), verified.end());
    std::sort(hashOnly.begin(), hashOnly.end());
    const double p = plain[plain.size() / 2], v = verified[verified.size() / 2];
    std::printf("%lld MiB over loopback, median of 5\n", qlonglong(mib));
    std::printf("plain download to a file        %8.1f ms\n", p);
    std::printf("download + digest + verify      %8.1f ms  ratio %.2fx (goal <= 1.15x: %s)\n", v, v / p,
                v / p <= 1.15 ? "met" : "missed");
    std::printf("BLAKE2b of the bytes in memory  %8.1f ms  (%.2fx the plain download: the floor)\n",
                hashOnly[1], hashOnly[1] / p);
    std::printf("memory growth during download   %8.1f MiB (goal <= 16 MiB: %s)\n", growthKiB / 1024.0,
                growthKiB <= 16 * 1024 ? "met" : "missed");
    std::printf("longest event-loop stall        %8.2f ms (goal <= 16 ms: %s)\n", stall,
                stall <= 16 ? "met" : "missed");
    return 0;
}
