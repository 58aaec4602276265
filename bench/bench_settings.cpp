// The settings screen, offscreen, in an optimized build. Figures, each beside a baseline measured
// in the same run:
// - opening /settings until it is painted (the profile has an avatar whose fetch is held back for
//   the whole run, so nothing on the open path may wait for the network); baseline: a blank screen
//   made and painted in the same window;
// - a light/dark switch until the whole window is repainted; baseline: a repaint alone;
// - a language switch until the whole window is repainted; baseline: a repaint alone;
// - choosing a 2 MB avatar until its upload is sent: the longest event-loop stall; baseline: the
//   longest stall of the idle loop over the same time.
//
// Run: ./build-bench/bench/bench_settings [rounds]

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "offscreen_window.h"
#include "stores/account_store.h"
#include "stores/auth_store.h"
#include "stores/profile_language.h"
#include "stores/settings_store.h"
#include "stores/sync_store.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/fake_sign_in.h"
#include "support/idle_sync_service.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/settings_stand_ins.h"
#include "support/temp_database.h"
#include "ui/kit/theme.h"
#include "ui/screens/settings/avatar_file.h"
#include "ui/screens/settings/settings_screen.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace menvo;

namespace {

const QString kUser = QStringLiteral("11111111-2222-4333-8444-555555555555");

struct Figures
{
    std::vector<double> ms;
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// How long `work` and then the window's whole repaint take: the layout and polish requests the
// work posted are delivered first, so the paint shows the finished result.
double timed(QWidget &window, const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    QCoreApplication::sendPostedEvents();
    window.repaint();
    return t.nsecsElapsed() / 1e6;
}

void report(const char *what, Figures figures, Figures baseline, double goal)
{
    const double median = figures.median(), base = baseline.median();
    std::printf(
        "%-34s median %7.2f ms  worst %7.2f ms  baseline %6.2f ms  ratio %5.1fx  (goal <= %.0f ms: %s)\n",
        what, median, figures.worst(), base, base > 0 ? median / base : 0, goal,
        figures.worst() <= goal ? "met" : "missed");
}

// The longest gap between turns of the event loop while `running` holds, in milliseconds.
double longestStall(const std::function<bool()> &running, int timeoutMs)
{
    QElapsedTimer clock, total;
    clock.start();
    total.start();
    double longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() / 1e6);
        clock.restart();
    });
    tick.start();
    while (running() && total.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    return longest;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 30;
    i18n::Translator::instance().setLanguage(QStringLiteral("en"));
    ui::installInterFont();

    test::FakeNetwork network;
    const QString avatarPath = QStringLiteral("/storage/v1/object/public/avatars/%1/avatar.png").arg(kUser);
    network.on(
        "POST", QStringLiteral("/auth/v1/token"),
        test::FakeResponse::json(200, test::passwordSessionAnswer(kUser, QStringLiteral("ana@example.com"))));
    QJsonObject profile { { QStringLiteral("id"), kUser },
                          { QStringLiteral("email"), QStringLiteral("ana@example.com") },
                          { QStringLiteral("full_name"), QStringLiteral("Ana Ruiz") },
                          { QStringLiteral("role"), QStringLiteral("nutritionist") },
                          { QStringLiteral("language"), QStringLiteral("en") },
                          { QStringLiteral("avatar_url"),
                            QStringLiteral("http://backend.test") + avatarPath },
                          { QStringLiteral("notification_prefs"), QJsonObject() },
                          { QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z") } };
    network.on("GET", QStringLiteral("/rest/v1/profiles"),
               test::FakeResponse::json(200, QJsonArray { profile }));
    // The avatar never answers while the figures are taken.
    network.on("GET", avatarPath, test::FakeResponse::empty(200).heldBack());
    network.on("PATCH", QStringLiteral("/rest/v1/profiles"), test::FakeResponse::empty(204));

    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    test::IdleSyncService sync;
    sync::RowFailureList rowFailures;
    backend::ClientOptions options;
    options.url = QUrl(QStringLiteral("http://backend.test"));
    options.anonKey = QStringLiteral("anon");
    backend::SupabaseClient client(options, storage, db.clock, &network);
    test::MemoryKeyValueStore keyValues;
    test::FakeConnectivity connectivity;
    test::NoColorScheme noScheme;
    ui::ThemeController theme;
    stores::AuthStore auth({ client, db.local(), sync, keyValues, db.clock, connectivity });
    stores::AccountStore account({ client, auth, sync, db.local(), db.clock });
    stores::ProfileLanguage language(client, db.local(), rowFailures);
    stores::SettingsStore settings(
        { keyValues, i18n::Translator::instance(), noScheme, theme, language.services() });
    stores::SyncStore syncStore({ db.local(), sync, connectivity, db.clock, rowFailures });
    test::runTask(auth.initialize());
    test::runTask(auth.signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
    if (!QTest::qWaitFor([&] { return auth.state().profile.has_value(); }, 5000))
        return 1;
    settings.setTheme(stores::ThemeChoice::Light);

    bench::OffscreenWindow host;
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;
    auto *scroll = new QScrollArea(&host.window);
    scroll->setWidgetResizable(true);
    host.column->addWidget(scroll);
    if (!host.show())
        return 1;
    const ui::SettingsDeps deps { .context = { *host.toasts, dialog, db.clock, [](const QString &) {}, kUser,
                                               preferences },
                                  .auth = auth,
                                  .account = account,
                                  .settings = settings,
                                  .sync = syncStore,
                                  .patientName = [](const QString &) { return std::optional<QString>(); } };

    // Opening, against a blank screen.
    Figures open, blank;
    for (int i = 0; i < rounds + 3; ++i) {
        const qsizetype requestsBefore = network.requests().size();
        const double opened = timed(host.window, [&] { scroll->setWidget(new ui::SettingsScreen(deps)); });
        const qsizetype started = network.requests().size() - requestsBefore;
        const double bare = timed(host.window, [&] { scroll->setWidget(new QWidget); });
        if (i >= 3) { // the first openings load fonts and icons
            open.ms.push_back(opened);
            blank.ms.push_back(bare);
        }
        if (i == 0)
            std::printf("requests started by an opening: %lld (answered during it: none, they are held)\n",
                        qlonglong(started));
    }
    report("open /settings", open, blank, 80);

    scroll->setWidget(new ui::SettingsScreen(deps));
    host.window.repaint();
    Figures themeSwitch, languageSwitch, repaint;
    for (int i = 0; i < rounds; ++i) {
        themeSwitch.ms.push_back(timed(host.window, [&] { settings.setDarkMode(i % 2 == 0); }));
        languageSwitch.ms.push_back(timed(host.window, [&] {
            i18n::Translator::instance().setLanguage(i % 2 == 0 ? QStringLiteral("es")
                                                                : QStringLiteral("en"));
        }));
        repaint.ms.push_back(timed(host.window, [] {}));
    }
    report("light/dark switch, repainted", themeSwitch, repaint, 100);
    report("language switch, repainted", languageSwitch, repaint, 150);

    // Choosing a 2 MB picture: the check and the decode run off the GUI thread.
    QTemporaryDir dir;
    QImage picture(1600, 1600, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y * 13) & 255, (x * y) & 255, (x ^ y) & 255));
    // The best quality that fits, then padded after the end of the picture to exactly 2 MiB.
    QByteArray bytes;
    for (int quality = 100; quality > 10 && (bytes.isEmpty() || bytes.size() > ui::kMaxAvatarBytes);
         quality -= 3) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", quality);
    }
    bytes.append(QByteArray(ui::kMaxAvatarBytes - bytes.size(), '\0'));
    QFile file(dir.filePath(QStringLiteral("avatar.jpg")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(bytes);
    file.close();
    const QString upload = QStringLiteral("/storage/v1/object/avatars/%1/avatar.jpg").arg(kUser);
    network.on("POST", upload, test::FakeResponse::json(200, QJsonObject {}));
    Figures stall, idle;
    for (int i = 0; i < std::min(rounds, 10); ++i) {
        auto *screen = new ui::SettingsScreen(deps);
        scroll->setWidget(screen);
        host.window.repaint();
        const qsizetype before = network.count("POST", upload);
        dialog.answerNextFile(file.fileName());
        QElapsedTimer took;
        took.start();
        screen->findChild<QPushButton *>(QStringLiteral("avatarUploadButton"))->click();
        stall.ms.push_back(longestStall([&] { return network.count("POST", upload) == before; }, 10000));
        const qint64 spent = took.elapsed();
        if (network.count("POST", upload) == before) {
            std::fprintf(stderr, "the upload was never sent\n");
            return 1;
        }
        QTest::qWait(50);
        QElapsedTimer idleFor;
        idleFor.start();
        idle.ms.push_back(longestStall([&] { return idleFor.elapsed() < spent; }, 10000));
    }
    std::printf("avatar file: %lld bytes\n", qlonglong(bytes.size()));
    report("choosing a 2 MB avatar: longest stall", stall, idle, 16);
    return 0;
}
