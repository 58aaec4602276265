/*
 * Fetches an update body over the network into a private temporary file, hashing each piece as it
 * is written, under size, stall and redirect limits. isFetchable gates every address, both the
 * first one and each redirect target. download makes one request per pass with manual redirects.
 * The reply's metaDataChanged and readyRead handlers record the status and length and stream
 * chunks into the file and the FileDigest. It then awaits the reply's end and either follows a
 * 3xx, throws DownloadError, or returns the still-open file with its digest and size.
 */
#include "updater/download.h"

#include "updater/minisign.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

namespace menvo::updater {

namespace {

// Caps the data Qt holds unread in the reply, so each readyRead hands over at most about this much
// to write and hash.
constexpr qint64 kReadAhead = 256 * 1024;

// Deletion goes through the event loop; it is used for the reply's unique_ptr below.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Compares the host text exactly, so only these three spellings count as this machine; any other
// name is refused over plain http.
bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

} // namespace

bool isFetchable(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty()
        && (url.scheme() == QLatin1String("https")
            || (url.scheme() == QLatin1String("http") && isLoopback(url)));
}

QCoro::Task<Downloaded> download(QNetworkAccessManager &network, QUrl url, QString folder,
                                 DownloadLimits limits, DownloadProgress progress)
{
    // The folder must exist before the temporary file can be opened in it.
    if (!QDir().mkpath(folder))
        throw DownloadError("the download folder cannot be made");
    Downloaded out;
    out.file =
        std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("download-XXXXXX.part")));
    if (!out.file->open())
        throw DownloadError("the download file cannot be created");
    // Owner read and write only. The open file travels in `out`, so every throw below drops `out`
    // and the temporary file with it.
    out.file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // One pass per request. A 3xx continues with the next address and `redirects` counts hops, so
    // with maxRedirects 5 the sixth redirect answer throws.
    for (int redirects = 0;; ++redirects) {
        if (!isFetchable(url))
            throw DownloadError("refused: not an https address");
        QNetworkRequest request(url);
        // Manual policy hands 3xx answers back to this loop, where the target is checked before it
        // is followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Released with deleteLater: the reply's own signals resume this coroutine, whose end
        // must not delete the reply inside them.
        std::unique_ptr<QNetworkReply, LaterDeleter> reply(network.get(request));
        // Qt reads no further ahead than this: the body flows through in bounded pieces (memory and
        // the time one piece takes to hash stay small) instead of piling up while one is hashed.
        reply->setReadBufferSize(kReadAhead);

        // Per-pass state: a redirect's body is never counted or written, so each pass starts from
        // zero.
        FileDigest digest;
        qint64 received = 0;
        std::optional<qint64> announced;
        QString failure;
        bool isRedirect = false;
        // Restarted by every readyRead, so limits.stall bounds the gap between pieces, not the
        // whole transfer.
        QTimer stall;
        stall.setSingleShot(true);
        // The abort is queued: it finishes the reply, which resumes this coroutine and ends its
        // frame, and that must not happen inside the signal (the timer's, the reply's) that asked.
        const auto abortSoon = [r = reply.get()] {
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        };
        QObject::connect(&stall, &QTimer::timeout, reply.get(), [&failure, abortSoon] {
            failure = QStringLiteral("the server stopped sending");
            abortSoon();
        });
        // Keeps the first reason, so a later overrun does not overwrite an earlier size refusal.
        const auto stop = [&failure, abortSoon](const QString &why) {
            if (failure.isEmpty())
                failure = why;
            abortSoon();
        };
        // Only a positive Content-Length sets `announced`; with 0 or no header, the checks fall
        // back to maxBytes alone.
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            isRedirect = status >= 300 && status < 400;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > 0)
                announced = length.toLongLong();
            if (announced && *announced > limits.maxBytes)
                stop(QStringLiteral("the package is larger than allowed"));
        });
        // The chunk is drained even when discarded, so a redirect body or the rest after a stop
        // does not clog the buffer. Example: maxBytes 100, announced 80, chunks 50 then 40 give 90
        // > 80 and stop.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
            stall.start(limits.stall);
            const QByteArray chunk = reply->readAll();
            if (isRedirect || !failure.isEmpty())
                return;
            received += chunk.size();
            if (received > limits.maxBytes || (announced && received > *announced)) {
                stop(QStringLiteral("the package is longer than announced or allowed"));
                return;
            }
            if (out.file->write(chunk) != chunk.size()) {
                stop(QStringLiteral("the download file cannot be written"));
                return;
            }
            digest.add(chunk.constData(), chunk.size());
            if (progress)
                progress(received, announced);
        });
        // Started before awaiting, so a server that never answers times out too.
        stall.start(limits.stall);
        co_await reply.get();
        stall.stop();
        // A recorded reason wins over the reply's own error, which an abort also sets.
        if (!failure.isEmpty())
            throw DownloadError(failure.toStdString());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 3xx passes here to be handled as a redirect below; with no HTTP answer at all the
        // status reads 0.
        if (reply->error() != QNetworkReply::NoError && !(status >= 300 && status < 400))
            throw DownloadError(QStringLiteral("the download failed (%1)").arg(status).toStdString());
        if (status >= 300 && status < 400) {
            if (redirects >= limits.maxRedirects)
                throw DownloadError("too many redirects");
            // Resolved against the current address, so a relative target such as /pkg/b.tar keeps
            // the scheme and host.
            const QUrl target =
                url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            // Only the https-to-http step is refused here; the next pass still applies isFetchable
            // to the target.
            if (url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
                throw DownloadError("refused: a redirect from https to plain http");
            url = target;
            continue;
        }
        if (status < 200 || status >= 300)
            throw DownloadError(QStringLiteral("the server answered %1").arg(status).toStdString());
        // Catches a body cut short: with 80 announced and 60 received, the reply can end without
        // an error.
        if (announced && received != *announced)
            throw DownloadError("the package is shorter than announced");
        // Flushed so the file holds every byte the digest covers; it stays open for the caller.
        if (!out.file->flush())
            throw DownloadError("the download file cannot be written");
        out.digest = digest.finish();
        out.size = received;
        co_return std::move(out);
    }
}

} // namespace menvo::updater
