#pragma once

#include "ui/kit/overlay.h"
#include "updater/updater_service.h"

#include <QStringList>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace menvo::ui {

class Button;

// The release notes as list entries: per line, a leading run of white space followed by "-", "*"
// or one to six "#" and white space is removed, trailing white space too; empty lines go.
QStringList releaseNoteEntries(const QString &notes);

// The download's percentage: the smaller of 100 and the rounded share of the total; 40 without a
// total (none announced, or 0).
int downloadPercent(qint64 received, std::optional<qint64> total);

// "Update available": the offered and the running version, what's new, then the install with its
// progress, its error and Retry. It cannot be dismissed while the download or the install runs.
// `restart` is asked once the new version is in place (the app flushes, stops and quits).
class UpdateDialog : public ModalDialog
{
    Q_OBJECT
public:
    UpdateDialog(QWidget *window, updater::UpdaterService &service, std::function<void()> restart);

    Button *installButton() const { return install_; }
    Button *laterButton() const { return later_; }
    QProgressBar *progressBar() const { return progress_; }
    QLabel *statusLabel() const { return status_; }
    QStringList noteEntries() const;

private:
    void render();
    void startInstall();

    updater::UpdaterService &service_;
    std::function<void()> restart_;
    QWidget *notes_;
    QProgressBar *progress_;
    QLabel *status_;
    QLabel *error_;
    Button *later_;
    Button *install_;
};

} // namespace menvo::ui
