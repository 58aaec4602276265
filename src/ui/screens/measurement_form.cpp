/*
 * A modal dialog for entering one anthropometric measurement session for a patient, held in a
 * stores::MeasurementDraft (draft_). Widgets are built once; openFor replaces the draft from the
 * patient, and loadDraft copies it into the widgets with loading_ set, so their change signals do
 * not write back. Edits go from widget to draft_, then the refresh methods redraw what derives
 * from it: field visibility and grid placement, descriptive texts, repeat readings and the TEM,
 * and the preview. The panel's width decides whether the preview sits in a side panel or behind
 * its tab. submit validates through draft_.save, writes asynchronously through the store, and
 * saving_ blocks a second save meanwhile.
 */
#include "ui/screens/measurement_form.h"

#include "anthropometry/types.h"
#include "host/clock.h"
#include "host/key_value_store.h"
#include "host/log.h"
#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/measurement_form_preview.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

using stores::DraftTab;

// Fields per grid row: box i goes to row i / 3 and column i % 3, so the seventh box (i = 6) lands
// at row 2, column 0.
constexpr int kColumns = 3;
// The preview beside the tabs: its width, and the panel width from which it is shown there.
constexpr int kSidePreviewWidth = 340;
// Compared with the panel's width in applyWidth.
constexpr int kWideFrom = 1000;

// Tabs are added in this order and addressed as static_cast<int>(DraftTab), so each DraftTab's
// value must equal its tab's position.
const QList<QPair<DraftTab, QString>> kTabs = {
    { DraftTab::Metadata, QStringLiteral("anthropometry.isak.tabs.metadata") },
    { DraftTab::Basics, QStringLiteral("anthropometry.isak.tabs.basics") },
    { DraftTab::Diameters, QStringLiteral("anthropometry.isak.tabs.diameters") },
    { DraftTab::Perimeters, QStringLiteral("anthropometry.isak.tabs.perimeters") },
    { DraftTab::Skinfolds, QStringLiteral("anthropometry.isak.tabs.skinfolds") },
    { DraftTab::Preview, QStringLiteral("anthropometry.isak.tabs.preview") },
};

QLabel *translatedLabel(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The text comes from the key through onLanguageChange, so it follows a change of language.
    onLanguageChange(label, [label, key] { label->setText(i18n::tr(key)); });
    return label;
}

// A label above its control, the way every field of the form is laid out.
QWidget *labelled(const QString &labelKey, QWidget *control, QWidget *parent, QWidget *below = nullptr)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *label = translatedLabel(labelKey, box);
    label->setBuddy(control);
    // The control is reparented into the box, whatever parent it was made with.
    control->setParent(box);
    column->addWidget(label);
    column->addWidget(control);
    if (below)
        column->addWidget(below);
    // The stretch keeps label and control at the top when the grid row is taller.
    column->addStretch(1);
    return box;
}

// A tab page scrolls when the window is short; it asks for room for about a dozen rows, so the
// dialog keeps one height while the formula changes what the tabs hold.
class TabScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return { QScrollArea::sizeHint().width(), 360 }; }
};

QScrollArea *scrolling(QWidget *page, QWidget *parent)
{
    auto *scroll = new TabScrollArea(parent);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizable with no horizontal scroll bar: the page takes the viewport's width and scrolls
    // only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

QGridLayout *fieldGrid(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    for (int c = 0; c < kColumns; ++c)
        grid->setColumnStretch(c, 1);
    return grid;
}

} // namespace

// draft_ starts from an empty patient and today's date; openFor replaces it before the dialog is
// shown.
MeasurementForm::MeasurementForm(Deps deps, QWidget *window)
    : ModalDialog(window, QStringLiteral("anthropometry.isak.modalTitle"), Size::ExtraLarge),
      d_(std::move(deps)), draft_(stores::DraftPatient {}, d_.context.clock.localDate())
{
    setObjectName(QStringLiteral("measurementForm"));
    contentLayout()->addWidget(buildTopBox());

    tabs_ = new QTabWidget(panel());
    tabs_->setObjectName(QStringLiteral("measurementTabWidget"));
    // Tab titles start empty and are set from kTabs on each language change.
    tabs_->addTab(scrolling(buildMetadataTab(), tabs_), QString());
    for (DraftTab tab : { DraftTab::Basics, DraftTab::Diameters, DraftTab::Perimeters, DraftTab::Skinfolds })
        tabs_->addTab(scrolling(buildFieldsTab(tab), tabs_), QString());
    preview_ = new MeasurementPreview(tabs_);
    tabs_->addTab(scrolling(preview_, tabs_), QString());
    // Where the panel is wide enough, the preview stays in view beside the inputs instead of
    // behind its own tab.
    auto *body = new QHBoxLayout;
    body->setSpacing(16);
    body->addWidget(tabs_, 1);
    side_ = new QFrame(panel());
    side_->setObjectName(QStringLiteral("measurementSidePreview"));
    side_->setProperty("kitPanel", true);
    side_->setFixedWidth(kSidePreviewWidth);
    auto *sideColumn = new QVBoxLayout(side_);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sidePreview_ = new MeasurementPreview(side_);
    sideColumn->addWidget(scrolling(sidePreview_, side_));
    // Hidden until applyWidth finds the panel wide enough.
    side_->hide();
    body->addWidget(side_);
    contentLayout()->addLayout(body, 1);
    // The panel's resizes feed eventFilter, which schedules applyWidth.
    panel()->installEventFilter(this);

    notes_ = new QPlainTextEdit(panel());
    notes_->setObjectName(QStringLiteral("notesEdit"));
    // Tab moves the focus on instead of typing a tab character.
    notes_->setTabChangesFocus(true);
    // Two lines high plus 18 px for the frame and padding.
    notes_->setFixedHeight(notes_->fontMetrics().lineSpacing() * 2 + 18);
    contentLayout()->addWidget(labelled(QStringLiteral("anthropometry.notes"), notes_, panel()));

    cancel_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("measurementCancelButton"));
    save_ = new Button(QStringLiteral("common.save"), Button::Variant::Primary, panel());
    save_->setObjectName(QStringLiteral("measurementSaveButton"));
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(save_);

    connect(cancel_, &QPushButton::clicked, this, &Overlay::close);
    connect(save_, &QPushButton::clicked, this, &MeasurementForm::submit);
    for (const QKeySequence &keys :
         { QKeySequence(QKeySequence::Save), QKeySequence(Qt::CTRL | Qt::Key_Return),
           QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
        auto *shortcut = new QShortcut(keys, this);
        // Active only while the focus is inside the dialog.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &MeasurementForm::submit);
    }
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        // Skipped while loading, since loadDraft's setPlainText also emits textChanged.
        if (!loading_)
            draft_.notes = notes_->toPlainText();
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // The tab's index is cast back to a DraftTab; -1, sent when no tab is left, is ignored.
        if (!loading_ && index >= 0)
            draft_.setActiveTab(static_cast<DraftTab>(index));
    });

    onLanguageChange(this, [this] {
        // Every text composed from translations is rebuilt: tab titles, the error labels, then the
        // texts derived from the draft.
        for (const auto &[tab, key] : kTabs)
            tabs_->setTabText(static_cast<int>(tab), i18n::tr(key));
        for (const FieldBox &field : std::as_const(fields_))
            field.error->setText(i18n::tr(QStringLiteral("errors.invalidNumber")));
        refreshTexts();
        refreshPreview();
        refreshRepeats();
    });
    loadDraft();
}

QWidget *MeasurementForm::buildTopBox()
{
    auto *card = new Card(QString(), QString(), panel());
    card->setObjectName(QStringLiteral("formulaCard"));
    formula_ = new Select(QStringLiteral("anthropometry.isak.formulaLabel"), card);
    formula_->setObjectName(QStringLiteral("formulaSelect"));
    for (QStringView key : anthropometry::kFormulaKeys)
        formula_->addOption(key.toString(),
                            QStringLiteral("anthropometry.isak.formulaLabels.") + key.toString());
    QLabel *formulaLabel = translatedLabel(QStringLiteral("anthropometry.isak.formulaLabel"), card);
    formulaLabel->setWordWrap(false);
    formulaLabel->setBuddy(formula_);
    card->contentLayout()->addWidget(formulaLabel);
    card->contentLayout()->addWidget(formula_);

    formulaDescription_ = new QLabel(card);
    formulaDescription_->setObjectName(QStringLiteral("formulaDescriptionLabel"));
    formulaDescription_->setTextFormat(Qt::PlainText);
    formulaDescription_->setWordWrap(true);
    formulaDescription_->setProperty("kitRole", QStringLiteral("muted"));
    card->contentLayout()->addWidget(formulaDescription_);

    requiredSkinfolds_ = new QLabel(card);
    requiredSkinfolds_->setObjectName(QStringLiteral("requiredSkinfoldsLabel"));
    requiredSkinfolds_->setTextFormat(Qt::PlainText);
    requiredSkinfolds_->setWordWrap(true);
    card->contentLayout()->addWidget(requiredSkinfolds_);

    showAll_ = new QCheckBox(card);
    showAll_->setObjectName(QStringLiteral("showAllFieldsCheckBox"));
    onLanguageChange(showAll_, [this] {
        showAll_->setText(i18n::tr(QStringLiteral("anthropometry.isak.showAllFields")));
    });
    card->contentLayout()->addWidget(showAll_);

    repeatMode_ = new QCheckBox(card);
    repeatMode_->setObjectName(QStringLiteral("repeatModeCheckBox"));
    onLanguageChange(repeatMode_, [this] {
        repeatMode_->setText(i18n::tr(QStringLiteral("anthropometry.isak.repeatMode")));
    });
    card->contentLayout()->addWidget(repeatMode_);
    repeatHint_ = translatedLabel(QStringLiteral("anthropometry.isak.repeatModeHint"), card);
    repeatHint_->setObjectName(QStringLiteral("repeatModeHintLabel"));
    repeatHint_->setProperty("kitRole", QStringLiteral("muted"));
    card->contentLayout()->addWidget(repeatHint_);

    connect(formula_, &QComboBox::currentIndexChanged, this, [this] {
        if (loading_)
            return;
        // The formula decides which fields, texts and preview values apply, so all three refresh.
        draft_.setFormula(formula_->currentValue());
        refreshLayout();
        refreshTexts();
        refreshPreview();
    });
    connect(showAll_, &QCheckBox::toggled, this, [this](bool on) {
        if (loading_)
            return;
        draft_.setShowAll(on);
        refreshLayout();
    });
    connect(repeatMode_, &QCheckBox::toggled, this, [this](bool on) {
        if (loading_)
            return;
        // Stored as "1" or "0"; loadDraft reads it back, so the choice outlasts the dialog.
        d_.context.preferences.set(kRepeatModeKey, on ? QStringLiteral("1") : QStringLiteral("0"));
        setRepeatMode(on);
    });
    return card;
}

QWidget *MeasurementForm::buildMetadataTab()
{
    auto *page = new QWidget;
    QGridLayout *grid = fieldGrid(page);
    QList<QWidget *> boxes;

    measuredOn_ = new DateField(QStringLiteral("anthropometry.isak.measuredAt"), page);
    measuredOn_->setObjectName(QStringLiteral("measuredAtDateField"));
    boxes << labelled(QStringLiteral("anthropometry.isak.measuredAt"), measuredOn_, page);

    sex_ = new Select(QStringLiteral("anthropometry.isak.sex"), page);
    sex_->setObjectName(QStringLiteral("sexSelect"));
    // An empty value stands for "not set".
    sex_->addOption(QString(), QStringLiteral("anthropometry.isak.sexUnset"));
    sex_->addOption(QStringLiteral("male"), QStringLiteral("anthropometry.isak.sexMale"));
    sex_->addOption(QStringLiteral("female"), QStringLiteral("anthropometry.isak.sexFemale"));
    boxes << labelled(QStringLiteral("anthropometry.isak.sex"), sex_, page);

    using D = stores::MeasurementDraft;
    // Age override and TEM are numeric fields placed on this tab; makeNumericField also registers
    // them in fields_, so only the box is used here.
    boxes << makeNumericField(*stores::numericField(stores::kAgeOverrideKey), page).box;
    boxes << makeTextField(QStringLiteral("anthropometry.isak.protocol"), QStringLiteral("protocolField"),
                           QString(), &D::protocol, page);
    boxes << makeTextField(QStringLiteral("anthropometry.isak.caliper"), QStringLiteral("caliperField"),
                           QStringLiteral("anthropometry.isak.caliperPlaceholder"), &D::caliper, page);
    boxes << makeTextField(QStringLiteral("anthropometry.isak.tape"), QStringLiteral("tapeField"),
                           QStringLiteral("anthropometry.isak.tapePlaceholder"), &D::tape, page);
    boxes << makeTextField(QStringLiteral("anthropometry.isak.scale"), QStringLiteral("scaleField"),
                           QString(), &D::scale, page);
    boxes << makeNumericField(*stores::numericField(stores::kTemKey), page).box;
    boxes << makeTextField(
        QStringLiteral("anthropometry.isak.anthropometrist"), QStringLiteral("anthropometristField"),
        QStringLiteral("anthropometry.isak.anthropometristPlaceholder"), &D::anthropometrist, page);
    for (int i = 0; i < boxes.size(); ++i)
        grid->addWidget(boxes.at(i), i / kColumns, i % kColumns);
    // An empty stretching row below the last one keeps the fields at the top.
    grid->setRowStretch(grid->rowCount(), 1);

    connect(measuredOn_, &QDateEdit::dateChanged, this, [this](QDate date) {
        if (loading_)
            return;
        draft_.setMeasuredOn(date);
        refreshTexts();
        refreshPreview();
    });
    connect(sex_, &QComboBox::currentIndexChanged, this, [this] {
        if (loading_)
            return;
        draft_.setSex(sex_->currentValue());
        // Sex can change which fields are shown, so the layout refreshes too.
        refreshLayout();
        refreshTexts();
        refreshPreview();
    });
    return page;
}

QWidget *MeasurementForm::buildFieldsTab(DraftTab tab)
{
    auto *page = new QWidget;
    // The grid is only created here: boxes are parented to the page and placed in this grid later
    // by refreshLayout, through box->parentWidget()->layout().
    fieldGrid(page);
    for (const stores::NumericField &field : stores::numericFields()) {
        if (field.tab == tab)
            makeNumericField(field, page);
    }
    return page;
}

MeasurementForm::FieldBox MeasurementForm::makeNumericField(const stores::NumericField &field,
                                                            QWidget *parent)
{
    const QString key = field.key.toString();
    FieldBox out;
    // No parent yet: labelled reparents the edit, or the reading row does.
    out.edit = new TextField(field.labelKey.toString(), TextField::Kind::Text);
    out.edit->setObjectName(key + QStringLiteral("Field"));
    out.edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    if (!field.placeholderKey.isEmpty())
        out.edit->setPlaceholderKey(field.placeholderKey.toString());
    out.error = new QLabel;
    out.error->setObjectName(key + QStringLiteral("ErrorLabel"));
    out.error->setTextFormat(Qt::PlainText);
    out.error->setWordWrap(true);
    // The kit's danger colours, which follow the theme.
    out.error->setProperty("variant", QStringLiteral("danger"));
    out.error->setStyleSheet(QStringLiteral("padding: 2px 6px; border-radius: 6px;"));
    out.error->hide();
    // A plain field: label, edit and, below it, the error.
    if (!stores::MeasurementDraft::isRepeatable(key)) {
        out.box = labelled(field.labelKey.toString(), out.edit, parent, out.error);
    } else {
        // The readings side by side under the site's label; the second and third exist only in
        // repeat mode, the third only while it is due.
        auto *row = new QWidget;
        auto *readings = new QHBoxLayout(row);
        readings->setContentsMargins(0, 0, 0, 0);
        readings->setSpacing(6);
        readings->addWidget(out.edit, 1);
        const QString labelKey = field.labelKey.toString();
        // Captures by reference, which holds only because it is called right here.
        auto reading = [&](int n) {
            auto *edit = new TextField(labelKey, TextField::Kind::Text, row);
            edit->setObjectName(key + QStringLiteral("Reading%1Field").arg(n));
            edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            edit->setPlaceholderKey(QStringLiteral("anthropometry.isak.reading%1").arg(n));
            onLanguageChange(edit, [edit, labelKey, n] {
                edit->setAccessibleName(i18n::tr(labelKey) + QStringLiteral(" — ")
                                        + i18n::tr(QStringLiteral("anthropometry.isak.reading%1").arg(n)));
            });
            readings->addWidget(edit, 1);
            // Readings 2 and 3 report their number to onReadingEdited; the first reading goes
            // through onFieldEdited, connected below.
            connect(edit, &QLineEdit::textEdited, this,
                    [this, key, n](const QString &text) { onReadingEdited(key, n, text); });
            connect(edit, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
            // Hidden until refreshReadings shows it in repeat mode.
            edit->hide();
            return edit;
        };
        out.second = reading(2);
        out.third = reading(3);
        out.siteValue = new QLabel;
        out.siteValue->setObjectName(key + QStringLiteral("SiteValueLabel"));
        out.siteValue->setTextFormat(Qt::PlainText);
        out.siteValue->setProperty("kitRole", QStringLiteral("muted"));
        out.siteValue->hide();
        out.thirdHint = new QLabel;
        out.thirdHint->setObjectName(key + QStringLiteral("ThirdReadingLabel"));
        out.thirdHint->setTextFormat(Qt::PlainText);
        out.thirdHint->setWordWrap(true);
        out.thirdHint->setProperty("variant", QStringLiteral("warning"));
        out.thirdHint->setStyleSheet(QStringLiteral("padding: 2px 6px; border-radius: 6px;"));
        out.thirdHint->hide();
        auto *below = new QWidget;
        auto *belowColumn = new QVBoxLayout(below);
        belowColumn->setContentsMargins(0, 0, 0, 0);
        belowColumn->setSpacing(2);
        belowColumn->addWidget(out.siteValue);
        belowColumn->addWidget(out.thirdHint);
        belowColumn->addWidget(out.error);
        out.box = labelled(labelKey, row, parent, below);
        // The label names the first reading's field.
        if (auto *label = out.box->findChild<QLabel *>())
            label->setBuddy(out.edit);
    }
    out.box->setObjectName(key + QStringLiteral("Box"));
    // Keyed by field key; an entry with the same key would be replaced.
    fields_.insert(key, out);

    connect(out.edit, &QLineEdit::textEdited, this,
            [this, key](const QString &text) { onFieldEdited(key, text); });
    // A session cannot be edited once saved: Enter moves on, saving is the button or Ctrl+S.
    connect(out.edit, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    return out;
}

QWidget *MeasurementForm::makeTextField(const QString &labelKey, const QString &objectName,
                                        const QString &placeholderKey,
                                        QString stores::MeasurementDraft::*member, QWidget *parent)
{
    auto *edit = new TextField(labelKey, TextField::Kind::Text);
    edit->setObjectName(objectName);
    if (!placeholderKey.isEmpty())
        edit->setPlaceholderKey(placeholderKey);
    // The edit and its draft member are paired so loadDraft can copy the value back.
    textFields_.emplace_back(edit, member);
    connect(edit, &QLineEdit::textEdited, this,
            [this, member](const QString &text) { draft_.*member = text; });
    connect(edit, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    return labelled(labelKey, edit, parent);
}

void MeasurementForm::openFor(const Patient &patient)
{
    patient_ = patient;
    // Any entries from a previous opening are discarded; the new draft starts from the patient's
    // birth date, sex and default formula and today's date.
    draft_ = stores::MeasurementDraft(
        stores::DraftPatient { patient.birthDate, patient.sex, patient.defaultFormula },
        d_.context.clock.localDate());
    saving_ = false;
    // Whose session this is, in the title: the dialog covers the patient's page.
    const QString name = patient.name.trimmed();
    if (name.isEmpty())
        setTitleKey(QStringLiteral("anthropometry.isak.modalTitle"));
    else
        setTitleKey(QStringLiteral("anthropometry.isak.modalTitleFor"), { { QStringLiteral("name"), name } });
    loadDraft();
    // The dialog opens ready for typing: the focus is in the active tab's first field.
    open(firstFieldOf(static_cast<DraftTab>(tabs_->currentIndex())));
}

void MeasurementForm::loadDraft()
{
    // While set, the setters below do not write back into draft_ or refresh piece by piece;
    // everything refreshes once after loading_ is cleared.
    loading_ = true;
    formula_->setCurrentValue(draft_.formula());
    showAll_->setChecked(draft_.showAll());
    // No future dates: the picker stops at today (the save checks it again).
    measuredOn_->setMaximumDate(d_.context.clock.localDate());
    measuredOn_->setDate(draft_.measuredOn());
    sex_->setCurrentValue(draft_.sex());
    // Repeat mode is this device's choice, kept between openings.
    draft_.setRepeatMode(d_.context.preferences.get(kRepeatModeKey) == QStringLiteral("1"));
    repeatMode_->setChecked(draft_.repeatMode());
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it) {
        it->edit->setText(draft_.text(it.key()));
        if (it->second) {
            it->second->setText(draft_.readingText(it.key(), 2));
            it->third->setText(draft_.readingText(it.key(), 3));
        }
        // An invalid value in the draft shows its error at once.
        showFieldError(*it, draft_.isInvalid(it.key()));
    }
    for (const auto &[edit, member] : textFields_)
        edit->setText(draft_.*member);
    notes_->setPlainText(draft_.notes);
    loading_ = false;
    refreshRepeats();
    refreshLayout();
    refreshTexts();
    refreshPreview();
    refreshButtons();
}

void MeasurementForm::onFieldEdited(const QString &key, const QString &text)
{
    draft_.setText(key, text);
    const FieldBox &field = fields_.value(key);
    // Only this field's error follows the keystroke.
    const bool invalid = draft_.isInvalid(key);
    showFieldError(field, invalid);
    // Only the preview follows a keystroke: the fields shown change with the formula, the sex and
    // show-all, so a field being cleared does not vanish under the cursor.
    refreshPreview();
}

void MeasurementForm::onReadingEdited(const QString &key, int reading, const QString &text)
{
    draft_.setReadingText(key, reading, text);
    showFieldError(fields_.value(key), draft_.isInvalid(key));
    refreshReadings(key);
    // The TEM may be computed from the repeats, so it follows each reading.
    refreshTem();
    refreshPreview();
}

void MeasurementForm::setRepeatMode(bool on)
{
    draft_.setRepeatMode(on);
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it) {
        // Switching repeat mode changes which readings count, so every field's error and readings
        // are recomputed.
        showFieldError(*it, draft_.isInvalid(it.key()));
        refreshReadings(it.key());
    }
    refreshTem();
    refreshLayout();
    refreshPreview();
}

void MeasurementForm::refreshRepeats()
{
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
        refreshReadings(it.key());
    refreshTem();
}

void MeasurementForm::refreshReadings(const QString &key)
{
    // Only repeatable fields have a second reading; the others stop here.
    const FieldBox field = fields_.value(key);
    if (!field.second)
        return;
    const bool on = draft_.repeatMode();
    const bool third = draft_.needsThirdReading(key);
    field.edit->setPlaceholderKey(on ? QStringLiteral("anthropometry.isak.reading1") : QString());
    field.second->setVisible(on);
    field.third->setVisible(on && third);
    // The warning shows only while the required third reading is still empty.
    field.thirdHint->setVisible(on && third && draft_.readingText(key, 3).trimmed().isEmpty());
    // The site's tolerance, formatted without decimals, fills the warning's pct placeholder.
    const QString pct = i18n::formatFixed(anthropometry::repeatTolerancePct(draft_.siteKind(key)), 0,
                                          i18n::currentLanguage());
    field.thirdHint->setText(i18n::tr(QStringLiteral("anthropometry.isak.thirdReadingNeeded"),
                                      { { QStringLiteral("pct"), pct } }));
    const QList<double> taken = draft_.readings(key);
    const bool several = on && taken.size() > 1;
    field.siteValue->setVisible(several);
    if (several) {
        const QString value = i18n::formatFixed(draft_.value(key), 2, i18n::currentLanguage());
        // Three readings are labelled as a median and two as a mean; the number shown is
        // draft_.value(key) with two decimals.
        field.siteValue->setText(i18n::tr(taken.size() == 3 ? QStringLiteral("anthropometry.isak.siteMedian")
                                                            : QStringLiteral("anthropometry.isak.siteMean"),
                                          { { QStringLiteral("value"), value } }));
    }
}

void MeasurementForm::refreshTem()
{
    const FieldBox field = fields_.value(stores::kTemKey.toString());
    // Computed only in repeat mode and only when the draft's summary gives a value.
    const auto computed = draft_.repeatMode() ? draft_.temSummary().skinfoldTemMm : std::nullopt;
    // Computed from the repeats, the TEM is shown and not typed; the typed one comes back when
    // there are none.
    field.edit->setReadOnly(computed.has_value());
    field.edit->setText(computed ? i18n::formatFixed(computed, 2, i18n::currentLanguage())
                                 : draft_.text(stores::kTemKey));
    field.edit->setToolTip(computed ? i18n::tr(QStringLiteral("anthropometry.isak.temFromRepeats"))
                                    : QString());
}

void MeasurementForm::showFieldError(const FieldBox &field, bool invalid)
{
    field.error->setVisible(invalid);
    // The second and third readings are null for plain fields and are skipped.
    for (TextField *edit : { field.edit, field.second, field.third }) {
        if (!edit)
            continue;
        edit->setProperty("invalid", invalid);
        // The border takes the theme's danger colour at the time of the call.
        edit->setStyleSheet(invalid ? QStringLiteral("QLineEdit { border: 1px solid %1; }")
                                          .arg(ThemeController::tokens().danger.name())
                                    : QString());
    }
}

void MeasurementForm::refreshLayout()
{
    // Set because setCurrentIndex below emits currentChanged; without it the slot would write a
    // substituted tab, such as Metadata in wide mode, back into the draft.
    loading_ = true;
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
        it->box->setVisible(draft_.isFieldVisible(it.key()));

    // Visible fields of a tab close up, in the form's order.
    for (DraftTab tab :
         { DraftTab::Basics, DraftTab::Diameters, DraftTab::Perimeters, DraftTab::Skinfolds }) {
        int placed = 0;
        for (const stores::NumericField &field : stores::numericFields()) {
            if (field.tab != tab)
                continue;
            // Every box of the tab is removed and only visible ones are re-added, so they close
            // up: if only the first, third and fourth fields show, they fill cells (0,0), (0,1)
            // and (0,2).
            QWidget *box = fields_.value(field.key.toString()).box;
            auto *grid = static_cast<QGridLayout *>(box->parentWidget()->layout());
            grid->removeWidget(box);
            if (draft_.isFieldVisible(field.key)) {
                grid->addWidget(box, placed / kColumns, placed % kColumns);
                ++placed;
            }
        }
    }

    // The current tab moves first, so hiding a tab never lets the widget pick another one.
    DraftTab current = draft_.activeTab();
    if (wide_ && current == DraftTab::Preview)
        current = DraftTab::Metadata;
    tabs_->setCurrentIndex(static_cast<int>(current));
    for (const auto &[tab, key] : kTabs)
        tabs_->setTabVisible(static_cast<int>(tab),
                             draft_.isTabOffered(tab) && !(wide_ && tab == DraftTab::Preview));
    loading_ = false;
}

void MeasurementForm::refreshTexts()
{
    formulaDescription_->setText(
        i18n::tr(QStringLiteral("anthropometry.isak.formulaTooltips.") + draft_.formula()));
    QStringList sites;
    for (const QString &key : draft_.requiredSkinfoldLabelKeys())
        sites << i18n::tr(key);
    requiredSkinfolds_->setText(i18n::tr(QStringLiteral("anthropometry.isak.requiredSkinfolds"))
                                + QLatin1Char(' ') + sites.join(QStringLiteral(" + ")));
    // Hidden when the formula lists no required skinfolds.
    requiredSkinfolds_->setVisible(!sites.isEmpty());
    // The age field's placeholder follows the draft, which depends on the birth date and
    // measurement date.
    fields_.value(stores::kAgeOverrideKey.toString()).edit->setPlaceholderText(draft_.agePlaceholder());
    refit();
}

void MeasurementForm::refit()
{
    // The panel is sized when it opens; a longer description or another language needs it again.
    if (isOpen())
        panel()->setGeometry(panelGeometry());
}

void MeasurementForm::refreshPreview()
{
    const stores::DraftPreview preview = draft_.preview();
    preview_->setPreview(preview, draft_.formula());
    if (wide_)
        sidePreview_->setPreview(preview, draft_.formula());
}

bool MeasurementForm::eventFilter(QObject *watched, QEvent *event)
{
    // After the resize has been laid out: the change shows and hides widgets of the same panel.
    if (watched == panel() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &MeasurementForm::applyWidth, Qt::QueuedConnection);
    return ModalDialog::eventFilter(watched, event);
}

void MeasurementForm::applyWidth()
{
    const bool wide = panel()->width() >= kWideFrom;
    // Work happens only when the width crosses kWideFrom in either direction.
    if (wide == wide_)
        return;
    wide_ = wide;
    side_->setVisible(wide);
    refreshLayout();
    refreshPreview();
}

// Where typing starts: the date on the metadata tab, else the tab's first visible field.
QWidget *MeasurementForm::firstFieldOf(DraftTab tab) const
{
    // The preview tab holds no fields, so the date takes the focus there.
    if (tab == DraftTab::Metadata || tab == DraftTab::Preview)
        return measuredOn_;
    for (const stores::NumericField &field : stores::numericFields()) {
        if (field.tab != tab)
            continue;
        const FieldBox box = fields_.value(field.key.toString());
        // isHidden reflects refreshLayout's explicit hiding, even before the dialog is shown.
        if (box.edit && !box.box->isHidden())
            return box.edit;
    }
    return measuredOn_;
}

void MeasurementForm::refreshButtons()
{
    save_->setBusy(saving_);
    cancel_->setEnabled(!saving_);
    // While saving, the dialog cannot be dismissed, so the write's result always finds it open.
    setDismissible(!saving_);
}

void MeasurementForm::submit()
{
    // One session per save: presses while a write is in flight are ignored.
    if (saving_ || !isOpen())
        return;
    // save either returns a session with its readings or an error key. An empty professional id is
    // sent as no id.
    const stores::DraftSave result = draft_.save(stores::DraftSaveContext {
        patient_.clientId,
        d_.context.professionalId.isEmpty() ? std::nullopt : std::optional(d_.context.professionalId),
        d_.context.clock.now(), d_.context.clock.timeZone() });
    if (!result.session) {
        d_.context.toasts.error(i18n::tr(result.errorKey.value_or(QString())));
        // The first invalid field in numericFields order gets its tab shown and the focus.
        if (draft_.hasInvalidField()) {
            // Take the user to the first field in red.
            for (const stores::NumericField &field : stores::numericFields()) {
                if (!draft_.isInvalid(field.key))
                    continue;
                draft_.setActiveTab(field.tab);
                tabs_->setCurrentIndex(static_cast<int>(draft_.activeTab()));
                fields_.value(field.key.toString()).edit->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
        return;
    }
    saving_ = true;
    refreshButtons();
    // The callbacks are tied to this dialog's lifetime through runFor.
    runFor<QString>(
        this, d_.store.addMeasurement(*result.session, result.readings),
        [this](QString id) {
            saving_ = false;
            refreshButtons();
            d_.context.toasts.success(i18n::tr(QStringLiteral("anthropometry.isak.measurementAdded")));
            // Closed before saved is emitted, with the new session's id.
            close();
            Q_EMIT saved(id);
        },
        [this](std::exception_ptr error) {
            // On failure the dialog stays open with every entry kept, and the save buttons are
            // enabled again for another try.
            saving_ = false;
            refreshButtons();
            log::error(log::anthropometry(), QStringLiteral("Failed to add measurement:"),
                       log::describe(error));
            d_.context.toasts.error(i18n::tr(QStringLiteral("anthropometry.isak.saveError")));
        });
}

} // namespace menvo::ui
