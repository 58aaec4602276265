/*
 * Edits one meal plan in a working copy, copy_, which every edit changes and every render reads;
 * an empty plan id starts a blank new plan, and any other id is loaded from the plan store. A
 * stacked widget switches between a loading page, a load-failed page, a not-found page and the
 * scrolling editor. onPlanChanged follows the store, and fillFrom resets the copy, the base node
 * ids and the dirty state from a stored plan tree. Each edit goes through markDirty, which flags
 * the navigation guard and restarts a 600 ms timer whose writeDraft stores a draft in the
 * preferences; offerDraft and restoreDraft bring that draft back through a banner. save and
 * exportPdf are coroutines that first validate through checkBeforeWriting, and each confirmation
 * goes through ask, one dialog at a time.
 */
#include "ui/screens/meal_plan_builder/builder_screen.h"

#include "export/meal_plan_pdf.h"
#include "host/clock.h"
#include "host/dialog.h"
#include "host/log.h"
#include "host/paths.h"
#include "i18n/number_input.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/food_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/macro_summary.h"
#include "ui/kit/overlay.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/meal_plan_builder/day_column.h"
#include "ui/screens/meal_plan_builder/food_picker.h"
#include "ui/screens/meal_plan_builder/meal_card.h"
#include "ui/shell/navigation_guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

namespace menvo::ui {

namespace {

// The five numeric targets. The first string is the slot read by copy_.fields.text(key) and
// copy_.target(key); the second is the translation key of its label. buildPlanCard appends endDate
// after these, so the target row has six columns.
const QList<std::pair<QString, QString>> kTargetFields = {
    { QStringLiteral("calories"), QStringLiteral("mealPlan.targetCalories") },
    { QStringLiteral("protein"), QStringLiteral("mealPlan.targetProtein") },
    { QStringLiteral("carbs"), QStringLiteral("mealPlan.targetCarbs") },
    { QStringLiteral("fat"), QStringLiteral("mealPlan.targetFat") },
    { QStringLiteral("water"), QStringLiteral("mealPlan.targetWater") },
};

// Builds a wrapping label for a form field. setBuddy ties the label to the field, so the label's
// mnemonic moves focus to that field.
QLabel *fieldLabel(const QString &key, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setBuddy(buddy);
    // Long labels (Italian, Spanish) wrap rather than widen the form past the window.
    label->setWordWrap(true);
    // The label is created without text; its text comes from this language callback, so it is
    // translated again whenever the language changes.
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    return label;
}

} // namespace

// An empty plan id means a new plan. isNew_ is read from the member planId_, not from the
// moved-from parameter. All four pages are built here, and afterwards only the stack switches
// between them.
MealPlanBuilderScreen::MealPlanBuilderScreen(Deps deps, QString planId, QString clientId, QWidget *parent)
    : QWidget(parent), d_(std::move(deps)), planId_(std::move(planId)), isNew_(planId_.isEmpty())
{
    setObjectName(QStringLiteral("mealPlanBuilderScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    // Loading page: one muted label, held at the top by the stretch below it.
    loading_ = new QWidget(stack_);
    auto *loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->setContentsMargins(32, 28, 32, 28);
    loadingColumn->addWidget(
        plainLabel(QStringLiteral("builderLoadingLabel"), loading_, QStringLiteral("muted")));
    loadingColumn->addStretch(1);
    // The load-failed page's action calls load() again (wired below). The not-found page's action
    // goes back to the meal plans list.
    loadFailed_ = new EmptyState(QStringLiteral("mealPlan.loadErrorTitle"), QStringLiteral("errors.generic"),
                                 QStringLiteral("common.tryAgain"), stack_);
    loadFailed_->setObjectName(QStringLiteral("builderLoadFailedState"));
    notFound_ =
        new EmptyState(QStringLiteral("mealPlan.notFoundTitle"),
                       QStringLiteral("mealPlan.notFoundDescription"), QStringLiteral("common.back"), stack_);
    notFound_->setObjectName(QStringLiteral("builderNotFoundState"));

    // The scroll area sizes editor_ to its own width and never scrolls sideways, so wide content
    // has to wrap or shrink rather than overflow.
    scroll_ = new QScrollArea(stack_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_ = new QWidget(scroll_);
    editor_->setObjectName(QStringLiteral("builderEditor"));
    auto *column = new QVBoxLayout(editor_);
    column->setContentsMargins(32, 24, 32, 28);
    column->setSpacing(16);

    // Breadcrumb: where the plan belongs, then its title.
    auto *crumbs = new QHBoxLayout;
    crumbs->setSpacing(4);
    // renderHeader replaces this text key with the patients one when the stored plan belongs to a
    // listed patient, and it shows breadcrumbPatient_ only in that case.
    breadcrumbLink_ = new Button(QStringLiteral("quillane.mealPlans"), Button::Variant::Ghost, editor_);
    breadcrumbLink_->setObjectName(QStringLiteral("breadcrumbRootButton"));
    breadcrumbPatient_ = new Button(QString(), Button::Variant::Ghost, editor_);
    breadcrumbPatient_->setObjectName(QStringLiteral("breadcrumbPatientButton"));
    breadcrumb_ = plainLabel(QStringLiteral("breadcrumbTitleLabel"), editor_, QStringLiteral("muted"));
    breadcrumb_->setWordWrap(false);
    crumbs->addWidget(breadcrumbLink_);
    crumbs->addWidget(breadcrumbPatient_);
    crumbs->addWidget(breadcrumb_);
    crumbs->addStretch(1);
    column->addLayout(crumbs);

    // Header: back, heading, unsaved badge; delete and save at the right.
    auto *header = new QHBoxLayout;
    auto *back = new Button(QStringLiteral("common.back"), Button::Variant::Ghost, editor_);
    back->setObjectName(QStringLiteral("builderBackButton"));
    header->addWidget(back);
    heading_ = plainLabel(QStringLiteral("builderHeadingLabel"), editor_, QStringLiteral("heading"));
    heading_->setWordWrap(false);
    header->addWidget(heading_);
    // renderHeader shows the badge only while dirty_ is set. It shows draftStatus_ only while the
    // form is dirty and a draft write has succeeded.
    dirtyBadge_ = new Badge(QString(), Badge::Variant::Warning, editor_);
    dirtyBadge_->setObjectName(QStringLiteral("unsavedBadge"));
    header->addWidget(dirtyBadge_);
    draftStatus_ = plainLabel(QStringLiteral("draftSavedLabel"), editor_, QStringLiteral("muted"));
    draftStatus_->setWordWrap(false);
    header->addWidget(draftStatus_);
    header->addStretch(1);
    // renderHeader hides export and delete for a new plan, and it disables export while an export
    // is running.
    exportButton_ =
        new IconButton(QStringLiteral("arrow-down"), QStringLiteral("quillane.exportPDF"), editor_);
    exportButton_->setObjectName(QStringLiteral("exportPdfButton"));
    header->addWidget(exportButton_);
    deleteButton_ = new Button(QStringLiteral("mealPlan.deletePlan"), Button::Variant::Danger, editor_);
    deleteButton_->setObjectName(QStringLiteral("deletePlanButton"));
    saveButton_ = new Button(QStringLiteral("mealPlan.savePlan"), Button::Variant::Primary, editor_);
    saveButton_->setObjectName(QStringLiteral("savePlanButton"));
    header->addWidget(deleteButton_);
    header->addWidget(saveButton_);
    column->addLayout(header);
    // Shown by renderHeader when the stored plan changed while the form held unsaved edits.
    elsewhere_ = plainLabel(QStringLiteral("planChangedElsewhereLabel"), editor_);
    elsewhere_->hide();
    column->addWidget(elsewhere_);

    // The draft banner: an unsaved draft of this plan, restored or discarded by the user.
    banner_ = new QFrame(editor_);
    banner_->setObjectName(QStringLiteral("draftBanner"));
    banner_->setProperty("kitPanel", true);
    auto *bannerLine = new QHBoxLayout(banner_);
    bannerLine->setContentsMargins(12, 8, 12, 8);
    bannerText_ = plainLabel(QStringLiteral("draftBannerLabel"), banner_);
    bannerLine->addWidget(bannerText_, 1);
    auto *discardDraft =
        new Button(QStringLiteral("planActions.draftDiscard"), Button::Variant::Ghost, banner_);
    discardDraft->setObjectName(QStringLiteral("discardDraftButton"));
    auto *restoreDraft =
        new Button(QStringLiteral("planActions.draftRestore"), Button::Variant::Primary, banner_);
    restoreDraft->setObjectName(QStringLiteral("restoreDraftButton"));
    bannerLine->addWidget(discardDraft);
    bannerLine->addWidget(restoreDraft);
    banner_->hide();
    // The banner is created after elsewhere_ but inserted just above it, so it sits between the
    // header and the changed-elsewhere notice.
    column->insertWidget(column->indexOf(elsewhere_), banner_);
    connect(discardDraft, &QPushButton::clicked, this, &MealPlanBuilderScreen::discardDraft);
    connect(restoreDraft, &QPushButton::clicked, this, &MealPlanBuilderScreen::restoreDraft);
    // Debounce for draft writes: markDirty restarts this single-shot timer, so a draft is written
    // 600 ms after the last edit. For example, three keystrokes 200 ms apart give one write, 600
    // ms after the third.
    draftTimer_.setSingleShot(true);
    draftTimer_.setInterval(600);
    connect(&draftTimer_, &QTimer::timeout, this, &MealPlanBuilderScreen::writeDraft);

    // Column order: breadcrumb, header, banner, changed-elsewhere notice, plan card, macro
    // summary, then the day list beside the selected day.
    column->addWidget(buildPlanCard());
    summary_ = new MacroSummary(editor_);
    column->addWidget(summary_);

    auto *body = new QHBoxLayout;
    body->setSpacing(20);
    days_ = new DayColumn(editor_);
    days_->setFixedWidth(280);
    body->addWidget(days_, 0);
    dayPanel_ = new QWidget(editor_);
    dayPanel_->setObjectName(QStringLiteral("dayPanel"));
    auto *dayColumn = new QVBoxLayout(dayPanel_);
    dayColumn->setContentsMargins(0, 0, 0, 0);
    dayColumn->setSpacing(10);
    auto *nameLine = new QHBoxLayout;
    dayName_ = new Select(QStringLiteral("mealPlan.dayName"), dayPanel_);
    dayName_->setObjectName(QStringLiteral("dayNameSelect"));
    // One option per weekday key, labelled with its "days."-prefixed translation key. renderDay
    // may append one more item for a stored name that is not a weekday, and removes it again on
    // the next render.
    for (const QString &key : stores::weekdayKeys())
        dayName_->addOption(key, QStringLiteral("days.") + key);
    nameLine->addWidget(fieldLabel(QStringLiteral("mealPlan.dayName"), dayName_, dayPanel_));
    nameLine->addWidget(dayName_);
    nameLine->addStretch(1);
    dayColumn->addLayout(nameLine);
    mealsLayout_ = new QVBoxLayout;
    mealsLayout_->setSpacing(10);
    dayColumn->addLayout(mealsLayout_);
    addMeal_ = new Button(QStringLiteral("mealPlan.addMeal"), Button::Variant::Secondary, dayPanel_);
    addMeal_->setObjectName(QStringLiteral("addMealButton"));
    dayColumn->addWidget(addMeal_, 0, Qt::AlignLeft);
    dayColumn->addStretch(1);
    // renderDay shows this hint instead of dayPanel_ when no day is selected.
    noDayHint_ = plainLabel(QStringLiteral("noDaySelectedHint"), editor_, QStringLiteral("muted"));
    auto *right = new QVBoxLayout;
    right->addWidget(dayPanel_);
    right->addWidget(noDayHint_);
    right->addStretch(1);
    body->addLayout(right, 1);
    column->addLayout(body);
    column->addStretch(1);
    scroll_->setWidget(editor_);

    stack_->addWidget(loading_);
    stack_->addWidget(loadFailed_);
    stack_->addWidget(notFound_);
    stack_->addWidget(scroll_);

    // The picker is parented to the top-level window, not to this screen, so the destructor closes
    // and deletes it itself.
    picker_ = new FoodPicker(d_.foods, window());

    // Wiring.
    const auto leaveTo = [this](const QString &path) { d_.context.navigate(path); };
    // Goes to the patients list only when a stored plan is loaded and the form's chosen client is
    // a listed patient; otherwise it goes to the meal plans list.
    connect(breadcrumbLink_, &QPushButton::clicked, this, [this, leaveTo] {
        leaveTo(patientListed(copy_.fields.clientId) && loaded_ ? paths::patients() : paths::mealPlans());
    });
    connect(breadcrumbPatient_, &QPushButton::clicked, this,
            [this, leaveTo] { leaveTo(paths::patient(copy_.fields.clientId)); });
    // Returns to the stored plan's patient when that patient is listed. A new plan has no loaded_,
    // so client is empty and Back always leads to the meal plans list.
    connect(back, &QPushButton::clicked, this, [this, leaveTo] {
        const QString client = loaded_ ? loaded_->plan.clientId.value_or(QString()) : QString();
        leaveTo(patientListed(client) ? paths::patient(client) : paths::mealPlans());
    });
    connect(loadFailed_, &EmptyState::actionTriggered, this, &MealPlanBuilderScreen::load);
    connect(notFound_, &EmptyState::actionTriggered, this, [leaveTo] { leaveTo(paths::mealPlans()); });
    // runFor ties the save coroutine to this widget. The button relies on save()'s own saving_
    // check, while the shortcut also checks saving_ before starting it.
    connect(saveButton_, &QPushButton::clicked, this, [this] { runFor<bool>(this, save()); });
    connect(deleteButton_, &QPushButton::clicked, this, &MealPlanBuilderScreen::askDeletePlan);
    connect(exportButton_, &QToolButton::clicked, this, [this] { runFor<void>(this, exportPdf()); });
    // The platform's standard Save keys. WidgetWithChildrenShortcut limits them to times when
    // focus is inside this screen.
    auto *saveKeys = new QShortcut(QKeySequence::Save, this);
    saveKeys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKeys, &QShortcut::activated, this, [this] {
        if (!saving_)
            runFor<bool>(this, save());
    });
    // The value addDay returns becomes selected_, so the new day is the one shown. The current
    // clock time is passed to addDay.
    connect(days_, &DayColumn::addRequested, this, [this] {
        selected_ = copy_.addDay(d_.context.clock.nowMs());
        markDirty();
        renderDays();
        renderDay();
    });
    connect(days_, &DayColumn::selectRequested, this, &MealPlanBuilderScreen::selectDay);
    connect(days_, &DayColumn::moveRequested, this, &MealPlanBuilderScreen::moveDay);
    connect(days_, &DayColumn::removeRequested, this, &MealPlanBuilderScreen::askRemoveDay);
    // Only user changes reach the copy. filling_ drops echoes from renderAll, and an out-of-range
    // selected_ (no day) drops the change; renderDay also blocks this combo's signals while it
    // rebuilds the list.
    connect(dayName_, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_ || selected_ >= copy_.days.size())
            return;
        copy_.days[selected_].dayName = dayName_->currentValue();
        markDirty();
        renderDays();
    });
    // The new meal's id goes into expanded_, so its card is built open when renderDay runs.
    connect(addMeal_, &QPushButton::clicked, this, [this] {
        if (selected_ >= copy_.days.size())
            return;
        const int meal = copy_.addMeal(selected_, d_.context.clock.nowMs());
        expanded_.insert(copy_.days[selected_].meals[meal].id);
        markDirty();
        renderDays();
        renderDay();
    });
    // The picked food goes to the meal that openPicker stored in pickerMeal_. The checks drop the
    // pick if that day or meal no longer exists.
    connect(picker_, &FoodPicker::picked, this, [this](const stores::Food &food) {
        if (selected_ >= copy_.days.size() || pickerMeal_ < 0
            || pickerMeal_ >= copy_.days[selected_].meals.size())
            return;
        copy_.addItem(selected_, pickerMeal_, food, i18n::currentLanguage(), d_.context.clock.nowMs());
        expanded_.insert(copy_.days[selected_].meals[pickerMeal_].id);
        markDirty();
        renderDay();
        // Ready to type the new item's amount.
        const QList<ItemRow *> rows = mealCards_.value(pickerMeal_)->rows();
        if (!rows.isEmpty()) {
            rows.last()->quantityField()->setFocus(Qt::OtherFocusReason);
            rows.last()->quantityField()->selectAll();
        }
    });
    // Store changes go through onPlanChanged, which keeps unsaved edits. A changed patient list
    // rebuilds the patient combo.
    connect(&d_.plans, &stores::MealPlanStore::changed, this, &MealPlanBuilderScreen::onPlanChanged);
    connect(&d_.patients, &stores::PatientStore::changed, this, &MealPlanBuilderScreen::renderPatients);
    // A language change re-localises the labels; the working copy is kept as it is.
    onLanguageChange(this, [this] {
        renderHeader();
        renderPatients();
        renderDays();
        renderDay();
        renderSummary();
    });

    // The handler holds a QPointer, so a call that comes after the screen is gone returns false
    // instead of touching a deleted object. The destructor clears this handler as well.
    d_.guard.setSaveHandler([self = QPointer<MealPlanBuilderScreen>(this)]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->save();
    });
    // Leaving with Discard keeps the draft written so far (the leave dialog said it was saved on
    // this device) but stops any write still waiting: nothing is written after the user let go.
    epoch_ = d_.plans.epoch();
    // Quitting writes a draft still waiting (the window outlives the event loop's end).
    if (d_.beforeQuit)
        d_.beforeQuit(this, [self = QPointer<MealPlanBuilderScreen>(this)] {
            // The quit hook only flushes a draft that is waiting for its timer, and it does
            // nothing once the screen is gone.
            if (self)
                self->flushDraft();
        });
    // Once set, draftsStopped_ keeps markDirty from restarting the timer and keeps writeDraft and
    // flushDraft from writing, for the rest of this screen's life.
    d_.guard.setDiscardHandler([self = QPointer<MealPlanBuilderScreen>(this)] {
        if (self) {
            self->draftTimer_.stop();
            self->draftsStopped_ = true;
        }
    });
    // The guard gets the plan name and draft state before any edit happens.
    pushLeaveContext();

    // A new plan needs no load: the editor page is shown at once. loadedOnce_ is set for symmetry,
    // although load() returns early for new plans.
    if (isNew_) {
        copy_ = stores::PlanWorkingCopy::newPlan();
        // An unknown patient in the address is ignored.
        copy_.fields.clientId = clientId;
        loadedOnce_ = true;
        stack_->setCurrentWidget(scroll_);
    }
    // Patients are loaded only when a professional id is known. A failure is swallowed, and the
    // combo keeps whatever the store already holds.
    if (!d_.context.professionalId.isEmpty())
        runFor<void>(this, d_.patients.loadPatients(d_.context.professionalId), {},
                     [](std::exception_ptr) {});
    // load() does nothing for a new plan, and renderAll fills the widgets from copy_. A new plan
    // is offered its draft here; a stored plan is offered its draft on its first fill in
    // onPlanChanged.
    load();
    renderAll();
    if (isNew_)
        offerDraft();
}

// Flushes first, while the handlers are still set. It then clears every guard handler and the
// leave context, so the guard is never left calling into a destroyed screen.
MealPlanBuilderScreen::~MealPlanBuilderScreen()
{
    // A draft still waiting for its write is written now rather than lost.
    flushDraft();
    d_.guard.setDirty(false);
    d_.guard.setSaveHandler({});
    d_.guard.setDiscardHandler({});
    d_.guard.setLeaveContext({});
    // The picker has a separate parent, so it is closed and deleted here.
    if (picker_) {
        picker_->close();
        delete picker_;
    }
    // A dialog still open is closed and deleted here. A closed one has already been scheduled for
    // deletion by the deleteLater connection in ask.
    if (confirm_) {
        confirm_->close();
        delete confirm_.data();
    }
}

// Grid layout with six equal columns. Rows 0–1 hold the name (columns 0–2) and the patient (3–5).
// Rows 2–3 hold the description across all six. Rows 4–6 hold the label, field and error text of
// each target and the end date. Row 7 holds the active switch.
QWidget *MealPlanBuilderScreen::buildPlanCard()
{
    auto *card = new Card(QString(), QString(), editor_);
    card->setObjectName(QStringLiteral("planCard"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    card->contentLayout()->addLayout(grid);

    name_ = new TextField(QStringLiteral("mealPlan.name"), TextField::Kind::Text, card);
    name_->setObjectName(QStringLiteral("planNameField"));
    name_->setPlaceholderKey(QStringLiteral("mealPlan.namePlaceholder"));
    patient_ = new QComboBox(card);
    patient_->setObjectName(QStringLiteral("planPatientSelect"));
    grid->addWidget(fieldLabel(QStringLiteral("mealPlan.name"), name_, card), 0, 0, 1, 3);
    grid->addWidget(name_, 1, 0, 1, 3);
    grid->addWidget(fieldLabel(QStringLiteral("mealPlan.selectPatient"), patient_, card), 0, 3, 1, 3);
    grid->addWidget(patient_, 1, 3, 1, 3);

    description_ = new QPlainTextEdit(card);
    description_->setObjectName(QStringLiteral("planDescriptionEdit"));
    description_->setTabChangesFocus(true);
    // Sized for two lines plus 18 px. For example, with a line spacing of 16 px the field is 16 ×
    // 2 + 18 = 50 px tall.
    description_->setFixedHeight(description_->fontMetrics().lineSpacing() * 2 + 18);
    grid->addWidget(fieldLabel(QStringLiteral("mealPlan.description"), description_, card), 2, 0, 1, 6);
    grid->addWidget(description_, 3, 0, 1, 6);

    int column = 0;
    // The end date is added only to this local list, so copy_.target never sees it. It gets a
    // fixed date-format placeholder; each other field gets a translated placeholder keyed by its
    // label key plus "Placeholder".
    QList<std::pair<QString, QString>> fields = kTargetFields;
    fields << std::pair { QStringLiteral("endDate"), QStringLiteral("mealPlan.endsOn") };
    for (const auto &[key, labelKey] : fields) {
        auto *field = new TextField(labelKey, TextField::Kind::Text, card);
        field->setObjectName(key + QStringLiteral("TargetField"));
        if (key == QLatin1String("endDate"))
            field->setPlaceholderText(QStringLiteral("yyyy-mm-dd"));
        else
            field->setPlaceholderKey(labelKey + QStringLiteral("Placeholder"));
        QLabel *error = plainLabel(key + QStringLiteral("ErrorLabel"), card);
        error->hide();
        // targets_ and targetErrors_ share keys. renderAll and renderFieldErrors rely on this,
        // looking up the field for each error key.
        targets_.insert(key, field);
        targetErrors_.insert(key, error);
        grid->addWidget(fieldLabel(labelKey, field, card), 4, column, Qt::AlignBottom);
        grid->addWidget(field, 5, column);
        grid->addWidget(error, 6, column);
        // textEdited fires only for user typing, not for setText, so renderAll's fill marks
        // nothing dirty. An end-date edit marks the form dirty without starting the draft timer.
        // An error already shown is checked again on every keystroke, so it goes away as soon as
        // the value becomes valid; a hidden error waits for the next save or export.
        connect(field, &QLineEdit::textEdited, this, [this, key](const QString &text) {
            copy_.fields.text(key) = text;
            markDirty(key != QLatin1String("endDate"));
            renderSummary();
            if (!targetErrors_.value(key)->isHidden())
                renderFieldErrors(copy_.validate());
        });
        ++column;
    }
    // The visible text and the accessible name come from different keys, and both are set again on
    // each language change.
    active_ = new QCheckBox(card);
    active_->setObjectName(QStringLiteral("planActiveSwitch"));
    onLanguageChange(active_, [this] {
        active_->setText(i18n::tr(QStringLiteral("common.active")));
        active_->setAccessibleName(i18n::tr(QStringLiteral("mealPlan.toggleActivePlan")));
    });
    grid->addWidget(active_, 7, 0, 1, 6);
    for (int c = 0; c < 6; ++c)
        grid->setColumnStretch(c, 1);

    // The name feeds the header title and the leave context, so both are refreshed on each
    // keystroke.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString &text) {
        copy_.fields.name = text;
        markDirty();
        renderHeader();
        pushLeaveContext();
    });
    // textChanged also fires on setPlainText, so the filling_ check keeps renderAll from marking
    // the form dirty. The toggled handler below uses the same guard.
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        if (filling_)
            return;
        copy_.fields.description = description_->toPlainText();
        markDirty();
    });
    // activated fires only when the user picks an entry. renderPatients' setCurrentIndex does not
    // trigger it, and that call also runs under a signal blocker.
    connect(patient_, &QComboBox::activated, this, [this] {
        copy_.fields.clientId = patient_->currentData().toString();
        markDirty();
        renderHeader();
    });
    connect(active_, &QCheckBox::toggled, this, [this](bool on) {
        if (filling_)
            return;
        copy_.fields.active = on;
        markDirty();
    });
    return card;
}

// Shows the loading page and asks the store to load the plan with its details. On success
// onPlanChanged reads the result from the store's state. On failure the error is logged and the
// load-failed page is shown, whose action retries.
void MealPlanBuilderScreen::load()
{
    if (isNew_)
        return;
    stack_->setCurrentWidget(loading_);
    runFor<void>(
        this, d_.plans.loadMealPlanWithDetails(planId_),
        [this] {
            // Must be set before onPlanChanged, which ignores the store until the first load has
            // finished.
            loadedOnce_ = true;
            onPlanChanged();
        },
        [this](std::exception_ptr error) {
            log::error(log::mealPlans(), QStringLiteral("Could not load the meal plan:"),
                       log::describe(error));
            stack_->setCurrentWidget(loadFailed_);
        });
}

// The stored plan changed (loaded, saved, or synced from elsewhere): a clean form follows it; a
// form with unsaved edits keeps them and says the plan changed elsewhere.
void MealPlanBuilderScreen::onPlanChanged()
{
    // During a save, store changes are ignored, because save itself refills or adjusts the form
    // once savePlan returns.
    if (isNew_ || !loadedOnce_ || saving_)
        return;
    const std::optional<db::PlanTree> &current = d_.plans.state().currentPlan;
    if (!current || current->plan.id != planId_) {
        // Not-found is shown only before the first fill, and only once the store has stopped
        // loading. A plan that disappears later leaves the form as it is.
        if (!loaded_ && !d_.plans.state().isLoading)
            stack_->setCurrentWidget(notFound_);
        return;
    }
    // A first fill or a clean form takes the store's copy. A dirty form keeps its edits and
    // compares updatedAt with the tree it was based on; once set, changedElsewhere_ stays true
    // until the next fillFrom.
    if (!loaded_ || !dirty_) {
        const bool first = !loaded_;
        fillFrom(*current);
        if (first)
            offerDraft();
        return;
    }
    const bool same = current->plan.updatedAt == loaded_->plan.updatedAt;
    changedElsewhere_ = changedElsewhere_ || !same;
    renderHeader();
}

// loaded_ becomes the base for later saves and for the breadcrumb, and basedOn_ records the node
// ids of that tree. The selection is kept if still in range, else reset to 0; a plan with no days
// leaves 0 out of range, which renderDay treats as no day. setDirty(false) also stops any pending
// draft write.
void MealPlanBuilderScreen::fillFrom(const db::PlanTree &plan)
{
    loaded_ = plan;
    copy_ = stores::PlanWorkingCopy::fromPlan(plan, i18n::currentLanguage());
    basedOn_ = copy_.nodeIds();
    changedElsewhere_ = false;
    if (selected_ >= copy_.days.size())
        selected_ = 0;
    setDirty(false);
    stack_->setCurrentWidget(scroll_);
    renderAll();
}

// filling_ is raised while widget values are set, so the change handlers that check it ignore
// these echoes. Error labels are hidden, then each part is rendered again.
void MealPlanBuilderScreen::renderAll()
{
    filling_ = true;
    name_->setText(copy_.fields.name);
    description_->setPlainText(copy_.fields.description);
    for (auto it = targets_.cbegin(); it != targets_.cend(); ++it)
        it.value()->setText(copy_.fields.text(it.key()));
    active_->setChecked(copy_.fields.active);
    filling_ = false;
    for (QLabel *error : std::as_const(targetErrors_))
        error->hide();
    renderHeader();
    renderPatients();
    renderDays();
    renderDay();
    renderSummary();
}

// A new plan always shows the translated "new" title. A stored plan shows its trimmed name, or the
// generic edit title when the name is blank.
QString MealPlanBuilderScreen::title() const
{
    if (isNew_)
        return i18n::tr(QStringLiteral("quillane.newMealPlan"));
    const QString name = copy_.fields.name.trimmed();
    return name.isEmpty() ? i18n::tr(QStringLiteral("mealPlan.editPlan")) : name;
}

// An empty id is never listed. Any other id is looked up by a linear search through the store's
// current patient rows.
bool MealPlanBuilderScreen::patientListed(const QString &clientId) const
{
    if (clientId.isEmpty())
        return false;
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (row.clientId == clientId)
            return true;
    return false;
}

// Falls back to the raw client id when no patient row matches.
QString MealPlanBuilderScreen::patientLabel(const QString &clientId) const
{
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (row.clientId == clientId)
            return stores::nameOrEmail(row);
    return clientId;
}

void MealPlanBuilderScreen::renderHeader()
{
    // The breadcrumb follows the stored plan's client, not the combo. Choosing another patient
    // changes it only after a save refills loaded_.
    const QString client = loaded_ ? loaded_->plan.clientId.value_or(QString()) : QString();
    const bool underPatient = patientListed(client);
    breadcrumbLink_->setTextKey(underPatient ? QStringLiteral("quillane.patients")
                                             : QStringLiteral("quillane.mealPlans"));
    breadcrumbPatient_->setVisible(underPatient);
    if (underPatient)
        breadcrumbPatient_->setText(patientLabel(client) + QStringLiteral("  ›"));
    breadcrumb_->setText(QStringLiteral("›  ") + title());
    editor_->setAccessibleName(i18n::tr(QStringLiteral("common.breadcrumb")));
    heading_->setText(
        i18n::tr(isNew_ ? QStringLiteral("quillane.newMealPlan") : QStringLiteral("mealPlan.editPlan")));
    dirtyBadge_->setText(i18n::tr(QStringLiteral("mealPlan.unsavedChanges")));
    dirtyBadge_->setVisible(dirty_);
    deleteButton_->setVisible(!isNew_);
    exportButton_->setVisible(!isNew_);
    exportButton_->setEnabled(!exporting_);
    saveButton_->setBusy(saving_);
    // The draft time is formatted as a clock time in the clock's time zone, in the current
    // language.
    draftStatus_->setVisible(dirty_ && draftSavedAt_.has_value());
    if (draftSavedAt_)
        draftStatus_->setText(i18n::tr(QStringLiteral("mealPlan.draftSaved"),
                                       { { QStringLiteral("time"),
                                           i18n::formatClockTime(*draftSavedAt_, i18n::currentLanguage(),
                                                                 d_.context.clock.timeZone()) } }));
    elsewhere_->setText(i18n::tr(QStringLiteral("mealPlan.changedElsewhere")));
    elsewhere_->setVisible(changedElsewhere_);
}

// The patients whose link is active, by name; the plan's own patient stays listed (marked)
// whatever the state of the link, so saving never drops it silently.
void MealPlanBuilderScreen::renderPatients()
{
    // The blocker keeps the combo from emitting while it is cleared and refilled.
    const QSignalBlocker quiet(patient_);
    patient_->clear();
    // The first entry carries empty data, so it matches a plan with no client.
    patient_->addItem(i18n::tr(QStringLiteral("mealPlan.backlog")), QString());
    QList<stores::PatientRow> rows;
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (row.status == QLatin1String("active") || row.clientId == copy_.fields.clientId)
            rows << row;
    std::sort(rows.begin(), rows.end(), [](const stores::PatientRow &a, const stores::PatientRow &b) {
        return stores::nameOrEmail(a).localeAwareCompare(stores::nameOrEmail(b)) < 0;
    });
    // found starts true for an empty client, which the first entry already covers.
    bool found = copy_.fields.clientId.isEmpty();
    for (const stores::PatientRow &row : rows) {
        QString label = stores::nameOrEmail(row);
        if (row.status != QLatin1String("active"))
            label += QStringLiteral(" · ") + i18n::tr(QStringLiteral("status.") + row.status);
        patient_->addItem(label, row.clientId);
        found = found || row.clientId == copy_.fields.clientId;
    }
    // A patient the list does not hold (yet): kept for a stored plan, ignored from an address.
    if (!found) {
        // A stored plan keeps an unlisted client as a raw-id entry. A new plan drops such a client
        // only once the list is loaded and not empty; while loading or empty, the id is kept for
        // now.
        if (!isNew_ && loaded_)
            patient_->addItem(copy_.fields.clientId, copy_.fields.clientId);
        else if (d_.patients.state().patients.size() > 0 && !d_.patients.state().isLoading)
            copy_.fields.clientId.clear();
    }
    // findData gives -1 when nothing matches, and std::max turns that into the first entry, index
    // 0.
    patient_->setCurrentIndex(std::max(0, patient_->findData(copy_.fields.clientId)));
    // The breadcrumb shows patient names, so the header is redrawn with the new list.
    renderHeader();
}

void MealPlanBuilderScreen::renderDays()
{
    days_->setDays(copy_.days, selected_);
}

// Rebuilds every meal card. The old cards are hidden and deleted later, not at once, because this
// can run from inside one of their own signal handlers, such as removeItemRequested.
void MealPlanBuilderScreen::renderDay()
{
    for (MealCard *card : std::as_const(mealCards_)) {
        card->hide();
        card->deleteLater();
    }
    mealCards_.clear();
    const bool any = selected_ >= 0 && selected_ < copy_.days.size();
    dayPanel_->setVisible(any);
    noDayHint_->setVisible(!any);
    noDayHint_->setText(i18n::tr(QStringLiteral("mealPlan.addDay")));
    // The macro summary has nothing to total without a day, so it is hidden too.
    summary_->setVisible(any);
    if (!any)
        return;
    {
        // A stored name that is not a weekday is shown as it is, as one more choice.
        const QSignalBlocker quiet(dayName_);
        const QString name = copy_.days[selected_].dayName;
        // Drops any item past the weekday options left by the previous day, then adds this day's
        // name if it is not a weekday. For example, with N weekday keys, every item from index N
        // on is removed first.
        while (dayName_->count() > stores::weekdayKeys().size())
            dayName_->removeItem(dayName_->count() - 1);
        if (!stores::weekdayKeys().contains(name))
            dayName_->addItem(name, name);
        dayName_->setCurrentValue(name);
    }
    const QList<stores::WorkingMeal> &meals = copy_.days[selected_].meals;
    for (int m = 0; m < meals.size(); ++m) {
        // Open state is looked up by meal id in expanded_, so it survives rebuilds and day moves.
        auto *card = new MealCard(copy_, selected_, m, expanded_.contains(meals[m].id), dayPanel_);
        mealsLayout_->addWidget(card);
        mealCards_ << card;
        const QString id = meals[m].id;
        // Each card keeps expanded_ up to date, so the next rebuild opens the same meals.
        connect(card, &MealCard::expandedChanged, this, [this, id](bool open) {
            if (open)
                expanded_.insert(id);
            else
                expanded_.remove(id);
        });
        // The meal index m is captured by value. Every structural change rebuilds the cards, so
        // the index stays right for as long as the card lives.
        connect(card, &MealCard::addItemRequested, this, [this, m] { openPicker(m); });
        connect(card, &MealCard::removeRequested, this, [this, m] { askRemoveMeal(m); });
        // Removing an item changes the day's totals and rows, so both the day list and the cards
        // are rebuilt.
        connect(card, &MealCard::removeItemRequested, this, [this, m](int item) {
            copy_.removeItem(selected_, m, item);
            markDirty();
            renderDays();
            renderDay();
        });
        // Type and quantity edits do not rebuild the cards, so the field being typed in keeps
        // focus. Quantity edits also refresh the totals.
        connect(card, &MealCard::typeChanged, this, [this] { markDirty(); });
        connect(card, &MealCard::quantityEdited, this, [this] {
            markDirty();
            renderSummary();
        });
    }
    renderSummary();
}

void MealPlanBuilderScreen::renderSummary()
{
    // Totals for the selected day are shown against the four numeric targets taken from copy_.
    const stores::Macros totals = copy_.dayTotals(selected_);
    summary_->setValues({ totals.calories, totals.protein, totals.carbs, totals.fat },
                        { copy_.target(QStringLiteral("calories")), copy_.target(QStringLiteral("protein")),
                          copy_.target(QStringLiteral("carbs")), copy_.target(QStringLiteral("fat")) });
}

// Each target's error label and border follow result.fields. A bad field gets the theme's danger
// colour as its border, and its error text becomes the field's accessible description; a good
// field has both cleared.
void MealPlanBuilderScreen::renderFieldErrors(const stores::PlanValidation &result)
{
    for (auto it = targetErrors_.cbegin(); it != targetErrors_.cend(); ++it) {
        const auto problem = result.fields.constFind(it.key());
        const bool bad = problem != result.fields.cend();
        it.value()->setVisible(bad);
        it.value()->setText(bad ? i18n::tr(problem->messageKey, problem->values) : QString());
        TextField *field = targets_.value(it.key());
        field->setStyleSheet(
            bad ? QStringLiteral("border-color: %1;").arg(ThemeController::tokens().danger.name())
                : QString());
        field->setAccessibleDescription(it.value()->text());
    }
}

// Ignored while filling. edits_ counts every real edit, so save can tell whether the form changed
// while it waited.
void MealPlanBuilderScreen::markDirty(bool startsDraftWait)
{
    if (filling_)
        return;
    ++edits_;
    setDirty(true);
    // The draft timer starts only when asked, when a draft key exists, when no offered draft is
    // waiting on the banner (so it cannot be overwritten before the user chooses), and when drafts
    // are not stopped.
    if (startsDraftWait && !draftKey().isEmpty() && banner_->isHidden() && !draftsStopped_)
        draftTimer_.start();
}

void MealPlanBuilderScreen::setDirty(bool dirty)
{
    dirty_ = dirty;
    d_.guard.setDirty(dirty);
    // A clean form stops a waiting draft write, forgets the draft time shown, and tells the guard
    // that no draft is saved.
    if (!dirty) {
        draftTimer_.stop();
        draftSavedAt_.reset();
        pushLeaveContext();
    }
    renderHeader();
}

QString MealPlanBuilderScreen::draftKey() const
{
    // Drafts are keyed by professional and plan. An empty key turns drafts off in both markDirty
    // and writeDraft.
    return stores::planDraftKey(d_.context.professionalId, planId_);
}

// Once the plan is known (or the plan is new): a meaningful draft of it is offered on the banner.
void MealPlanBuilderScreen::offerDraft()
{
    // A stored draft that is not meaningful is treated as absent, and the banner stays hidden.
    offered_ = stores::readPlanDraft(d_.context.preferences, draftKey());
    if (offered_ && !stores::isMeaningful(*offered_))
        offered_.reset();
    banner_->setVisible(bool(offered_));
    if (!offered_)
        return;
    const QString language = i18n::currentLanguage();
    QString text = i18n::tr(
        QStringLiteral("planActions.draftFound"),
        { { QStringLiteral("time"),
            i18n::formatRelativeTime(QDateTime::fromMSecsSinceEpoch(offered_->savedAt),
                                     d_.context.clock.now(), language, d_.context.clock.timeZone()) } });
    // The plan was saved (here or elsewhere) after the draft was written.
    if (offered_->basedOnUpdatedAt && loaded_ && loaded_->plan.updatedAt
        && loaded_->plan.updatedAt->toSecsSinceEpoch() != *offered_->basedOnUpdatedAt)
        text += QLatin1Char(' ') + i18n::tr(QStringLiteral("planActions.draftOlderThanPlan"));
    bannerText_->setText(text);
}

// Replaces the name, targets and days with the draft's but keeps the form's end date. The
// selection goes back to the first day. markDirty(false) runs after renderAll, because it is
// ignored while filling_ is set; the form becomes dirty without writing the draft again at once.
// The stored draft is left in place.
void MealPlanBuilderScreen::restoreDraft()
{
    if (!offered_)
        return;
    const stores::PlanDraft draft = *offered_;
    const QString endDate = copy_.fields.endDate; // the plan's own end date stays
    copy_.fields = draft.fields;
    copy_.fields.endDate = endDate;
    copy_.days = draft.days;
    // Deletions follow what the draft knew of, so nothing added elsewhere since is deleted.
    if (!draft.basedOn.isEmpty())
        basedOn_ = QSet<QString>(draft.basedOn.cbegin(), draft.basedOn.cend());
    offered_.reset();
    banner_->hide();
    selected_ = 0;
    renderAll();
    markDirty(false);
    d_.context.toasts.success(i18n::tr(QStringLiteral("planActions.draftRestored")));
}

// Removes the stored draft for good and hides the banner. The form is unchanged, and with the
// banner hidden, later edits can write drafts again.
void MealPlanBuilderScreen::discardDraft()
{
    stores::removePlanDraft(d_.context.preferences, draftKey());
    offered_.reset();
    banner_->hide();
}

void MealPlanBuilderScreen::writeDraft()
{
    // Writes only a dirty form with a draft key, no waiting banner, and drafts not stopped, the
    // same conditions markDirty checks.
    if (!dirty_ || draftKey().isEmpty() || !banner_->isHidden() || draftsStopped_)
        return;
    stores::PlanDraft draft;
    draft.fields = copy_.fields;
    draft.savedAt = d_.context.clock.nowMs();
    draft.days = copy_.days;
    if (loaded_ && loaded_->plan.updatedAt)
        draft.basedOnUpdatedAt = loaded_->plan.updatedAt->toSecsSinceEpoch();
    draft.basedOn = QStringList(basedOn_.cbegin(), basedOn_.cend());
    // draftSavedAt_ is set only when the write succeeds. The header and the leave context then
    // report a saved draft, and a failed write clears that report.
    if (stores::writePlanDraft(d_.context.preferences, draftKey(), draft))
        draftSavedAt_ = draft.savedAt;
    else
        draftSavedAt_.reset();
    pushLeaveContext();
    renderHeader();
}

// Only a write still waiting on the timer is done at once; with no pending write, nothing happens.
void MealPlanBuilderScreen::flushDraft()
{
    if (draftTimer_.isActive() && !draftsStopped_) {
        draftTimer_.stop();
        writeDraft();
    }
}

// The keys to remove depend on whether the screen was opened for a new plan. save passes isNew_,
// and deletion passes false.
void MealPlanBuilderScreen::removeDrafts(const QString &planId, bool openedAsNew)
{
    for (const QString &key : stores::planDraftKeysToRemove(d_.context.professionalId, planId, openedAsNew))
        stores::removePlanDraft(d_.context.preferences, key);
}

void MealPlanBuilderScreen::pushLeaveContext()
{
    // The guard gets the trimmed plan name and whether a draft of it is stored.
    d_.guard.setLeaveContext({ copy_.fields.name.trimmed(), draftSavedAt_.has_value() });
}

// Target errors come first: they are shown with a toast and the save or export stops. Otherwise
// the first bad item is jumped to and the action stops. Only with neither does it go on, after
// marking the visible rows from result.items.
bool MealPlanBuilderScreen::checkBeforeWriting()
{
    const stores::PlanValidation result = copy_.validate();
    renderFieldErrors(result);
    if (!result.fields.isEmpty()) {
        showItemProblems(result);
        d_.context.toasts.error(i18n::tr(QStringLiteral("errors.checkPlanTargets")));
        return false;
    }
    if (result.firstItem) {
        jumpTo(*result.firstItem, result);
        return false;
    }
    showItemProblems(result);
    return true;
}

// Only the selected day's cards exist, so only their rows are marked. nullopt clears a row's
// marker, and the bool chooses between an empty and an invalid quantity.
void MealPlanBuilderScreen::showItemProblems(const stores::PlanValidation &result)
{
    for (MealCard *card : std::as_const(mealCards_))
        for (ItemRow *row : card->rows()) {
            const auto problem = result.items.constFind(row->itemId());
            row->showProblem(problem == result.items.cend() ? std::nullopt
                                                            : std::optional<bool>(problem->empty));
        }
}

// The first bad item: its day selected, its meal open, its field in view and focused, and the
// toast naming it.
void MealPlanBuilderScreen::jumpTo(const stores::ItemProblem &problem, const stores::PlanValidation &result)
{
    // The problem's day, meal and item indexes point into copy_ as it was validated.
    const stores::WorkingDay &day = copy_.days.at(problem.day);
    const stores::WorkingMeal &meal = day.meals.at(problem.meal);
    const stores::WorkingItem &item = meal.items.at(problem.item);
    selected_ = problem.day;
    expanded_.insert(meal.id);
    renderDays();
    renderDay();
    showItemProblems(result);
    ItemRow *row = mealCards_.value(problem.meal)->rows().value(problem.item);
    if (row) {
        // The layout is activated first so the rows just built by renderDay have geometry. Only
        // then can ensureWidgetVisible scroll, with a 50 px side margin and half the viewport's
        // height above and below.
        editor_->layout()->activate();
        scroll_->ensureWidgetVisible(row->quantityField(), 50, scroll_->viewport()->height() / 2);
        row->quantityField()->setFocus(Qt::OtherFocusReason);
    }
    // The toast names the food, the meal type and the day, with a message for an empty or an
    // invalid quantity.
    d_.context.toasts.error(i18n::tr(problem.empty ? QStringLiteral("errors.itemQuantityRequiredAt")
                                                   : QStringLiteral("errors.itemQuantityInvalidAt"),
                                     { { QStringLiteral("food"), item.foodName },
                                       { QStringLiteral("meal"), mealTypeLabel(meal.mealType) },
                                       { QStringLiteral("day"), dayLabel(day.dayName) } }));
}

// Returns false without writing when a save is already running, the name is blank, validation
// fails or no professional id is known. It returns true once the store accepts the write.
QCoro::Task<bool> MealPlanBuilderScreen::save()
{
    if (saving_)
        co_return false;
    if (copy_.fields.name.trimmed().isEmpty()) {
        d_.context.toasts.error(i18n::tr(QStringLiteral("errors.planNameRequired")));
        co_return false;
    }
    if (!checkBeforeWriting() || d_.context.professionalId.isEmpty())
        co_return false;

    // The save works on a snapshot: edits typed while it runs stay in the form, still unsaved.
    const stores::PlanWorkingCopy snapshot = copy_;
    const quint64 editsAtStart = edits_;
    // planWrite fills ids, which is later read as a map from each working node id to its stored
    // id.
    QHash<QString, QString> ids;
    db::PlanWrite write;
    // Preparing the write can throw; nothing is sent then, and a generic error toast is shown.
    try {
        write = stores::planWrite(snapshot, isNew_ ? std::nullopt : loaded_, basedOn_,
                                  d_.context.professionalId, &ids);
    } catch (const std::exception &error) {
        log::error(log::mealPlans(), QStringLiteral("Could not prepare the save:"), error);
        d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        co_return false;
    }
    // saving_ is set only once the write is ready. From here on onPlanChanged ignores the store,
    // and the save button shows as busy.
    saving_ = true;
    renderHeader();
    // The screen can be destroyed during the await. self and the local store reference let the
    // coroutine finish without touching members until self is checked.
    QPointer<MealPlanBuilderScreen> self(this);
    stores::MealPlanStore &plans = d_.plans;
    bool ok = true;
    try {
        co_await plans.savePlan(write, epoch_);
    } catch (...) {
        ok = false;
        log::error(log::mealPlans(), QStringLiteral("Could not save the meal plan:"),
                   log::describe(std::current_exception()));
    }
    // The screen is gone: only the result is returned.
    if (!self)
        co_return ok;
    saving_ = false;
    if (!ok) {
        d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        renderHeader();
        co_return false;
    }
    // A stored save makes the drafts redundant, so they are removed before any navigation.
    removeDrafts(write.planId, isNew_);
    if (isNew_) {
        d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.mealPlanCreated")));
        // The form is marked clean before navigating to the new plan's own address, so the guard
        // no longer reports unsaved changes.
        setDirty(false);
        d_.context.navigate(paths::mealPlan(write.planId));
        co_return true;
    }
    d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.mealPlanUpdated")));
    const std::optional<db::PlanTree> &stored = d_.plans.state().currentPlan;
    // No edits during the save: the stored tree refills the form. With edits, the form keeps them
    // and stays dirty, and each id is swapped through ids. For example, if ids maps a meal's
    // working id A to stored id B, the meal's id becomes B, and if A was open, B is open instead.
    // Ids with no entry stay as they are.
    if (edits_ == editsAtStart && stored && stored->plan.id == planId_) {
        fillFrom(*stored);
    } else if (stored && stored->plan.id == planId_) {
        // Edits came while saving: the nodes just created keep their new ids, the rest stays.
        for (stores::WorkingDay &day : copy_.days) {
            day.id = ids.value(day.id, day.id);
            for (stores::WorkingMeal &meal : day.meals) {
                if (expanded_.remove(meal.id))
                    expanded_.insert(ids.value(meal.id, meal.id));
                meal.id = ids.value(meal.id, meal.id);
                for (stores::WorkingItem &item : meal.items)
                    item.id = ids.value(item.id, item.id);
            }
        }
        const stores::PlanWorkingCopy saved =
            stores::PlanWorkingCopy::fromPlan(*stored, i18n::currentLanguage());
        // Only the baseline quantities are taken from the saved tree; everything else in copy_
        // stays as the user left it.
        copy_.baselineQuantities = saved.baselineQuantities;
        loaded_ = stored;
        basedOn_ = saved.nodeIds();
        renderHeader();
    }
    co_return true;
}

// The plan as it stands in the form, as a PDF the user saves where they choose; the file is
// reported only once it is completely written.
QCoro::Task<void> MealPlanBuilderScreen::exportPdf()
{
    if (exporting_ || !checkBeforeWriting())
        co_return;
    exports::MealPlanModel model;
    model.name = copy_.fields.name;
    model.targetCalories = copy_.target(QStringLiteral("calories"));
    model.targetProtein = copy_.target(QStringLiteral("protein"));
    model.targetCarbs = copy_.target(QStringLiteral("carbs"));
    model.targetFat = copy_.target(QStringLiteral("fat"));
    for (const stores::WorkingDay &day : std::as_const(copy_.days)) {
        exports::PlanDayModel d { day.dayName, {} };
        for (const stores::WorkingMeal &meal : day.meals) {
            exports::PlanMealModel m { meal.mealType, mealTypeLabel(meal.mealType), {} };
            for (const stores::WorkingItem &item : meal.items) {
                const stores::Macros macros = stores::PlanWorkingCopy::itemMacros(item);
                m.items << exports::PlanItemModel {
                    item.foodName,    i18n::parseNumberInput(item.quantity).value_or(0),
                    item.servingUnit, macros.calories,
                    macros.protein,   macros.carbs,
                    macros.fat
                };
            }
            d.meals << m;
        }
        model.days << d;
    }
    exports::PlanExportContent content;
    // A patient name appears only for a listed patient with a non-blank full name.
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (row.clientId == copy_.fields.clientId && row.profile && row.profile->fullName
            && !row.profile->fullName->trimmed().isEmpty())
            content.patientName = row.profile->fullName->trimmed();
    // Six translated column headers, in this order.
    for (const char *key :
         { "columnFood", "columnQuantity", "columnCalories", "columnProtein", "columnCarbs", "columnFat" })
        content.columns << i18n::tr(QStringLiteral("quillane.pdf.") + QLatin1String(key));
    // The targets line is printed only when a calorie target is set. n turns any other missing
    // target into 0.
    if (model.targetCalories) {
        const auto n = [](std::optional<double> v) { return exports::shortestNumber(v.value_or(0)); };
        content.targetsLine = i18n::tr(QStringLiteral("quillane.pdf.targets"),
                                       { { QStringLiteral("kcal"), n(model.targetCalories) },
                                         { QStringLiteral("protein"), n(model.targetProtein) },
                                         { QStringLiteral("carbs"), n(model.targetCarbs) },
                                         { QStringLiteral("fat"), n(model.targetFat) } });
    }
    // Day names are localised when the document is built.
    content.localizeDay = [](const QString &day) { return dayLabel(day); };

    // exporting_ disables the export button through renderHeader until the export ends.
    exporting_ = true;
    renderHeader();
    QPointer<MealPlanBuilderScreen> self(this);
    // The suggested file name uses the plan name and today's date in UTC.
    const QString fileName = exports::planFileName(model.name, d_.context.clock.now().toUTC().date());
    // The dialog and toast references are taken before the await, so they can be used even if the
    // screen is destroyed meanwhile.
    host::Dialog &dialog = d_.context.dialog;
    ToastStack &toasts = d_.context.toasts;
    QCoro::Task<std::optional<QString>> choosing =
        dialog.save({ i18n::tr(QStringLiteral("quillane.exportPDF")),
                      fileName,
                      { host::FileFilter { QStringLiteral("PDF"), { QStringLiteral("pdf") } } } });
    const std::optional<QString> path = co_await std::move(choosing);
    // A cancelled dialog gives no path: nothing is written and no toast appears.
    if (path) {
        try {
            // The whole PDF is rendered in memory, then written atomically. Any exception from
            // either step is logged and reported with a generic error.
            exports::writeFileAtomically(*path,
                                         exports::renderDocumentPdf(exports::planDocument(model, content)));
            toasts.success(i18n::tr(QStringLiteral("quillane.planDownloaded")));
        } catch (const std::exception &error) {
            log::error(log::mealPlans(), QStringLiteral("Could not export the meal plan:"), error);
            toasts.error(i18n::tr(QStringLiteral("errors.generic")));
        }
    }
    if (!self)
        co_return;
    exporting_ = false;
    renderHeader();
}

// The meal index is remembered for the picked handler, and the picker opens with focus on its
// search field.
void MealPlanBuilderScreen::openPicker(int meal)
{
    pickerMeal_ = meal;
    picker_->open(picker_->searchField());
}

void MealPlanBuilderScreen::selectDay(int day)
{
    selected_ = day;
    renderDays();
    renderDay();
}

// Ignores out-of-range or same-position moves. copy_.moveDay returns the new selection and the
// moved day's name, position and total, which are announced through the day column. A move made
// with a button puts focus back on the move button at the new index.
void MealPlanBuilderScreen::moveDay(int from, int to, bool byButton, bool up)
{
    if (from < 0 || to < 0 || from >= copy_.days.size() || to >= copy_.days.size() || from == to)
        return;
    const stores::DayMove move = copy_.moveDay(from, to, selected_);
    selected_ = move.selected;
    markDirty();
    renderDays();
    renderDay();
    days_->announce(i18n::tr(QStringLiteral("mealPlan.dayMoved"),
                             { { QStringLiteral("day"), dayLabel(move.dayName) },
                               { QStringLiteral("position"), move.position },
                               { QStringLiteral("total"), move.total } }));
    if (byButton)
        days_->focusMoveButton(to, up);
}

// A danger question; `onConfirm` runs when the user confirms. One question at a time.
void MealPlanBuilderScreen::ask(const QString &titleKey, const QString &descriptionKey,
                                const QString &objectName, std::function<void()> onConfirm)
{
    // Only one dialog at a time: a second request while one is open is dropped silently.
    if (confirm_)
        return;
    confirm_ = new ConfirmDialog(window(), titleKey, descriptionKey, ConfirmDialog::Variant::Danger,
                                 QStringLiteral("common.delete"));
    confirm_->setObjectName(objectName);
    // Confirming closes the dialog, then runs the action. Every close, confirmed or not, deletes
    // the dialog later through the connection below.
    connect(confirm_, &ConfirmDialog::confirmed, this, [this, onConfirm = std::move(onConfirm)] {
        confirm_->close();
        onConfirm();
    });
    connect(confirm_, &Overlay::closed, confirm_, &QObject::deleteLater);
    confirm_->open();
}

// The day is captured by id, not by index, because the list can change while the dialog is open.
// On confirmation the day is looked up again, and nothing happens if it is gone. removeDay returns
// the new selection.
void MealPlanBuilderScreen::askRemoveDay(int day)
{
    const QString id = copy_.days.value(day).id;
    ask(QStringLiteral("mealPlan.deleteDay"), QStringLiteral("mealPlan.deleteDayConfirm"),
        QStringLiteral("deleteDayDialog"), [this, id] {
            for (int d = 0; d < copy_.days.size(); ++d)
                if (copy_.days[d].id == id) {
                    selected_ = copy_.removeDay(d, selected_);
                    markDirty();
                    renderDays();
                    renderDay();
                    return;
                }
        });
}

// The meal is captured by id. On confirmation it is searched for in the day selected at that
// moment, and nothing is removed if it is not there.
void MealPlanBuilderScreen::askRemoveMeal(int meal)
{
    if (selected_ >= copy_.days.size())
        return;
    const QString id = copy_.days[selected_].meals.value(meal).id;
    ask(QStringLiteral("mealPlan.deleteMeal"), QStringLiteral("mealPlan.deleteMealConfirm"),
        QStringLiteral("deleteMealDialog"), [this, id] {
            if (selected_ >= copy_.days.size())
                return;
            const QList<stores::WorkingMeal> &meals = copy_.days[selected_].meals;
            for (int m = 0; m < meals.size(); ++m)
                if (meals[m].id == id) {
                    copy_.removeMeal(selected_, m);
                    markDirty();
                    renderDays();
                    renderDay();
                    return;
                }
        });
}

// A new plan has nothing stored to delete. On success its drafts are removed and the form is
// marked clean before leaving for the list. On failure the error is logged, a toast is shown, and
// the screen stays.
void MealPlanBuilderScreen::askDeletePlan()
{
    if (isNew_)
        return;
    ask(QStringLiteral("mealPlan.deletePlan"), QStringLiteral("mealPlan.deleteConfirm"),
        QStringLiteral("deletePlanDialog"), [this] {
            runFor<void>(
                this, d_.plans.deleteMealPlan(planId_),
                [this] {
                    removeDrafts(planId_, false);
                    d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.mealPlanDeleted")));
                    setDirty(false);
                    d_.context.navigate(paths::mealPlans());
                },
                [this](std::exception_ptr error) {
                    log::error(log::mealPlans(), QStringLiteral("Could not delete the meal plan:"),
                               log::describe(error));
                    d_.context.toasts.error(i18n::tr(QStringLiteral("errors.generic")));
                });
        });
}

} // namespace menvo::ui
