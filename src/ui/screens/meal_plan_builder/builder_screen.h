#pragma once

#include "stores/plan_draft.h"
#include "stores/plan_working_copy.h"
#include "ui/kit/screen_context.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace menvo::stores {
class FoodStore;
class MealPlanStore;
class PatientStore;
} // namespace menvo::stores

namespace menvo::ui {

class Badge;
class Button;
class ConfirmDialog;
class DayColumn;
class EmptyState;
class IconButton;
class FoodPicker;
class MacroSummary;
class MealCard;
class NavigationGuard;
class Select;
class TextField;

// The meal plan builder: one plan's fields and its days, meals and items, edited in a working
// copy and written only on save, in one transaction holding only what changed. New plan
// (`planId` empty, the patient preselected from `clientId`) or an existing one.
class MealPlanBuilderScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::MealPlanStore &plans;
        stores::FoodStore &foods;
        stores::PatientStore &patients;
        NavigationGuard &guard;
        // Registers a step run before the app quits (the session's list); may be empty.
        std::function<void(QObject *owner, std::function<void()>)> beforeQuit = {};
    };

    MealPlanBuilderScreen(Deps deps, QString planId, QString clientId, QWidget *parent = nullptr);
    ~MealPlanBuilderScreen() override;

    // Runs the save (the button, Ctrl+S and the guard's Save); answers whether it succeeded. A
    // save already running makes this one a no-op answering false.
    QCoro::Task<bool> save();

    const stores::PlanWorkingCopy &workingCopy() const { return copy_; }
    bool isDirty() const { return dirty_; }
    bool isSaving() const { return saving_; }
    int selectedDay() const { return selected_; }
    FoodPicker *foodPicker() const { return picker_; }
    DayColumn *dayColumn() const { return days_; }
    MacroSummary *summary() const { return summary_; }
    QList<MealCard *> mealCards() const { return mealCards_; }
    ConfirmDialog *confirmDialog() const { return confirm_; }
    QWidget *draftBanner() const { return banner_; }
    QTimer &draftTimer() { return draftTimer_; }
    std::optional<qint64> draftSavedAt() const { return draftSavedAt_; }

private:
    QWidget *buildPlanCard();
    void load();
    void onPlanChanged();
    void fillFrom(const db::PlanTree &plan);
    void renderAll();
    void renderHeader();
    void renderPatients();
    void renderDays();
    void renderDay();
    void renderSummary();
    void renderFieldErrors(const stores::PlanValidation &result);
    void markDirty(bool startsDraftWait = true);
    QString draftKey() const;
    void offerDraft();
    void restoreDraft();
    void discardDraft();
    void writeDraft();
    void flushDraft(); // a write still waiting, now
    void removeDrafts(const QString &planId, bool openedAsNew);
    void setDirty(bool dirty);
    // Validation before saving: false (with the toast and the jump to the first bad item) when
    // anything is wrong.
    bool checkBeforeWriting();
    void jumpTo(const stores::ItemProblem &problem, const stores::PlanValidation &result);
    void showItemProblems(const stores::PlanValidation &result);
    void openPicker(int meal);
    void ask(const QString &titleKey, const QString &descriptionKey, const QString &objectName,
             std::function<void()> onConfirm);
    void askRemoveDay(int day);
    void askRemoveMeal(int meal);
    void askDeletePlan();
    QCoro::Task<void> exportPdf();
    void selectDay(int day);
    void moveDay(int from, int to, bool byButton, bool up);
    void pushLeaveContext();
    QString title() const;
    QString patientLabel(const QString &clientId) const;
    bool patientListed(const QString &clientId) const;

    Deps d_;
    QString planId_;
    bool isNew_;
    stores::PlanWorkingCopy copy_;
    std::optional<db::PlanTree> loaded_; // the plan as the copy was made from it
    QSet<QString> basedOn_;
    QSet<QString> expanded_; // meal ids shown open
    int selected_ = 0;
    bool dirty_ = false;
    bool saving_ = false;
    bool loadedOnce_ = false;
    bool changedElsewhere_ = false;
    quint64 edits_ = 0; // moves on with every edit, so a save knows whether edits came meanwhile
    bool filling_ = false;

    QStackedWidget *stack_;
    EmptyState *loadFailed_;
    EmptyState *notFound_;
    QWidget *loading_;
    QScrollArea *scroll_;
    QWidget *editor_;
    QLabel *breadcrumb_;
    Button *breadcrumbLink_;
    Button *breadcrumbPatient_;
    QLabel *heading_;
    Badge *dirtyBadge_;
    QLabel *elsewhere_;
    Button *deleteButton_;
    IconButton *exportButton_;
    bool exporting_ = false;
    Button *saveButton_;
    TextField *name_;
    QComboBox *patient_;
    QPlainTextEdit *description_;
    QHash<QString, TextField *> targets_; // "calories", …, "water", "endDate"
    QHash<QString, QLabel *> targetErrors_;
    QCheckBox *active_;
    MacroSummary *summary_;
    DayColumn *days_;
    QWidget *dayPanel_;
    QVBoxLayout *mealsLayout_;
    Select *dayName_;
    QLabel *noDayHint_;
    Button *addMeal_;
    QList<MealCard *> mealCards_;
    FoodPicker *picker_;
    int pickerMeal_ = -1;
    QPointer<ConfirmDialog> confirm_;
    // Drafts: the banner offering one, the wait before a write, the time of the last write.
    QWidget *banner_;
    QLabel *bannerText_;
    std::optional<stores::PlanDraft> offered_;
    QTimer draftTimer_;
    std::optional<qint64> draftSavedAt_;
    QLabel *draftStatus_;
    bool draftsStopped_ = false;
    quint64 epoch_ = 0; // the plan store's epoch when the screen opened
};

} // namespace menvo::ui
