#pragma once

#include "stores/patient_store.h"
#include "ui/kit/screen_context.h"
#include "ui/screens/anthropometry_section.h"

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace menvo::stores {
class AnthropometryStore;
}

namespace menvo::ui {

// One patient's measurements on a page of their own: the patient's name above the anthropometry
// section. Everything is read from the local database through the stores.
class AnthropometryScreen : public QWidget
{
    Q_OBJECT
public:
    using Deps = AnthropometrySection::Deps;

    AnthropometryScreen(Deps deps, QString clientId, QWidget *parent = nullptr);

    const QString &clientId() const { return clientId_; }
    AnthropometrySection *section() const { return section_; }
    MetricCards *metricCards() const { return section_->metricCards(); }
    DerivedMetricsCard *derivedCard() const { return section_->derivedCard(); }
    WeightTrendCard *weightTrend() const { return section_->weightTrend(); }
    AnthropometrySessions *sessions() const { return section_->sessions(); }
    Button *printButton() const { return section_->printButton(); }
    Button *addButton() const { return section_->addButton(); }
    MeasurementForm *measurementForm() const { return section_->measurementForm(); }
    void openMeasurementForm() { section_->openMeasurementForm(); }
    void printReport() { section_->printReport(); }

private:
    void loadPatient();
    void render();

    Deps d_;
    QString clientId_;
    QLabel *name_;
    AnthropometrySection *section_ = nullptr;
    // The profile read directly when the patient is not in the list (yet).
    std::optional<stores::PatientProfile> fallbackProfile_;
};

} // namespace menvo::ui
