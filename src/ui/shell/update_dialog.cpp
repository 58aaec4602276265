/*
 * Builds the update dialog from the updater service's state and keeps it in step with it. The
 * constructor lays out the versions, the release notes, the progress bar, the status and error
 * labels and the two footer buttons once. render() then shows, hides and relabels them whenever
 * the service emits changed or the language changes. startInstall() starts the service's install
 * only from the Available or Failed phase, and calls the restart callback once the install has
 * ended in Installed.
 */
#include "ui/shell/update_dialog.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace menvo::ui {

using Phase = updater::UpdaterService::Phase;

QStringList releaseNoteEntries(const QString &notes)
{
    // Anchored at the line start and applied to one line at a time, so a marker in mid-line stays.
    // Example: "  ## Fixes" becomes "Fixes", while "-x" keeps its dash because no white space
    // follows it. Being static, the pattern is compiled once.
    static const QRegularExpression marker(QStringLiteral("^\\s*(?:[-*]|#{1,6})\\s+"));
    QStringList entries;
    for (QString line : notes.split(QLatin1Char('\n'))) {
        line.remove(marker);
        // Trailing white space goes one character at a time, which also drops a "\r" left by CRLF
        // notes; a line of only spaces ends up empty and is skipped below.
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        if (!line.isEmpty())
            entries << line;
    }
    return entries;
}

int downloadPercent(qint64 received, std::optional<qint64> total)
{
    // With no total, or one of 0 or less, a fixed 40 is returned so the bar still shows some fill;
    // render() then shows the text without a number.
    if (!total || *total <= 0)
        return 40;
    // Example: 512 of 2048 gives 25. A received count above the total, such as 3000 of 2000, would
    // give 150 and is capped at 100.
    return int(std::min<double>(100.0, std::round(double(received) / double(*total) * 100.0)));
}

UpdateDialog::UpdateDialog(QWidget *window, updater::UpdaterService &service, std::function<void()> restart)
    : ModalDialog(window, QStringLiteral("updater.title"), Size::Medium), service_(service),
      restart_(std::move(restart))
{
    setObjectName(QStringLiteral("updateDialog"));
    // Without a candidate a default one is used, so the labels show its empty fields instead of
    // failing.
    const updater::UpdateCandidate candidate =
        service_.state().candidate.value_or(updater::UpdateCandidate {});
    auto *available = new QLabel(this);
    available->setObjectName(QStringLiteral("updateAvailableLabel"));
    available->setProperty("kitRole", QStringLiteral("title"));
    auto *current = new QLabel(this);
    current->setProperty("kitRole", QStringLiteral("muted"));
    // The candidate is copied into the lambda, so the texts can be rebuilt on a language switch
    // without reading the service again.
    onLanguageChange(available, [available, current, candidate] {
        available->setText(i18n::tr(QStringLiteral("updater.available"),
                                    { { QStringLiteral("version"), candidate.version } }));
        current->setText(i18n::tr(QStringLiteral("updater.currentVersion"),
                                  { { QStringLiteral("version"), candidate.currentVersion } }));
    });
    contentLayout()->addWidget(available);
    contentLayout()->addWidget(current);

    // What's new: each entry plain text (the notes come from the server).
    notes_ = new QWidget(this);
    notes_->setObjectName(QStringLiteral("updateNotes"));
    auto *notesColumn = new QVBoxLayout(notes_);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    // The bullet is only in the shown text; the accessible name holds the bare entry, which
    // noteEntries() reads back.
    const QStringList entries = releaseNoteEntries(candidate.body);
    for (const QString &entry : entries) {
        QLabel *item =
            plainLabel(QStringLiteral("updateNoteEntry"), notes_, {}, QStringLiteral("•  ") + entry);
        item->setAccessibleName(entry);
        notesColumn->addWidget(item);
    }
    notesColumn->addStretch(1);
    // The heading and the scroll area are added only when there is at least one entry. Otherwise
    // notes_ stays a hidden child, so noteEntries() still finds no labels and returns an empty
    // list.
    if (!entries.isEmpty()) {
        auto *heading = new QLabel(this);
        heading->setProperty("kitRole", QStringLiteral("title"));
        onLanguageChange(heading,
                         [heading] { heading->setText(i18n::tr(QStringLiteral("updater.whatsNew"))); });
        contentLayout()->addWidget(heading);
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Caps the notes at 220 pixels so long release notes scroll instead of growing the dialog.
        scroll->setMaximumHeight(220);
        scroll->setWidget(notes_);
        contentLayout()->addWidget(scroll);
    } else {
        notes_->hide();
    }

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("updateProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("updateStatusLabel"));
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("updateErrorLabel"));
    error_->setWordWrap(true);
    error_->setProperty("variant", QStringLiteral("danger"));
    error_->setContentsMargins(8, 6, 8, 6);
    contentLayout()->addWidget(progress_);
    contentLayout()->addWidget(status_);
    contentLayout()->addWidget(error_);

    later_ = new Button(QStringLiteral("updater.later"), Button::Variant::Ghost, this);
    later_->setObjectName(QStringLiteral("updateLaterButton"));
    install_ = new Button(QStringLiteral("updater.installAndRestart"), Button::Variant::Primary, this);
    install_->setObjectName(QStringLiteral("updateInstallButton"));
    footerLayout()->addStretch(1);
    footerLayout()->addWidget(later_);
    footerLayout()->addWidget(install_);
    connect(later_, &QPushButton::clicked, this, &UpdateDialog::close);
    connect(install_, &QPushButton::clicked, this, &UpdateDialog::startInstall);
    // Every service change re-runs render(), so the dialog follows the download and install phases
    // without polling.
    connect(&service_, &updater::UpdaterService::changed, this, &UpdateDialog::render);
    onLanguageChange(this, [this] { render(); });
}

QStringList UpdateDialog::noteEntries() const
{
    QStringList out;
    for (const QLabel *label : notes_->findChildren<QLabel *>(QStringLiteral("updateNoteEntry")))
        out << label->accessibleName();
    return out;
}

void UpdateDialog::render()
{
    const auto &s = service_.state();
    // Downloading alone shows the bar. Installing, Installed and Restarting count as installing.
    // While either runs, the dialog cannot be dismissed, Later is disabled and the install button
    // shows busy.
    const bool downloading = s.phase == Phase::Downloading;
    const bool installing =
        s.phase == Phase::Installing || s.phase == Phase::Installed || s.phase == Phase::Restarting;
    const bool failed = s.phase == Phase::Failed;
    const bool running = downloading || installing;
    setDismissible(!running);
    progress_->setVisible(downloading);
    status_->setVisible(running);
    error_->setVisible(failed);
    if (downloading) {
        const int percent = downloadPercent(s.received, s.total);
        progress_->setValue(percent);
        // The percentage is put into words only for a positive total, so the 40 fallback from
        // downloadPercent is never shown as a number.
        const bool known = s.total && *s.total > 0;
        status_->setText(known ? i18n::tr(QStringLiteral("updater.downloadingPercent"),
                                          { { QStringLiteral("percent"), percent } })
                               : i18n::tr(QStringLiteral("updater.downloading")));
        // The bar has no visible text, so its accessible name mirrors the status line.
        progress_->setAccessibleName(status_->text());
    } else if (installing) {
        status_->setText(i18n::tr(QStringLiteral("updater.installing")));
    }
    // Set on every render even while hidden, so the text is already in the current language when a
    // failure shows it.
    error_->setText(i18n::tr(QStringLiteral("updater.installFailed")));
    later_->setEnabled(!running);
    // In Failed the primary button reads Retry but still runs startInstall().
    install_->setTextKey(failed ? QStringLiteral("updater.retry")
                                : QStringLiteral("updater.installAndRestart"));
    install_->setBusy(running);
}

void UpdateDialog::startInstall()
{
    const Phase phase = service_.state().phase;
    // A click during a run, or in any other phase, is ignored.
    if (phase != Phase::Available && phase != Phase::Failed)
        return;
    // After the task ends, the restart is asked only when the phase is Installed and a callback
    // was given; a failed install leaves the dialog open to show Failed.
    runFor<void>(this, service_.install(), [this] {
        if (service_.state().phase == Phase::Installed && restart_)
            restart_();
    });
    // Renders at once, so the busy state appears before the service's next changed signal.
    render();
}

} // namespace menvo::ui
