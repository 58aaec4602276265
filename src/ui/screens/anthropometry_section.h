#pragma once

#include "stores/patient_store.h"
#include "ui/kit/screen_context.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QToolButton;

namespace menvo::stores {
class AnthropometryStore;
}

namespace menvo::ui {

class AnthropometrySessions;
class Button;
class DateField;
class DerivedMetricsCard;
class MeasurementForm;
class MeasurerTemPanel;
class MetricCards;
class Select;
class WeightTrendCard;

// One patient's anthropometry: the month-over-month metric cards, the derived metrics, the
// weight trend, and the "Anthropometry" card with "Print Report", "Add Measurement" and the
// sessions table. With patient settings, the card's header also holds the patient's default
// formula, goal, sex and date of birth, each written when the user changes it. The section shows
// one patient's sessions only, and its actions stay off until they are loaded.
class AnthropometrySection : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::AnthropometryStore &store;
        stores::PatientStore &patients;
    };

    AnthropometrySection(Deps deps, QString clientId, bool withPatientSettings, QWidget *parent = nullptr);
    ~AnthropometrySection() override;

    // Who the patient is, as the page knows it. `linked`: the nutritionist's link is stored
    // locally, so the patient's settings can be written.
    void setPatient(std::optional<stores::PatientProfile> profile, std::optional<stores::Goal> goal,
                    bool linked);
    // Reads the sessions again (the page does when its date changes).
    void loadHistory();
    // Whether the sessions on display are this patient's.
    bool showsPatient() const;

    const QString &clientId() const { return clientId_; }
    MetricCards *metricCards() const { return cards_; }
    DerivedMetricsCard *derivedCard() const { return derived_; }
    WeightTrendCard *weightTrend() const { return trend_; }
    AnthropometrySessions *sessions() const { return sessions_; }
    MeasurerTemPanel *temPanel() const { return tem_; }
    Button *printButton() const { return print_; }
    Button *addButton() const { return add_; }
    Select *formulaSelect() const { return formula_; }
    Select *goalSelect() const { return goal_; }
    Select *sexSelect() const { return sex_; }
    DateField *birthDateField() const { return birthDate_; }
    MeasurementForm *measurementForm() const;

    void openMeasurementForm();
    void printReport();

private:
    void render();
    void loadTem(); // the running TEM of the signed-in nutritionist's anthropometrists
    void fillSettings();
    void changeFormula();
    void changeGoal();
    void changeSex();
    void changeBirthDate(const std::optional<QString> &date);
    void writeSetting(QCoro::Task<void> write, const QString &logPrefix, const QString &errorKey);

    Deps d_;
    QString clientId_;
    MetricCards *cards_;
    DerivedMetricsCard *derived_;
    WeightTrendCard *trend_;
    Button *print_;
    QLabel *printHint_;
    QWidget *loadFailed_;
    QLabel *loadError_;
    Button *add_;
    AnthropometrySessions *sessions_;
    MeasurerTemPanel *tem_;
    Select *formula_ = nullptr;
    Select *goal_ = nullptr;
    Select *sex_ = nullptr;
    DateField *birthDate_ = nullptr;
    QToolButton *clearBirthDate_ = nullptr;
    QPointer<MeasurementForm> form_;
    std::optional<stores::PatientProfile> profile_;
    std::optional<stores::Goal> patientGoal_;
    bool linked_ = false;
    int writing_ = 0; // settings writes under way
    bool historyLoaded_ = false;
    std::optional<QString> historyError_; // the failed load's message, until a load succeeds
    bool printing_ = false;
};

} // namespace menvo::ui
