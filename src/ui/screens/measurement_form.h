#pragma once

#include "stores/measurement_draft.h"
#include "ui/kit/overlay.h"
#include "ui/kit/screen_context.h"

#include <QHash>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace menvo::host {
class Clock;
}
namespace menvo::stores {
class AnthropometryStore;
}

namespace menvo::ui {

class Button;
class DateField;
class MeasurementPreview;
class Select;
class TextField;
class ToastStack;

// "New measurement (ISAK)": records one measurement session of a patient. The formula decides
// which diameters, perimeters and skinfolds are asked for (show-all asks for every one, and a
// field that holds text is never hidden); the preview tab follows every keystroke. Save checks
// the draft, writes the session through the store once (a second press while it is in flight
// does nothing), says "Measurement added." and closes.
class MeasurementForm : public ModalDialog
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::AnthropometryStore &store;
    };

    struct Patient
    {
        QString clientId;
        std::optional<QString> birthDate; // yyyy-mm-dd
        std::optional<QString> sex; // "male" / "female"
        QString defaultFormula; // the patient's normalised default
        QString name; // shown in the title; empty: the title alone
    };

    MeasurementForm(Deps deps, QWidget *window);

    // Opens with fresh values for this patient.
    void openFor(const Patient &patient);

    const stores::MeasurementDraft &draft() const { return draft_; }
    // True while the preview is shown beside the tabs (the Preview tab is then not offered).
    bool isPreviewBeside() const { return wide_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    bool isSaving() const { return saving_; }

    // Where this device remembers whether repeat mode is on.
    static inline const QString kRepeatModeKey = QStringLiteral("menvo-measurement-repeat-mode");

Q_SIGNALS:
    void saved(const QString &sessionId);

private:
    struct FieldBox
    {
        QWidget *box = nullptr;
        TextField *edit = nullptr; // the value, or the first reading in repeat mode
        QLabel *error = nullptr;
        // Repeat mode, for the sites: the second and third readings, the value they give and the
        // request for a third.
        TextField *second = nullptr;
        TextField *third = nullptr;
        QLabel *siteValue = nullptr;
        QLabel *thirdHint = nullptr;
    };

    QWidget *buildTopBox();
    QWidget *buildMetadataTab();
    QWidget *buildFieldsTab(stores::DraftTab tab);
    FieldBox makeNumericField(const stores::NumericField &field, QWidget *parent);
    QWidget *makeTextField(const QString &labelKey, const QString &objectName, const QString &placeholderKey,
                           QString stores::MeasurementDraft::*member, QWidget *parent);

    void loadDraft();
    void onFieldEdited(const QString &key, const QString &text);
    void onReadingEdited(const QString &key, int reading, const QString &text);
    void setRepeatMode(bool on);
    void refreshReadings(const QString &key); // a site's repeat widgets
    void refreshTem(); // the TEM field: typed, or computed from the repeats
    void refreshRepeats(); // every site's repeat widgets and the TEM field
    void refreshLayout(); // visibility of fields and tabs, the formula's texts
    void refreshTexts(); // language-dependent texts that depend on the draft
    void refreshPreview();
    void refreshButtons();
    void showFieldError(const FieldBox &field, bool invalid);
    void refit();
    void applyWidth(); // the preview beside the tabs when the panel is wide enough
    QWidget *firstFieldOf(stores::DraftTab tab) const;
    void submit();

    Deps d_;
    Patient patient_;
    stores::MeasurementDraft draft_;
    bool saving_ = false;
    bool loading_ = false; // loadDraft writes into the widgets: their signals must not echo back

    Select *formula_;
    QLabel *formulaDescription_;
    QLabel *requiredSkinfolds_;
    QCheckBox *showAll_;
    QCheckBox *repeatMode_;
    QLabel *repeatHint_;
    QTabWidget *tabs_;
    DateField *measuredOn_;
    Select *sex_;
    QHash<QString, FieldBox> fields_;
    std::vector<std::pair<TextField *, QString stores::MeasurementDraft::*>>
        textFields_; // free-text metadata
    QPlainTextEdit *notes_;
    MeasurementPreview *preview_;
    MeasurementPreview *sidePreview_;
    QWidget *side_;
    bool wide_ = false;
    Button *cancel_;
    Button *save_;
};

} // namespace menvo::ui
