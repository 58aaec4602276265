// The "New measurement (ISAK)" dialog over a real local database and session store: what a save
// writes for each kind of formula, numbers as typed, the preview, the missing-age path, and one
// session per save however often Save is pressed.

#include "anthropometry/analysis.h"
#include "anthropometry/measurement_quality.h"
#include "db/database.h"
#include "host/dialog.h"
#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "support/memory_key_value_store.h"
#include "support/temp_database.h"
#include "ui/kit/fields.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/measurement_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <memory>

using namespace menvo;
using stores::DraftTab;

namespace {

// Id of the patient row the fixture inserts into profiles; every openFor call in these tests
// passes it, and saved sessions are checked to carry it as client_id.
const QString kClient = QStringLiteral("client-1");

// Builds a QStringList from Latin-1 literals in the given order, so the data rows can spell out
// expected column names briefly.
QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out << QString::fromLatin1(name);
    return out;
}

// The worked man of the calculation library's examples.
const QHash<QString, QString> kWorkedMan = {
    { QStringLiteral("weightKg"), QStringLiteral("75") },
    { QStringLiteral("heightCm"), QStringLiteral("178") },
    { QStringLiteral("sittingHeightCm"), QStringLiteral("92") },
    { QStringLiteral("triceps"), QStringLiteral("10") },
    { QStringLiteral("subscapular"), QStringLiteral("12") },
    { QStringLiteral("supraespinal"), QStringLiteral("9") },
    { QStringLiteral("abdominal"), QStringLiteral("18") },
    { QStringLiteral("frontThigh"), QStringLiteral("14") },
    { QStringLiteral("medialCalf"), QStringLiteral("7") },
    { QStringLiteral("biceps"), QStringLiteral("5") },
    { QStringLiteral("suprailiac"), QStringLiteral("11") },
    { QStringLiteral("chest"), QStringLiteral("8") },
    { QStringLiteral("midaxillary"), QStringLiteral("9") },
    { QStringLiteral("head"), QStringLiteral("57") },
    { QStringLiteral("armRelaxed"), QStringLiteral("31") },
    { QStringLiteral("armFlexedTensed"), QStringLiteral("34") },
    { QStringLiteral("forearm"), QStringLiteral("28") },
    { QStringLiteral("chestMesosternal"), QStringLiteral("98") },
    { QStringLiteral("waist"), QStringLiteral("82") },
    { QStringLiteral("thighUpper"), QStringLiteral("58") },
    { QStringLiteral("calfMax"), QStringLiteral("38") },
    { QStringLiteral("biacromial"), QStringLiteral("41") },
    { QStringLiteral("chestTransverse"), QStringLiteral("30") },
    { QStringLiteral("chestAnteroposterior"), QStringLiteral("20") },
    { QStringLiteral("biiliocristal"), QStringLiteral("29") },
    { QStringLiteral("humerusBiepicondylar"), QStringLiteral("7") },
    { QStringLiteral("femurBiepicondylar"), QStringLiteral("10") },
};

// Column names of the fields set in a record, in table order.
QStringList filledColumns(const db::Anthropometry &session)
{
    // Walks the record's fields and the table descriptor's columns side by side; the index i goes
    // up for every field, set or not, so it stays on the matching column. Example: if only the
    // first and third fields hold values, the result is the names of columns 0 and 2.
    QStringList out;
    const auto &columns = db::Anthropometry::descriptor().columns;
    std::size_t i = 0;
    // The order of forEachField must match the order of descriptor().columns, or the names paired
    // with fields would be shifted.
    session.forEachField([&](db::Kind, const auto &field) {
        if (field.has_value())
            out << columns.at(i).name;
        ++i;
    });
    return out;
}

struct Fixture
{
    // db is declared before store, so it is built first and db.local() and db.clock are ready when
    // the store takes them as its services.
    Fixture() : store(stores::AnthropometryStore::Services { db.local(), db.clock })
    {
        // A failed initialize makes QVERIFY return from the constructor at once, so the profile
        // insert below is skipped.
        QVERIFY(db.initialize());
        // Inserts the patient the form opens for, as a 'client' with created_at 0, so the saved
        // session's client_id refers to an existing profile.
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) "
                               "VALUES (?, 'p@example.test', 'Pat', 'client', 0)"),
                { kClient });
    }

    // Defaults give a patient with a birth date, male sex and kerr5, with no name in the title.
    // Each call replaces window, which destroys the previous window together with the toast stack
    // and form parented to it.
    void open(std::optional<QString> birthDate = QStringLiteral("1996-03-02"),
              std::optional<QString> sex = QStringLiteral("male"),
              const QString &formula = QStringLiteral("kerr5"), const QString &name = QString())
    {
        window = std::make_unique<QWidget>();
        // 1200 px is wide enough for the preview to sit beside the inputs;
        // opensOnTheInputsWithThePreviewBeside later shrinks it to 900 to force the tab layout.
        window->resize(1200, 900);
        toasts = new ui::ToastStack(window.get());
        // The form gets the toast stack, dialog host, clock, an empty value, "pro-1" as the
        // measuring professional (checked later as measured_by), the preferences store that holds
        // repeat mode, and the anthropometry store.
        form = new ui::MeasurementForm(
            { { *toasts, dialog, db.clock, {}, QStringLiteral("pro-1"), preferences }, store }, window.get());
        window->show();
        // The window is exposed and made active before openFor, so the focus checks and simulated
        // key presses in the tests reach the widgets.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Opening fields are client id, birth date, sex, formula and patient name, in that order.
        form->openFor({ kClient, birthDate, sex, formula, name });
    }

    ui::TextField *field(const QString &key) const
    {
        // Relies on each input having the objectName key + "Field"; an unknown key gives nullptr.
        return form->findChild<ui::TextField *>(key + QStringLiteral("Field"));
    }
    QLabel *label(const QString &name) const { return form->findChild<QLabel *>(name); }
    QTabWidget *tabs() const { return form->findChild<QTabWidget *>(QStringLiteral("measurementTabWidget")); }
    ui::Button *saveButton() const
    {
        return form->findChild<ui::Button *>(QStringLiteral("measurementSaveButton"));
    }

    // The key must name a known numeric field, because spec is dereferenced without a check. A
    // field counts as shown only if its tab is visible and its own "Box" is not hidden. isHidden
    // reads only the box's own flag, so the tab check is what covers boxes on a hidden tab.
    bool shown(const QString &key) const
    {
        const stores::NumericField *spec = stores::numericField(key);
        return tabs()->isTabVisible(static_cast<int>(spec->tab))
            && !form->findChild<QWidget *>(key + QStringLiteral("Box"))->isHidden();
    }

    void chooseFormula(const QString &key)
    {
        // Selects by item data, so the key is the formula id and not its translated label; the key
        // must be among the select's data values.
        auto *select = form->findChild<ui::Select *>(QStringLiteral("formulaSelect"));
        select->setCurrentIndex(select->findData(key));
    }

    // Types into a field the way a user does: on its tab, replacing what was there.
    void type(const QString &key, const QString &text)
    {
        ui::TextField *edit = field(key);
        // The field's tab is made current first, so the field is visible and can take focus.
        tabs()->setCurrentIndex(static_cast<int>(stores::numericField(key)->tab));
        edit->setFocus();
        // Selecting all and deleting clears any earlier text, so the typed text replaces the value
        // instead of being appended to it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Fills every shown measurement field with the worked man's value; answers the keys typed.
    QStringList fillShown()
    {
        QStringList typed;
        // Follows the order of numericFields(), so the returned list is in that order;
        // savesWhatTheFormShowed compares it with shownKeys in exactly this order.
        for (const stores::NumericField &spec : stores::numericFields()) {
            const QString key = spec.key.toString();
            // Skips Metadata fields such as the age, keys the worked man has no value for (for
            // example hip), and fields the current formula hides.
            if (spec.tab == DraftTab::Metadata || !kWorkedMan.contains(key) || !shown(key))
                continue;
            type(key, kWorkedMan.value(key));
            typed << key;
        }
        return typed;
    }

    // Lists the messages of the toasts now in the stack, in stack order; the tests compare the
    // whole list, so any extra toast makes them fail.
    QStringList toastMessages() const
    {
        QStringList out;
        for (const ui::Toast *toast : toasts->toasts())
            out << toast->message();
        return out;
    }

    // Counts every stored session; the tests read 0 while a save is refused or pending and 1 once
    // it has gone through.
    qint64 sessionCount()
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM anthropometry")).toLongLong();
    }

    // The one stored session's non-null columns and values.
    QVariantHash storedSession()
    {
        const db::Rows rows = db.select(QStringLiteral("SELECT * FROM anthropometry"));
        QVariantHash out;
        // Zero rows or more than one give an empty hash, so any field comparison against it fails
        // instead of reading the wrong session.
        if (rows.size() != 1)
            return out;
        for (int c = 0; c < rows.columns.size(); ++c) {
            // Null columns are dropped, so the hash keys are exactly the columns the save wrote.
            if (!rows.values.first().at(c).isNull())
                out.insert(rows.columns.at(c), rows.values.first().at(c));
        }
        return out;
    }

    // Declared before store because the store's constructor takes its services from it.
    test::TempDatabase db;
    stores::AnthropometryStore store;
    // Owns the form and toast stack through Qt parenting; the two raw pointers below do not own
    // them.
    std::unique_ptr<QWidget> window;
    host::Dialog dialog;
    // In-memory preferences, where the form reads and writes the repeat-mode flag.
    test::MemoryKeyValueStore preferences;
    ui::ToastStack *toasts = nullptr;
    ui::MeasurementForm *form = nullptr;
};

} // namespace

class TstMeasurementForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test. It resets the language because previewFollowsTheInputs switches to
    // Spanish, and every other test compares English strings.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // The title says whose session this is; without a name, the title alone.
    void titleNamesThePatient()
    {
        Fixture f;
        f.open(QStringLiteral("1996-03-02"), QStringLiteral("male"), QStringLiteral("kerr5"),
               QStringLiteral("Paula Torres"));
        // The same title label is checked after reopening, so openFor must rewrite the existing
        // title and not build a new one.
        auto *title = f.form->findChild<QLabel *>(QStringLiteral("dialogTitleLabel"));
        QCOMPARE(title->text(), QStringLiteral("New measurement (ISAK) · Paula Torres"));
        f.form->close();
        // Reopens with no birth date, no sex, the basic formula and an empty name; an empty name
        // drops the " · name" part of the title.
        f.form->openFor({ kClient, std::nullopt, std::nullopt, QStringLiteral("basic"), QString() });
        QCOMPARE(title->text(), QStringLiteral("New measurement (ISAK)"));
    }

    // The dialog opens ready for typing in the active tab. In a wide window the preview stays
    // beside the inputs (and its tab goes away); narrower, it is a tab again.
    void opensOnTheInputsWithThePreviewBeside()
    {
        Fixture f;
        f.open();
        // QTRY because the choice between side and tab layout may only be made once the resize and
        // show events have been processed.
        QTRY_VERIFY(f.form->isPreviewBeside());
        QCOMPARE(QApplication::focusWidget(),
                 f.form->findChild<QWidget *>(QStringLiteral("measuredAtDateField")));
        auto *side = f.form->findChild<QWidget *>(QStringLiteral("measurementSidePreview"));
        QVERIFY(side->isVisible());
        // In the side layout the Preview tab is hidden, so the preview is not offered twice.
        QVERIFY(!f.tabs()->isTabVisible(static_cast<int>(DraftTab::Preview)));
        f.fillShown();
        // A weight different from the worked man's makes the preview show values computed from
        // what was just typed.
        f.type(QStringLiteral("weightKg"), QStringLiteral("80"));
        // The inputs are laid out beside it, each in its own place.
        f.tabs()->setCurrentIndex(static_cast<int>(DraftTab::Basics));
        QTRY_VERIFY(f.field(QStringLiteral("weightKg"))->isVisible());
        // Two fields that map to the same origin would mean the side layout had stacked the inputs
        // on top of each other.
        QTRY_VERIFY(f.field(QStringLiteral("weightKg"))->mapTo(f.form, QPoint())
                    != f.field(QStringLiteral("heightCm"))->mapTo(f.form, QPoint()));
        auto *bmi = side->findChild<QLabel *>(QStringLiteral("previewBmiValueLabel"));
        QVERIFY(bmi);
        // The side preview's BMI label must show the same text as the label of that name the form
        // finds, so both views are fed from the same result.
        QCOMPARE(bmi->text(), f.label(QStringLiteral("previewBmiValueLabel"))->text());

        // At 900 px the window is too narrow, so the preview goes back to being a tab and the side
        // panel is hidden.
        f.window->resize(900, 900);
        QTRY_VERIFY(!f.form->isPreviewBeside());
        QVERIFY(!side->isVisible());
        QVERIFY(f.tabs()->isTabVisible(static_cast<int>(DraftTab::Preview)));
    }

    // Exactly the fields the form showed and the formula's results are written, marked pending.
    void savesWhatTheFormShowed_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QStringList>("shownKeys");
        QTest::addColumn<QStringList>("results");
        // The five basic results every formula writes; the other rows add their own results to
        // these.
        const QStringList basics = names({ "bmi", "bsa_m2", "ponderal_index", "bmr_kcal", "bmr_formula" });
        const QStringList kerrFields = names({ "weightKg",
                                               "heightCm",
                                               "sittingHeightCm",
                                               "biacromial",
                                               "chestTransverse",
                                               "chestAnteroposterior",
                                               "biiliocristal",
                                               "humerusBiepicondylar",
                                               "femurBiepicondylar",
                                               "head",
                                               "armRelaxed",
                                               "armFlexedTensed",
                                               "forearm",
                                               "chestMesosternal",
                                               "waist",
                                               "thighUpper",
                                               "calfMax",
                                               "triceps",
                                               "subscapular",
                                               "supraespinal",
                                               "abdominal",
                                               "frontThigh",
                                               "medialCalf" });
        // The basic formula shows only weight, height and sitting height, so those are the only
        // fields typed.
        QTest::newRow("basic") << "basic" << names({ "weightKg", "heightCm", "sittingHeightCm" }) << basics;
        // kerr5 shows 23 fields. Its results add kg and percent for five tissues, three somatotype
        // components and two somatocarta coordinates: 5×2+3+2 = 15 columns beyond the basics.
        QTest::newRow("kerr5") << "kerr5" << kerrFields
                               << basics
                + names({ "adipose_mass_kg", "adipose_mass_pct", "muscle_mass_kg", "muscle_mass_pct",
                          "residual_mass_kg", "residual_mass_pct", "bone_mass_kg", "bone_mass_pct",
                          "skin_mass_kg", "skin_mass_pct", "endomorph", "mesomorph", "ectomorph",
                          "somatocarta_x", "somatocarta_y" });
        // Faulkner adds four skinfolds to the three basic inputs and writes only body_fat_pct
        // beyond the basics.
        QTest::newRow("faulkner") << "faulkner"
                                  << names({ "weightKg", "heightCm", "sittingHeightCm", "triceps",
                                             "subscapular", "suprailiac", "abdominal" })
                                  << basics + names({ "body_fat_pct" });
    }

    void savesWhatTheFormShowed()
    {
        QFETCH(QString, formula);
        QFETCH(QStringList, shownKeys);
        QFETCH(QStringList, results);
        Fixture f;
        // Opens under basic and then switches, so the fields shown must follow the formula chosen
        // in the dialog.
        f.open(QStringLiteral("1996-03-02"), QStringLiteral("male"), QStringLiteral("basic"));
        f.chooseFormula(formula);
        const QStringList typed = f.fillShown();
        QCOMPARE(typed, shownKeys);

        // Set up before the click so the single saved emission is recorded.
        QSignalSpy saved(f.form, &ui::MeasurementForm::saved);
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        // QTRY because the save finishes later and only then closes the dialog.
        QTRY_VERIFY(!f.form->isOpen());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(f.toastMessages(), QStringList { QStringLiteral("Measurement added.") });

        // Setting each typed field's column, and its second column when the field has alsoColumn,
        // to any value lets filledColumns give the column names without writing them out; the
        // value 1 itself plays no part.
        db::Anthropometry probe; // the columns of the typed inputs
        for (const QString &key : typed) {
            const stores::NumericField *spec = stores::numericField(key);
            probe.*spec->column = 1;
            if (spec->alsoColumn)
                probe.*spec->alsoColumn = 1;
        }
        // Expected columns are the inputs' columns, the formula's results and the bookkeeping
        // columns. Both lists are sorted because hash keys come in no fixed order, so any extra or
        // missing non-null column fails the comparison.
        QStringList expected = filledColumns(probe) + results
            + names({ "id", "client_id", "measured_by", "measured_at", "sex", "age_years", "protocol",
                      "caliper_brand", "formula_used", "pending_sync" });
        const QVariantHash row = f.storedSession();
        QStringList written = row.keys();
        written.sort();
        expected.sort();
        QCOMPARE(written, expected);
        // The first argument of saved is the new session's id, which must match the stored row.
        QCOMPARE(row.value(QStringLiteral("id")).toString(), saved.first().first().toString());
        QCOMPARE(row.value(QStringLiteral("pending_sync")).toInt(), 1);
        QCOMPARE(row.value(QStringLiteral("formula_used")).toString(), formula);
        QCOMPARE(row.value(QStringLiteral("measured_by")).toString(), QStringLiteral("pro-1"));
        // Today at the clock's time of day.
        QCOMPARE(row.value(QStringLiteral("measured_at")).toLongLong(), f.db.clock.nowSeconds());
    }

    void numbersAsTyped_data()
    {
        // Columns: the typed text, whether the field shows its error, and the value expected in
        // hip_cm.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<double>("stored");
        QTest::newRow("decimal comma") << "12,5" << false << 12.5;
        // Dot as thousands separator and comma as decimal: "1.234,5" is read as 1234.5.
        QTest::newRow("grouping dot and decimal comma") << "1.234,5" << false << 1234.5;
        // A minus sign makes the text invalid; the stored value 0.0 is never used, since the test
        // retypes 95 before the save.
        QTest::newRow("minus sign") << "-3" << true << 0.0;
    }

    void numbersAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(bool, invalid);
        QFETCH(double, stored);
        Fixture f;
        f.open(QStringLiteral("1996-03-02"), QStringLiteral("male"), QStringLiteral("basic"));
        // Fills the basic inputs so a save has weight and height, and the only doubtful field is
        // hip.
        f.fillShown();
        // Hip is hidden under basic, so showing all fields is what makes it typeable.
        f.form->findChild<QCheckBox *>(QStringLiteral("showAllFieldsCheckBox"))->setChecked(true);
        f.type(QStringLiteral("hip"), text);

        QLabel *error = f.label(QStringLiteral("hipErrorLabel"));
        QCOMPARE(error->isVisibleTo(f.form), invalid);
        // The error text is checked even when the label is hidden, so it must be set whether or
        // not the value is valid.
        QCOMPARE(error->text(), QStringLiteral("Enter a valid number"));

        // Enter only moves on (a saved session cannot be edited, so Enter must not save a half-filled
        // one); Ctrl+S saves.
        QTest::keyClick(f.field(QStringLiteral("hip")), Qt::Key_Return);
        QVERIFY(f.form->isOpen());
        // Enter leaves no session behind and no toast.
        QCOMPARE(f.sessionCount(), 0);
        QVERIFY(f.toastMessages().isEmpty());
        QTest::keyClick(f.field(QStringLiteral("hip")), Qt::Key_S, Qt::ControlModifier);
        if (invalid) {
            QCOMPARE(f.toastMessages(),
                     QStringList { QStringLiteral(
                         "Some measurements don't read as numbers — check the fields in red") });
            QVERIFY(f.form->isOpen());
            // A refused save moves to the Perimeters tab, which holds the field in error.
            QCOMPARE(f.tabs()->currentIndex(), static_cast<int>(DraftTab::Perimeters));
            QCOMPARE(f.sessionCount(), 0);
            // Fixing the text lets the same dialog save.
            f.type(QStringLiteral("hip"), QStringLiteral("95"));
            QVERIFY(!error->isVisibleTo(f.form));
            // After the fix the expected stored value becomes the retyped 95.
            stored = 95;
            QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        }
        QTRY_VERIFY(!f.form->isOpen());
        // Rows that were valid from the start save from the Ctrl+S above, so the same wait covers
        // both paths.
        QCOMPARE(f.storedSession().value(QStringLiteral("hip_cm")).toDouble(), stored);
    }

    // Every keystroke updates the preview with the library's analysis of the same inputs.
    void previewFollowsTheInputs()
    {
        Fixture f;
        f.open();
        f.fillShown();
        f.type(QStringLiteral("weightKg"), QStringLiteral("80"));
        // The 80 must have parsed, or the analysis below would be computed from an input without a
        // weight.
        QVERIFY(!f.form->draft().isInvalid(u"weightKg"));
        // Runs the library on the draft's own input, so the expected texts come from the same
        // calculation and are not hard-coded numbers.
        const auto result = anthropometry::analyze(*f.form->draft().analysisInput(), u"kerr5");
        // Decimals compared: BMI 2, BSA 3, BMR 0, Kerr masses and percentages 2, endomorph 1, all
        // formatted for English.
        const auto fixed = [](double v, int d) { return i18n::formatFixed(v, d, QStringLiteral("en")); };
        QCOMPARE(f.label(QStringLiteral("previewBmiValueLabel"))->text(),
                 fixed(result.basics.bmi, 2) + QStringLiteral(" kg/m²"));
        QCOMPARE(f.label(QStringLiteral("previewBsaValueLabel"))->text(),
                 fixed(result.basics.bsaM2, 3) + QStringLiteral(" m²"));
        QCOMPARE(f.label(QStringLiteral("previewBmrHarrisValueLabel"))->text(),
                 fixed(result.bmr.harrisBenedict, 0) + QStringLiteral(" kcal/day"));
        QCOMPARE(f.label(QStringLiteral("kerrAdiposeKgLabel"))->text(),
                 fixed(result.kerr5->adipose.kg, 2) + QStringLiteral(" kg"));
        QCOMPARE(f.label(QStringLiteral("kerrSkinPctLabel"))->text(),
                 fixed(result.kerr5->skin.pct, 2) + QStringLiteral(" %"));
        QVERIFY(f.label(QStringLiteral("previewSomatotypeValueLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Endo: ") + fixed(result.somatotype->endomorph, 1)
                                + QStringLiteral(" — Meso: ")));
        // Body fat is not a kerr5 result, so its label does not exist at all.
        QVERIFY(!f.label(QStringLiteral("previewBodyFatValueLabel")));

        // One keystroke more makes the weight unreadable.
        QTest::keyClick(f.field(QStringLiteral("weightKg")), Qt::Key_X);
        QVERIFY(f.label(QStringLiteral("weightKgErrorLabel"))->isVisibleTo(f.form));
        QCOMPARE(f.label(QStringLiteral("previewCannotComputeLabel"))->text(),
                 QStringLiteral("Cannot compute:"));
        // An unreadable weight is treated as missing, so the preview reports weight and height as
        // missing rather than giving a separate parse message.
        QCOMPARE(f.label(QStringLiteral("previewProblemLabel"))->text(),
                 QStringLiteral("Weight and height are missing"));

        // Another language re-renders the open dialog.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        // Expected texts come from the translator's own lookup, so the test does not depend on the
        // Spanish wording.
        QCOMPARE(f.label(QStringLiteral("previewCannotComputeLabel"))->text(),
                 i18n::tr(QStringLiteral("anthropometry.isak.cannotCompute")));
        QCOMPARE(f.tabs()->tabText(static_cast<int>(DraftTab::Preview)),
                 i18n::tr(QStringLiteral("anthropometry.isak.tabs.preview")));
        QCOMPARE(f.label(QStringLiteral("weightKgErrorLabel"))->text(),
                 i18n::tr(QStringLiteral("errors.invalidNumber")));
    }

    void kerrValuesSurviveASwitchToFaulkner()
    {
        Fixture f;
        f.open();
        const QStringList typed = f.fillShown();
        // The tab chosen before switching formulas must still be current afterwards.
        f.tabs()->setCurrentIndex(static_cast<int>(DraftTab::Diameters));
        f.chooseFormula(QStringLiteral("faulkner"));
        // Every value typed under kerr5 stays on screen after the switch, although Faulkner on its
        // own shows fewer fields.
        for (const QString &key : typed)
            QVERIFY2(f.shown(key), qPrintable(key));
        // Hip was never typed, so the switch does not reveal it.
        QVERIFY(!f.shown(QStringLiteral("hip")));
        QCOMPARE(f.tabs()->currentIndex(), static_cast<int>(DraftTab::Diameters));
        // Faulkner's own sites that the Kerr list lacks appear, empty.
        QVERIFY(f.shown(QStringLiteral("suprailiac")));
        f.type(QStringLiteral("suprailiac"), QStringLiteral("11"));

        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.form->isOpen());
        const QVariantHash row = f.storedSession();
        // Kerr diameters and perimeters typed before the switch are saved under Faulkner too; the
        // chest and arm values are stored both in their own columns and in chest_cm and
        // arm_right_cm.
        QCOMPARE(row.value(QStringLiteral("biacromial_cm")).toDouble(), 41.0);
        QCOMPARE(row.value(QStringLiteral("chest_cm")).toDouble(), 98.0);
        QCOMPARE(row.value(QStringLiteral("chest_mesosternal_cm")).toDouble(), 98.0);
        QCOMPARE(row.value(QStringLiteral("arm_right_cm")).toDouble(), 31.0);
        QVERIFY(row.contains(QStringLiteral("body_fat_pct")));
        QVERIFY(row.contains(QStringLiteral("endomorph"))); // its inputs were all typed
        // The Kerr tissue masses depend on the formula used, so a Faulkner save writes none of
        // them.
        for (const char *kerr :
             { "adipose_mass_kg", "muscle_mass_pct", "residual_mass_kg", "bone_mass_pct", "skin_mass_kg" })
            QVERIFY2(!row.contains(QString::fromLatin1(kerr)), kerr);
    }

    void missingAgeIsReportedAndRefused()
    {
        Fixture f;
        // No birth date, so the age cannot be derived.
        f.open(std::nullopt);
        f.fillShown();
        QCOMPARE(f.field(QStringLiteral("ageYears"))->placeholderText(),
                 QStringLiteral("Auto from date of birth"));
        QCOMPARE(
            f.label(QStringLiteral("previewProblemLabel"))->text(),
            QStringLiteral("Set the patient's date of birth, or enter the age, to compute the results."));
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        // The save is refused with a toast; the dialog stays open and nothing is written.
        QCOMPARE(f.toastMessages(),
                 QStringList { QStringLiteral("Set the patient's date of birth, or enter the age here.") });
        QVERIFY(f.form->isOpen());
        QCOMPARE(f.sessionCount(), 0);

        f.type(QStringLiteral("ageYears"), QStringLiteral("30"));
        // The Kerr label exists only once results are computed, so typing an age is enough to
        // unblock the preview.
        QVERIFY(f.label(QStringLiteral("kerrAdiposeKgLabel")));
    }

    void doubleClickOnSaveMakesOneSession()
    {
        Fixture f;
        f.open();
        f.fillShown();
        QSignalSpy saved(f.form, &ui::MeasurementForm::saved);
        // The database thread waits behind a gate, so the first save is still in flight while the
        // user keeps pressing.
        QSemaphore gate;
        auto onGate = [&gate](db::Connection &) { gate.acquire(); };
        // Queued on the database thread before any save, so every save query waits behind it.
        QCoro::Task<void> held = f.db.database()->run(std::move(onGate));
        // A double click, a further click and Ctrl+Return all try to save again while the first
        // save is still pending.
        QTest::mouseDClick(f.saveButton(), Qt::LeftButton);
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QTest::keyClick(f.field(QStringLiteral("weightKg")), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(f.saveButton()->isBusy());
        QVERIFY(f.form->isSaving());
        // While saving, Escape does not close the dialog.
        QTest::keyClick(f.field(QStringLiteral("weightKg")), Qt::Key_Escape); // busy: refuses to close
        QVERIFY(f.form->isOpen());
        gate.release();
        // Lets the gate task finish, after which the pending save can run and complete.
        test::runTask(std::move(held));
        QTRY_VERIFY(!f.form->isOpen());
        // Only one saved emission, one row and one toast, however often Save was pressed.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(f.sessionCount(), 1);
        QCOMPARE(f.toastMessages(), QStringList { QStringLiteral("Measurement added.") });
    }

    void failedSaveKeepsTheDialog()
    {
        Fixture f;
        f.open();
        f.fillShown();
        // Without the table the insert fails, which drives the save down its error path.
        f.db.exec(QStringLiteral("DROP TABLE anthropometry"));
        // The expected critical log message is declared in advance, so it is not reported as a
        // stray message, and the test fails if it never appears.
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[anthropometry\\] Failed to add measurement: ")));
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.form->isSaving());
        QVERIFY(f.form->isOpen());
        QVERIFY(f.toastMessages().contains(QStringLiteral("Could not save the measurement.")));
        // After the failure the button is enabled again, so the user can retry from the same
        // dialog.
        QVERIFY(f.saveButton()->isEnabled());
    }

    // Each opening starts again from the patient's values; Escape closes.
    // Repeat mode, by keyboard alone: the second reading follows the first on Enter, a third is
    // asked for only past the tolerance, and the save keeps every reading; the mode is remembered.
    void repeatModeByKeyboard()
    {
        Fixture f;
        // Stored as "0" so the test starts outside repeat mode whatever the default is.
        f.preferences.set(ui::MeasurementForm::kRepeatModeKey, QStringLiteral("0"));
        f.open();
        auto *repeat = f.form->findChild<QCheckBox *>(QStringLiteral("repeatModeCheckBox"));
        QVERIFY(!repeat->isChecked());
        QVERIFY(f.field(QStringLiteral("tricepsReading2"))->isHidden());
        repeat->setFocus();
        QTest::keyClick(repeat, Qt::Key_Space);
        QVERIFY(repeat->isChecked());
        // Toggling the checkbox writes "1" to the preferences at once, which the later reopening
        // depends on.
        QCOMPARE(f.preferences.get(ui::MeasurementForm::kRepeatModeKey), QStringLiteral("1"));

        const auto focused = [] { return QApplication::focusWidget(); };
        // Within 5 %: two readings, Enter goes on to the next site.
        f.type(QStringLiteral("triceps"), QStringLiteral("10"));
        QTest::keyClick(focused(), Qt::Key_Return);
        QCOMPARE(focused(), f.field(QStringLiteral("tricepsReading2")));
        QTest::keyClicks(focused(), QStringLiteral("10.4"));
        QVERIFY(f.field(QStringLiteral("tricepsReading3"))->isHidden());
        QVERIFY(!f.label(QStringLiteral("tricepsThirdReadingLabel"))->isVisibleTo(f.form));
        QCOMPARE(f.label(QStringLiteral("tricepsSiteValueLabel"))->text(),
                 QStringLiteral("Value: 10.20 (mean of 2)"));
        // With two readings in tolerance, Enter skips the hidden third field and goes to the next
        // site.
        QTest::keyClick(focused(), Qt::Key_Return);
        QCOMPARE(focused(), f.field(QStringLiteral("subscapular")));

        // Past 5 %: the third reading appears, asked for, and Enter leads to it.
        QTest::keyClicks(focused(), QStringLiteral("12"));
        QTest::keyClick(focused(), Qt::Key_Return);
        QTest::keyClicks(focused(), QStringLiteral("13.5"));
        QVERIFY(f.field(QStringLiteral("subscapularReading3"))->isVisibleTo(f.form));
        QCOMPARE(f.label(QStringLiteral("subscapularThirdReadingLabel"))->text(),
                 QStringLiteral("The readings differ by more than 5 %: take a third"));
        QVERIFY(f.label(QStringLiteral("subscapularThirdReadingLabel"))->isVisibleTo(f.form));
        QTest::keyClick(focused(), Qt::Key_Return);
        QCOMPARE(focused(), f.field(QStringLiteral("subscapularReading3")));
        // The sorted readings are 12, 12.4 and 13.5, so the median is 12.4; once the third reading
        // is in, the prompt is hidden.
        QTest::keyClicks(focused(), QStringLiteral("12.4"));
        QVERIFY(!f.label(QStringLiteral("subscapularThirdReadingLabel"))->isVisibleTo(f.form));
        QCOMPARE(f.label(QStringLiteral("subscapularSiteValueLabel"))->text(),
                 QStringLiteral("Value: 12.40 (median of 3)"));
        // The TEM is the repeats' now, shown and not typed.
        ui::TextField *tem = f.field(QStringLiteral("temMm"));
        QVERIFY(tem->isReadOnly());
        QCOMPARE(tem->text(),
                 i18n::formatFixed(*f.form->draft().temSummary().skinfoldTemMm, 2, QStringLiteral("en")));

        // The other sites read once; Ctrl+S saves.
        for (const auto &[key, text] : kWorkedMan.asKeyValueRange()) {
            if (key != QLatin1String("triceps") && key != QLatin1String("subscapular") && f.shown(key))
                f.type(key, text);
        }
        // Ctrl+S saves from whichever field has focus.
        QTest::keyClick(focused(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(f.sessionCount(), 1);
        const QVariantHash stored = f.storedSession();
        // Fuzzy compare, because the mean of 10 and 10.4 need not be exactly 10.2 in binary
        // floating point.
        QVERIFY(qFuzzyCompare(stored.value(QStringLiteral("triceps_mm")).toDouble(), 10.2));
        // An exact compare is fine here, since the median is one of the typed values.
        QCOMPARE(stored.value(QStringLiteral("subscapular_mm")).toDouble(), 12.4);
        // The stored TEM must equal the library's technical error for the same two sites'
        // readings.
        QVERIFY(qFuzzyCompare(stored.value(QStringLiteral("tem_mm")).toDouble(),
                              *anthropometry::technicalError({ { 10, 10.4 }, { 12, 13.5, 12.4 } })));
        // Only sites with a second reading are selected; ORDER BY site puts subscapular_mm before
        // triceps_mm.
        const db::Rows readings =
            f.db.select(QStringLiteral("SELECT site, reading_1, reading_2, reading_3 FROM "
                                       "anthropometry_readings WHERE reading_2 IS NOT NULL "
                                       "ORDER BY site"));
        QCOMPARE(readings.size(), 2);
        QCOMPARE(readings.values.at(0),
                 (QVariantList { QStringLiteral("subscapular_mm"), 12.0, 13.5, 12.4 }));
        QCOMPARE(readings.values.at(1).mid(0, 3),
                 (QVariantList { QStringLiteral("triceps_mm"), 10.0, 10.4 }));
        // Triceps never got a third reading, so reading_3 stays null.
        QVERIFY(readings.values.at(1).at(3).isNull());

        // The next opening is in repeat mode again.
        f.form->openFor(
            { kClient, QStringLiteral("1996-03-02"), QStringLiteral("male"), QStringLiteral("kerr5"), {} });
        QVERIFY(repeat->isChecked());
        QVERIFY(!f.field(QStringLiteral("tricepsReading2"))->isHidden());
        QVERIFY(f.field(QStringLiteral("tricepsReading2"))->text().isEmpty());
    }

    // A patient older than the formula's sample: the preview says so, the save is not held up.
    void previewSaysWhenTheFormulaIsExtrapolated()
    {
        Fixture f;
        // A 1950 birth date makes the patient older than the Durnin-Womersley age range, the age
        // being taken from the clock's today.
        f.open(QStringLiteral("1950-06-01"), QStringLiteral("male"), QStringLiteral("durnin_womersley"));
        f.fillShown();
        QCOMPARE(f.label(QStringLiteral("previewValidityLabel"))->text(),
                 QStringLiteral("Durnin-Womersley was derived on ages 16–72: this patient is 75"));
        f.saveButton()->click();
        // The extrapolation warning does not block the save.
        QTRY_COMPARE(f.sessionCount(), 1);
    }

    void reopensFresh()
    {
        Fixture f;
        f.open();
        f.type(QStringLiteral("weightKg"), QStringLiteral("70"));
        f.chooseFormula(QStringLiteral("faulkner"));
        // Escape closes without saving, discarding the typed weight and the chosen formula.
        QTest::keyClick(f.field(QStringLiteral("weightKg")), Qt::Key_Escape);
        QVERIFY(!f.form->isOpen());
        // Reopens for a female with no birth date and the Jackson-Pollock 3 formula; none of the
        // earlier values may carry over.
        f.form->openFor({ kClient, std::nullopt, QStringLiteral("female"),
                          QStringLiteral("jackson_pollock_3"), QString() });
        QVERIFY(f.field(QStringLiteral("weightKg"))->text().isEmpty());
        QCOMPARE(f.form->draft().formula(), QStringLiteral("jackson_pollock_3"));
        // A fresh opening starts on the Metadata tab, with focus on the measurement date field.
        QCOMPARE(f.tabs()->currentIndex(), static_cast<int>(DraftTab::Metadata));
        QCOMPARE(f.form->findChild<ui::Select *>(QStringLiteral("sexSelect"))->currentValue(),
                 QStringLiteral("female"));
        // The required skinfolds listed follow the opening's formula and sex.
        QCOMPARE(
            f.label(QStringLiteral("requiredSkinfoldsLabel"))->text(),
            QStringLiteral("Required skinfolds: Triceps (mm) + Suprailiac (J-P) (mm) + Medial thigh (mm)"));
        QCOMPARE(QApplication::focusWidget(),
                 f.form->findChild<QWidget *>(QStringLiteral("measuredAtDateField")));
    }
};

// QTEST_MAIN creates the QApplication that the widgets need and runs every private slot as a test.
QTEST_MAIN(TstMeasurementForm)
#include "tst_measurement_form.moc"
