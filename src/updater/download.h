#pragma once

#include <QTemporaryFile>
#include <QUrl>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QNetworkAccessManager;

namespace menvo::updater {

// A download that was refused or did not finish; the text says why (never the full address).
class DownloadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct DownloadLimits
{
    qint64 maxBytes = 512LL * 1024 * 1024; // a longer body aborts, announced or not
    std::chrono::milliseconds stall { 30000 }; // no byte for this long aborts
    int maxRedirects = 5;
};

// A body received whole into a private temporary file (created exclusively, readable by the user
// only, removed when this goes), with the BLAKE2b-512 digest of exactly the bytes written. The
// file stays open: what is verified is what gets installed, never re-read by name.
struct Downloaded
{
    std::unique_ptr<QTemporaryFile> file;
    std::array<unsigned char, 64> digest {};
    qint64 size = 0;
};

// Progress: the bytes received and the announced total (nothing when the server names none or
// names 0).
using DownloadProgress = std::function<void(qint64 received, std::optional<qint64> total)>;

// Whether an address may be fetched: https, or http to this machine (the local stand-in server).
bool isFetchable(const QUrl &url);

// Streams `url` into a temporary file in `folder`, hashing while writing. Redirects are followed
// only to fetchable addresses (never https to plain http), at most limits.maxRedirects times.
// Throws DownloadError for a refused address, a non-2xx answer, a body longer than announced or
// than the cap, a shorter one, a stall, or a file that cannot be written; the file is then gone.
QCoro::Task<Downloaded> download(QNetworkAccessManager &network, QUrl url, QString folder,
                                 DownloadLimits limits, DownloadProgress progress = {});

} // namespace menvo::updater
