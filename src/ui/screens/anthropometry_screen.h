#pragma once

#include "stores/patient_store.h"
#include "ui/kit/screen_context.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace menvo::host {
class Clock;
class Dialog;
} // namespace menvo::host
namespace menvo::stores {
class AnthropometryStore;
}

namespace menvo::ui {

class AnthropometrySessions;
class Button;
class DerivedMetricsCard;
class MeasurementForm;
class MetricCards;
class ToastStack;
class WeightTrendCard;

// One patient's anthropometry: the name, the month-over-month metric cards, the derived metrics,
// the weight trend, and the "Anthropometry" card with "Print Report", "Add Measurement" and the
// sessions table. Everything is read from the local database through the stores.
class AnthropometryScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::AnthropometryStore &store;
        stores::PatientStore &patients;
    };

    AnthropometryScreen(Deps deps, QString clientId, QWidget *parent = nullptr);
    ~AnthropometryScreen() override;

    const QString &clientId() const { return clientId_; }
    MetricCards *metricCards() const { return cards_; }
    DerivedMetricsCard *derivedCard() const { return derived_; }
    WeightTrendCard *weightTrend() const { return trend_; }
    AnthropometrySessions *sessions() const { return sessions_; }
    Button *printButton() const { return print_; }
    Button *addButton() const { return add_; }
    MeasurementForm *measurementForm() const;

    // Opens the measurement form for this patient, with the profile's birth date, sex and default
    // formula.
    void openMeasurementForm();
    // Builds the report in the interface language and hands it to the system print dialog.
    void printReport();

private:
    void loadPatient();
    void loadHistory();
    void render();
    std::optional<stores::PatientProfile> profile() const;
    std::optional<stores::Goal> goal() const;

    Deps d_;
    QString clientId_;
    QLabel *name_;
    MetricCards *cards_;
    DerivedMetricsCard *derived_;
    WeightTrendCard *trend_;
    Button *print_;
    QLabel *printHint_;
    QWidget *loadFailed_;
    QLabel *loadError_;
    Button *add_;
    AnthropometrySessions *sessions_;
    QPointer<MeasurementForm> form_;
    // The profile read directly when the patient is not in the list (yet).
    std::optional<stores::PatientProfile> fallbackProfile_;
    bool historyLoaded_ = false;
    std::optional<QString> historyError_; // the failed load's message, until a load succeeds
    bool printing_ = false;
};

} // namespace menvo::ui
