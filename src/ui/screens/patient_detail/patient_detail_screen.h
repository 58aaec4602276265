#pragma once

#include "stores/patient_store.h"
#include "ui/kit/screen_context.h"
#include "ui/screens/patient_detail/delete_patient_dialog.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace menvo::backend {
class AbortController;
}
namespace menvo::stores {
class AnthropometryStore;
class IntakeStore;
class MealPlanStore;
class PatientRecords;
class WaterStore;
} // namespace menvo::stores

namespace menvo::ui {

class AnthropometrySection;
class Avatar;
class Badge;
class Button;
class EmptyState;
class FoodLogsCard;
class MacroSummary;
class PlansCard;
class TrainingCard;
class WaterCard;

// Everything about one patient: who they are, the chosen day's intake against the active plan,
// their plans, the training another professional shares, the day's food logs, the last week's
// water and their anthropometry. Every section shows this patient's data only: until its
// (patient, date) matches, it shows placeholders and its actions stay off.
class PatientDetailScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::PatientStore &patients;
        stores::AnthropometryStore &anthropometry;
        stores::MealPlanStore &mealPlans;
        stores::IntakeStore &intake;
        stores::WaterStore &water;
        stores::PatientRecords &records;
        // Runs a sync cycle and waits for it (before a deletion); nothing: none can run.
        std::function<QCoro::Task<void>()> syncNow = {};
    };

    PatientDetailScreen(Deps deps, QString clientId, QWidget *parent = nullptr);
    ~PatientDetailScreen() override;

    const QString &clientId() const { return clientId_; }
    const QDate &date() const { return date_; }
    // The day the logs, the summary and the water end on.
    void setDate(const QDate &date);
    void exportCsv();
    void openDeleteDialog();

    // Whether the page shows the patient (not the placeholders or "not found").
    bool showsContent() const;
    bool showsNotFound() const;
    // Whether the patient is only known from their profile (no local link yet).
    bool isSubstitute() const { return !row_ && fallbackProfile_.has_value(); }
    // Whether every local section holds this patient's data for the chosen day.
    bool sectionsReady() const;

    Button *deleteButton() const { return delete_; }
    Badge *statusBadge() const { return status_; }
    MacroSummary *macroSummary() const { return macros_; }
    PlansCard *plansCard() const { return plans_; }
    TrainingCard *trainingCard() const { return training_; }
    FoodLogsCard *foodLogsCard() const { return foodLogs_; }
    WaterCard *waterCard() const { return water_; }
    AnthropometrySection *anthropometry() const { return section_; }
    DeletePatientDialog *deleteDialog() const { return deleteDialog_; }

Q_SIGNALS:
    // Every local section shows the chosen day (for the benchmark and the tests).
    void sectionsShown();

private:
    void loadLists();
    void resolvePatient();
    void loadDay(bool withHistory);
    void loadTraining();
    void reloadPlans();
    void render();
    void assignTemplate(const QString &templateId);
    void togglePlan(const QString &planId, bool activate);
    std::optional<stores::PatientProfile> profile() const;

    Deps d_;
    QString clientId_;
    QDate date_;
    std::optional<stores::PatientRow> row_;
    std::optional<stores::PatientProfile> fallbackProfile_;
    bool listLoaded_ = false;
    bool plansLoaded_ = false;
    bool fallbackTried_ = false;
    bool fallbackPending_ = false;
    bool dayRequested_ = false;
    bool announced_ = false;
    bool exportingCsv_ = false;
    std::optional<QString> toggling_;
    std::shared_ptr<backend::AbortController> trainingAbort_;

    QWidget *placeholders_;
    EmptyState *notFound_;
    QWidget *content_;
    QLabel *breadcrumbName_;
    Avatar *avatar_;
    QLabel *name_;
    QLabel *email_;
    Badge *status_;
    Button *delete_;
    MacroSummary *macros_;
    PlansCard *plans_;
    TrainingCard *training_;
    FoodLogsCard *foodLogs_;
    WaterCard *water_;
    AnthropometrySection *section_;
    QPointer<DeletePatientDialog> deleteDialog_;
};

} // namespace menvo::ui
