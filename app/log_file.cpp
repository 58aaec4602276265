#include "app/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace menvo::app {

namespace {

QFile *logFile = nullptr;
QtMessageHandler previous = nullptr;
bool installed = false;
QMutex mutex;
std::function<void(QtMsgType, const QString &, const QString &)> sink;
thread_local bool inSink = false;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        if (logFile && logFile->isOpen()) {
            const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' '
                + levelName(type) + ' ' + message.toUtf8() + '\n';
            logFile->write(line);
            logFile->flush();
        }
    }
    if (previous)
        previous(type, context, message);
    // Lines logged by the sink itself (a failed report) must not feed it again.
    if (sink && !inSink) {
        inSink = true;
        sink(type, QString::fromLatin1(context.category ? context.category : "default"), message);
        inSink = false;
    }
}

} // namespace

void setLogSink(std::function<void(QtMsgType type, const QString &category, const QString &line)> receiver)
{
    sink = std::move(receiver);
}

void installLogFile(const QString &path)
{
    constexpr qint64 kMaxSize = 2 * 1024 * 1024;
    // The log is the user's own: the folder and the file are private from the first byte.
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto *file = new QFile(path);
    const QIODevice::OpenMode mode =
        QFileInfo(path).size() > kMaxSize ? QIODevice::Truncate : QIODevice::Append;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Text | mode,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        delete file;
        return;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QMutexLocker lock(&mutex);
        delete logFile;
        logFile = file;
    }
    // Once per process: a second application (the tests build several) only moves the file, and
    // the handler never becomes its own "previous".
    if (!installed) {
        installed = true;
        // The console shows the line as written: its "[area]" tag comes first, not the category's
        // name (QT_MESSAGE_PATTERN still overrides this).
        qSetMessagePattern(QStringLiteral("%{message}"));
        previous = qInstallMessageHandler(handler);
    }
}

} // namespace menvo::app
