// menvo-gallery: every widget of the UI kit on one page, in light and dark and in the three
// languages. `--screenshot DIR` writes gallery-light.png and gallery-dark.png and exits.

#include "i18n/translator.h"
#include "stores/settings_store.h"
#include "ui/kit/charts.h"
#include "ui/kit/fields.h"
#include "ui/kit/overlay.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTextStream>
#include <QVBoxLayout>

using namespace menvo;
using namespace menvo::ui;

namespace {

QLabel *heading(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // A dynamic property rather than a subclass; a style sheet can select on it with a
    // [kitRole="title"] selector.
    label->setProperty("kitRole", QStringLiteral("title"));
    // The label is created without text and gets it only through this callback, which translates
    // `key` again whenever the language changes.
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    return label;
}

// Builds the first card: one row with a button of each variant, a busy button and an icon button,
// then a row of four badges and two trend chips. Every child is parented to the card, so the
// caller only has to place the card, and each widget gets a fixed object name to be found by.
QWidget *buildButtons(QWidget *parent)
{
    auto *card = new Card(QStringLiteral("planActions.column"), QStringLiteral("check"), parent);
    card->setObjectName(QStringLiteral("buttonsCard"));
    auto *row = new QHBoxLayout;
    auto *primary = new Button(QStringLiteral("common.save"), Button::Variant::Primary, card);
    primary->setObjectName(QStringLiteral("primaryButton"));
    auto *secondary = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, card);
    secondary->setObjectName(QStringLiteral("secondaryButton"));
    auto *danger = new Button(QStringLiteral("common.delete"), Button::Variant::Danger, card);
    danger->setObjectName(QStringLiteral("dangerButton"));
    auto *ghost = new Button(QStringLiteral("common.back"), Button::Variant::Ghost, card);
    ghost->setObjectName(QStringLiteral("ghostButton"));
    auto *busy = new Button(QStringLiteral("settings.syncNow"), Button::Variant::Primary, card);
    busy->setObjectName(QStringLiteral("busyButton"));
    // Shown in its busy state from the start; nothing in the gallery ever clears it.
    busy->setBusy(true);
    auto *iconButton = new IconButton(QStringLiteral("search"), QStringLiteral("common.search"), card);
    iconButton->setObjectName(QStringLiteral("searchIconButton"));
    // Added left to right in this order; the stretch that follows keeps them packed at the left
    // edge.
    for (QWidget *w :
         std::initializer_list<QWidget *> { primary, secondary, danger, ghost, busy, iconButton })
        row->addWidget(w);
    row->addStretch(1);
    card->contentLayout()->addLayout(row);

    auto *badges = new QHBoxLayout;
    const QList<QPair<QString, Badge::Variant>> badgeKeys {
        { QStringLiteral("status.active"), Badge::Variant::Success },
        { QStringLiteral("status.pending"), Badge::Variant::Warning },
        { QStringLiteral("status.inactive"), Badge::Variant::Neutral },
        { QStringLiteral("sync.pill.attention"), Badge::Variant::Danger }
    };
    for (const auto &[key, variant] : badgeKeys) {
        auto *badge = new Badge(QString(), variant, card);
        // The object name comes from the last dot-separated part of the key: "status.active" gives
        // "activeBadgeLabel", and "sync.pill.attention" gives "attentionBadgeLabel".
        badge->setObjectName(key.section(QLatin1Char('.'), -1) + QStringLiteral("BadgeLabel"));
        // The init-capture copies the key into the callback, because the structured binding ends
        // with this loop iteration. The accessible name is set after the text so that it follows
        // each translation.
        onLanguageChange(badge, [badge, key = key] {
            badge->setText(i18n::tr(key));
            badge->setAccessibleName(badge->text());
        });
        badges->addWidget(badge);
    }
    auto *toward = new TrendChip(card);
    toward->setObjectName(QStringLiteral("towardTrendChipLabel"));
    auto *away = new TrendChip(card);
    away->setObjectName(QStringLiteral("awayTrendChipLabel"));
    // A single callback, registered on `toward`, retranslates both chips. Only the trend words and
    // the comparison caption are translated; the arrows and the figures stay fixed.
    onLanguageChange(toward, [toward, away] {
        toward->setTrend(QStringLiteral("↓"),
                         QStringLiteral("-1.2 kg · ") + i18n::tr(QStringLiteral("trend.down")),
                         TrendChip::Tone::Toward, i18n::tr(QStringLiteral("anthropometry.vsLastMonth")));
        away->setTrend(QStringLiteral("↑"), QStringLiteral("+0.8% · ") + i18n::tr(QStringLiteral("trend.up")),
                       TrendChip::Tone::Away, i18n::tr(QStringLiteral("anthropometry.vsLastMonth")));
    });
    badges->addWidget(toward);
    badges->addWidget(away);
    badges->addStretch(1);
    card->contentLayout()->addLayout(badges);
    return card;
}

// Builds the form card. The confirm dialog and the drawer are parented to `window` rather than to
// the card, and the card gets only the two buttons that open them.
QWidget *buildFields(QWidget *parent, QWidget *window)
{
    auto *card = new Card(QStringLiteral("settings.profile"), QStringLiteral("inbox"), parent);
    card->setObjectName(QStringLiteral("fieldsCard"));
    auto *grid = new QGridLayout;
    auto *name = new TextField(QStringLiteral("auth.fullName"), TextField::Kind::Text, card);
    name->setObjectName(QStringLiteral("fullNameLineEdit"));
    name->setPlaceholderKey(QStringLiteral("auth.fullNamePlaceholder"));
    name->setText(QStringLiteral("Ana Ruiz"));
    auto *email = new TextField(QStringLiteral("auth.email"), TextField::Kind::Email, card);
    email->setObjectName(QStringLiteral("emailLineEdit"));
    email->setPlaceholderKey(QStringLiteral("auth.emailPlaceholder"));
    auto *date = new DateField(QStringLiteral("anthropometry.birthDate"), card);
    date->setObjectName(QStringLiteral("birthDateEdit"));
    date->setDate(QDate(1990, 4, 12));
    auto *goal = new Select(QStringLiteral("goal.label"), card);
    goal->setObjectName(QStringLiteral("goalComboBox"));
    // Each option value is paired with its translation key: "lose" goes with "goal.lose".
    for (const char *g : { "unset", "lose", "maintain", "gain" })
        goal->addOption(QLatin1String(g), QStringLiteral("goal.") + QLatin1String(g));
    auto *toggle = new Switch(QStringLiteral("settings.darkMode"), card);
    toggle->setObjectName(QStringLiteral("darkModeSwitch"));
    toggle->setChecked(true);
    auto *avatar = new Avatar(40, card);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setPerson(QStringLiteral("ana ruiz"));
    auto *progress = new ProgressBar(QStringLiteral("quillane.waterIntake"), card);
    progress->setObjectName(QStringLiteral("waterProgressBar"));
    progress->setValue(65);
    auto *language = new SegmentedChoice(QStringLiteral("settings.language"), card);
    language->setObjectName(QStringLiteral("languageSegmentedChoice"));
    // One option per supported language, each with the key "languages.<code>", and the current
    // language is selected at the start.
    for (const QString &code : i18n::Translator::supportedLanguages())
        language->addOption(code, QStringLiteral("languages.") + code);
    language->setValue(i18n::currentLanguage());
    // The two connections keep the choice and the translator in step in both directions. Picking a
    // segment switches the whole application's language, and a change made elsewhere moves the
    // selection. Both connections use `language` as their context, so they end when the widget is
    // destroyed.
    QObject::connect(language, &SegmentedChoice::valueChanged, language,
                     [](const QString &code) { i18n::Translator::instance().setLanguage(code); });
    QObject::connect(&i18n::Translator::instance(), &i18n::Translator::languageChanged, language,
                     [language](const QString &code) { language->setValue(code); });

    grid->addWidget(name, 0, 0);
    grid->addWidget(email, 0, 1);
    grid->addWidget(date, 1, 0);
    grid->addWidget(goal, 1, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(avatar);
    row->addWidget(toggle);
    row->addWidget(language);
    // The only widget with a stretch factor, so the progress bar takes the row's spare width.
    row->addWidget(progress, 1);
    card->contentLayout()->addLayout(grid);
    card->contentLayout()->addLayout(row);

    auto *dialogs = new QHBoxLayout;
    auto *openConfirm = new Button(QStringLiteral("mealPlan.deletePlan"), Button::Variant::Danger, card);
    openConfirm->setObjectName(QStringLiteral("openConfirmButton"));
    auto *openDrawer = new Button(QStringLiteral("sync.sheet.title"), Button::Variant::Secondary, card);
    openDrawer->setObjectName(QStringLiteral("openDrawerButton"));
    dialogs->addWidget(openConfirm);
    dialogs->addWidget(openDrawer);
    dialogs->addStretch(1);
    card->contentLayout()->addLayout(dialogs);
    // The dialog is created once and opened again on each click, rather than built per click.
    auto *confirm = new ConfirmDialog(window, QStringLiteral("mealPlan.deletePlan"),
                                      QStringLiteral("mealPlan.deleteConfirm"),
                                      ConfirmDialog::Variant::Danger, QStringLiteral("common.delete"));
    confirm->setObjectName(QStringLiteral("deletePlanConfirmDialog"));
    auto *drawer = new Drawer(window, QStringLiteral("sync.sheet.title"));
    drawer->setObjectName(QStringLiteral("syncDrawer"));
    auto *drawerText = new QLabel(drawer->panel());
    drawerText->setWordWrap(true);
    onLanguageChange(
        drawerText, [drawerText] { drawerText->setText(i18n::tr(QStringLiteral("sync.sheet.syncedBody"))); });
    drawer->contentLayout()->addWidget(drawerText);
    drawer->contentLayout()->addStretch(1);
    // The dialog and the drawer are the connection contexts, so a click after either is destroyed
    // does nothing.
    QObject::connect(openConfirm, &QPushButton::clicked, confirm, [confirm] { confirm->open(); });
    QObject::connect(openDrawer, &QPushButton::clicked, drawer, [drawer] { drawer->open(); });
    return card;
}

// Builds the table card on a model the caller owns. The rows mix an accented name, a name with a
// lowercase first letter, and numbered names where "10" and "2" order differently as text and as
// numbers. One row has no adherence value.
QWidget *buildLists(QWidget *parent, QStandardItemModel *model)
{
    auto *card = new Card(QStringLiteral("quillane.myPatients"), QStringLiteral("search"), parent);
    card->setObjectName(QStringLiteral("listsCard"));
    auto *table = new SortableTable(QStringLiteral("quillane.patients"),
                                    { { QStringLiteral("auth.fullName"), true },
                                      { QStringLiteral("patientsTable.adherence7"), true },
                                      { QStringLiteral("common.status"), false } },
                                    card);
    table->setObjectName(QStringLiteral("patientsSortableTable"));
    table->setEmptyMessageKey(QStringLiteral("quillane.noPatients"));
    table->setRowsActivatable(true);
    const QList<std::tuple<QString, QVariant, QString>> rows {
        { QStringLiteral("Émile Durand"), 86, QStringLiteral("status.active") },
        { QStringLiteral("ana Ruiz"), 43, QStringLiteral("status.active") },
        { QStringLiteral("Patient 10"), QVariant(), QStringLiteral("status.pending") },
        { QStringLiteral("Patient 2"), 100, QStringLiteral("status.inactive") },
    };
    model->setColumnCount(3);
    for (const auto &[name, adherence, status] : rows) {
        auto *nameItem = new QStandardItem(name);
        // The sort role holds the raw value, so adherence sorts by 86 rather than by the text
        // "86%". A missing value keeps an invalid QVariant there and shows "—".
        nameItem->setData(name, TableSortProxy::kSortRole);
        auto *adherenceItem = new QStandardItem(
            adherence.isValid() ? QStringLiteral("%1%").arg(adherence.toInt()) : QStringLiteral("—"));
        adherenceItem->setData(adherence, TableSortProxy::kSortRole);
        // The status text is translated once here, with no language callback, so it stays in the
        // language active when the table is built.
        auto *statusItem = new QStandardItem(i18n::tr(status));
        model->appendRow({ nameItem, adherenceItem, statusItem });
    }
    table->setSourceModel(model);
    // Column indexes count from 0, so 1 is the adherence column.
    table->activateHeader(1);
    table->setMinimumHeight(190);
    card->contentLayout()->addWidget(table);

    auto *states = new QHBoxLayout;
    // A loading table, an empty state and skeleton rows share one row, each with stretch 1, so
    // they get equal widths.
    auto *loading =
        new SortableTable(QStringLiteral("quillane.foods"), { { QStringLiteral("food.name"), true } }, card);
    loading->setObjectName(QStringLiteral("loadingSortableTable"));
    loading->setLoading(true);
    loading->setMinimumHeight(190);
    auto *empty = new EmptyState(QStringLiteral("quillane.noFoods"), QStringLiteral("search.noResultsHint"),
                                 QStringLiteral("quillane.addFood"), card);
    empty->setObjectName(QStringLiteral("foodsEmptyState"));
    auto *skeleton = new SkeletonRows(5, card);
    skeleton->setObjectName(QStringLiteral("patientsSkeletonRows"));
    states->addWidget(loading, 1);
    states->addWidget(empty, 1);
    states->addWidget(skeleton, 1);
    card->contentLayout()->addLayout(states);
    return card;
}

// The report's charts (z-score bars, Kerr ring, somatochart) in the theme's colours.
class ChartsPreview : public QWidget
{
public:
    using QWidget::QWidget;
    // The fixed coordinates in paintEvent fit this size: the somatochart ends at x = 550 + 210 =
    // 760, and the tallest drawing ends at y = 10 + 210 = 220, under 230. buildCharts also sets
    // this size as the minimum.
    QSize sizeHint() const override { return { 760, 230 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const paint::ChartColors colors = charts::themeColors();
        // Six scores from -5.2 to 4.0, including 0, each with its own bar colour. The caption is
        // the score with two decimals, so -5.2 is labelled "-5.20".
        const QList<std::pair<double, QColor>> scores {
            { -5.2, QColor(0x10, 0xb9, 0x81) }, { -1.25, QColor(0x3b, 0x82, 0xf6) },
            { 0.0, QColor(0xef, 0x44, 0x44) },  { 0.87, QColor(0xef, 0x44, 0x44) },
            { 2.5, QColor(0x7c, 0x3a, 0xed) },  { 4.0, QColor(0x7c, 0x3a, 0xed) }
        };
        for (qsizetype i = 0; i < scores.size(); ++i) {
            // Rows are 30 px apart starting at y = 10, so the sixth bar (i = 5) starts at y = 160,
            // with the kit's track height.
            const QRectF track(20, 10 + 30.0 * double(i), 280, paint::kZTrackHeight);
            paint::paintZScoreBar(painter, track, scores.at(i).first, scores.at(i).second,
                                  QString::number(scores.at(i).first, 'f', 2), colors);
        }
        paint::paintKerrRing(painter, QRectF(330, 10, 200, 200),
                             { { 22.1, QColor(0xf5, 0x9e, 0x0b) },
                               { 45.3, QColor(0xef, 0x44, 0x44) },
                               { 12.0, QColor(0x8b, 0x5c, 0xf6) },
                               { 11.5, QColor(0x64, 0x74, 0x8b) },
                               { 5.1, QColor(0x7c, 0x3a, 0xed) } },
                             colors);
        paint::paintSomatochart(painter, QRectF(550, 10, 210, 210), paint::somatochartPoint(1.5, 4.2),
                                colors);
    }
    // Colours are read from charts::themeColors() on each paint, so a palette change only needs a
    // repaint for a theme switch to show.
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
            update();
    }
};

// Builds the chart card: a weight trend of seven bars, then the painted report charts. The bar
// labels run "1/3", "5/3" and so on to "25/3" (1 + 4 × 6), and each value label has one decimal,
// such as "82.4".
QWidget *buildCharts(QWidget *parent)
{
    auto *card = new Card(QStringLiteral("anthropometry.weightTrend"), QString(), parent);
    card->setObjectName(QStringLiteral("chartsCard"));
    auto *trend = new charts::WeightTrendChart(card);
    trend->setObjectName(QStringLiteral("weightTrendChart"));
    const double weights[] = { 82.4, 81.9, 81.0, 80.2, 80.6, 79.1, 78.4 };
    QList<paint::TrendBar> bars;
    // The bound of 7 matches the seven entries of `weights`; a longer loop would read past the
    // array.
    for (int i = 0; i < 7; ++i)
        bars.append(
            { QStringLiteral("%1/3").arg(1 + 4 * i), weights[i], QString::number(weights[i], 'f', 1) });
    trend->setBars(bars);
    card->contentLayout()->addWidget(trend);
    auto *preview = new ChartsPreview(card);
    preview->setObjectName(QStringLiteral("reportChartsPreview"));
    preview->setMinimumSize(preview->sizeHint());
    card->contentLayout()->addWidget(preview);
    return card;
}

} // namespace

// Runs the gallery in dark theme, with the language taken from --language (default "en"). Without
// --screenshot it enters the event loop. With --screenshot it grabs the window once in light and
// once in dark, writes the images and exits with 0, or with 1 if the folder or a file cannot be
// written.
int main(int argc, char **argv)
{
    QString screenshotDir;
    // argv is scanned before QApplication exists, because the platform plugin is chosen when
    // QApplication is constructed. Only the form "--screenshot DIR" is seen here, and a trailing
    // "--screenshot" with no DIR is skipped by the i + 1 < argc bound.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--screenshot") == 0)
            screenshotDir = QString::fromLocal8Bit(argv[i + 1]);
    }
    // offscreen is forced only when QT_QPA_PLATFORM is unset, so a platform chosen by the caller
    // still wins.
    if (!screenshotDir.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("menvo-gallery"));
    // The options are declared so that --help lists them and process() accepts them; process()
    // ends the program on --help or on an unknown option. The screenshot folder itself comes from
    // the earlier scan.
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Write one PNG per theme into DIR and exit."),
                                  QStringLiteral("DIR"));
    QCommandLineOption language(QStringLiteral("language"), QStringLiteral("en, es or it."),
                                QStringLiteral("CODE"), QStringLiteral("en"));
    parser.addOptions({ screenshot, language });
    parser.process(app);

    installInterFont();
    // The language is set before any widget is built, so the first translations already use it.
    i18n::Translator::instance().setLanguage(parser.value(language));
    ThemeController theme;
    // The window starts dark, which matches the "dark" value selected in the theme choice below.
    theme.applyTheme(true, stores::ThemeChoice::Dark);

    QWidget window;
    window.setObjectName(QStringLiteral("galleryWindow"));
    window.resize(1100, 1000);
    auto *outer = new QVBoxLayout(&window);
    auto *top = new QHBoxLayout;
    top->addWidget(heading(QStringLiteral("settings.appearance"), &window));
    top->addStretch(1);
    auto *themeChoice = new SegmentedChoice(QStringLiteral("settings.theme.title"), &window);
    themeChoice->setObjectName(QStringLiteral("themeSegmentedChoice"));
    themeChoice->addOption(QStringLiteral("light"), QStringLiteral("settings.theme.light"));
    themeChoice->addOption(QStringLiteral("dark"), QStringLiteral("settings.theme.dark"));
    themeChoice->setValue(QStringLiteral("dark"));
    // Any value other than "dark" applies the light theme.
    QObject::connect(themeChoice, &SegmentedChoice::valueChanged, &theme, [&theme](const QString &value) {
        theme.applyTheme(value == QLatin1String("dark"),
                         value == QLatin1String("dark") ? stores::ThemeChoice::Dark
                                                        : stores::ThemeChoice::Light);
    });
    top->addWidget(themeChoice);
    outer->addLayout(top);

    auto *scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    // The model is a local of main, so it stays alive for the whole event loop or screenshot run.
    QStandardItemModel patients;
    column->addWidget(buildButtons(page));
    column->addWidget(buildFields(page, &window));
    column->addWidget(buildLists(page, &patients));
    column->addWidget(buildCharts(page));
    column->addStretch(1);
    scroll->setWidget(page);
    outer->addWidget(scroll);

    // Three toasts are shown at startup, one of each variant. The info toast carries an action
    // whose callback does nothing.
    auto *toasts = new ToastStack(&window);
    const auto showToasts = [toasts] {
        toasts->show(
            { i18n::tr(QStringLiteral("quillane.mealPlanCreated")), ToastVariant::Success, std::nullopt, 0 });
        toasts->show({ i18n::tr(QStringLiteral("errors.generic")), ToastVariant::Error, std::nullopt, 0 });
        toasts->show({ i18n::tr(QStringLiteral("mealPlan.leaveDraftNote")), ToastVariant::Info,
                       ToastAction { i18n::tr(QStringLiteral("planActions.draftRestore")), [] {} }, 0 });
    };
    showToasts();
    window.show();

    if (screenshotDir.isEmpty())
        return QApplication::exec();

    // mkpath also creates missing parent folders; if it fails, nothing is grabbed and the exit
    // code is 1.
    if (!QDir().mkpath(screenshotDir)) {
        QTextStream(stderr) << "cannot create " << screenshotDir << '\n';
        return 1;
    }
    // Light first, then dark. The choice is moved so the image shows the matching selected
    // segment, and the theme is also applied directly before grabbing.
    for (const bool dark : { false, true }) {
        themeChoice->setValue(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        theme.applyTheme(dark, dark ? stores::ThemeChoice::Dark : stores::ThemeChoice::Light);
        // Let the slide-in animations finish and the style sheet settle before grabbing.
        QElapsedTimer settle;
        settle.start();
        // Events keep being processed, up to 50 ms per call, until 400 ms have passed, so the grab
        // sees the finished state rather than a frame in mid-animation.
        while (settle.elapsed() < 400)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QString path =
            QDir(screenshotDir)
                .filePath(dark ? QStringLiteral("gallery-dark.png") : QStringLiteral("gallery-light.png"));
        // grab() renders the whole window, and save() picks the PNG format from the file
        // extension. Each written path is printed on stdout, one per line.
        if (!window.grab().save(path)) {
            QTextStream(stderr) << "cannot write " << path << '\n';
            return 1;
        }
        QTextStream(stdout) << path << '\n';
    }
    return 0;
}
