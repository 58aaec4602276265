#pragma once

#include "ui/kit/screen_context.h"

#include <QList>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <optional>

class QGridLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace menvo::stores {
class ActivityStore;
class IntakeStore;
class MealPlanStore;
class PatientStore;
class ReminderStore;
} // namespace menvo::stores

namespace menvo::ui {

class AttentionRow;
class Button;
class Card;
class FigureCard;
class SkeletonRows;

// The start page: a greeting, four figures (active patients, plans, active plans, the week's
// logging adherence with its change), the patients who need attention first with one-click
// reminders and "Create plan", and short lists of patients and plans. Everything is read from the
// local mirror; only a reminder goes to the backend.
class DashboardScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::PatientStore &patients;
        stores::ActivityStore &activity;
        stores::MealPlanStore &mealPlans;
        stores::IntakeStore &intake;
        stores::ReminderStore &reminders;
    };

    static constexpr int kShortList = 5;

    explicit DashboardScreen(Deps deps, QWidget *parent = nullptr);

    QLabel *greeting() const { return greeting_; }
    FigureCard *figure(int index) const { return figures_.value(index); }
    QList<AttentionRow *> attentionRows() const;
    Button *moreButton() const { return more_; }
    QWidget *attentionState() const; // the page of the attention card on show
    QList<QWidget *> patientRows() const;
    QList<QWidget *> planRows() const;
    // The active patients the adherence and the activity were last read for.
    const std::optional<QStringList> &loadedIds() const { return loadedIds_; }

    // Every part shows this visit's data: the figures, the attention list (or its all-clear or
    // retry line) and both short lists.
    bool contentReady() const;

    // The reminder buttons against the clock now (also once a minute and on resume).
    void refreshReminders();
    QTimer &minuteTimer() { return minute_; }

Q_SIGNALS:
    // The first render of a visit at which contentReady() holds.
    void contentShown();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();
    void scheduleIdsCheck();
    void checkIds();
    void reloadActivity();
    void render();
    void renderFigures(bool loading);
    void renderAttention(bool loading);
    void renderPatients(bool loading);
    void renderPlans(bool loading);
    void remind(AttentionRow *row);
    void arrangeFigures();
    QStringList activeIds() const;
    // The last read of the patient list failed: its rows are not the practice.
    bool listFailed() const;

    Deps d_;
    QLabel *greeting_;
    QList<FigureCard *> figures_;
    QGridLayout *figureGrid_;
    int figureColumns_ = 0;
    Button *more_;
    QStackedWidget *attention_;
    QWidget *attentionError_;
    SkeletonRows *attentionGhost_;
    QLabel *allClear_;
    QWidget *attentionList_;
    QVBoxLayout *attentionRows_;
    QStackedWidget *patients_;
    QWidget *patientList_;
    QVBoxLayout *patientRows_;
    QLabel *patientsEmpty_;
    QStackedWidget *plans_;
    QWidget *planList_;
    QVBoxLayout *planRows_;
    QTimer minute_;
    bool idsCheckPending_ = false;
    std::optional<QStringList> loadedIds_;
    bool patientsSeen_ = false; // the list finished loading once on this visit
    bool plansSeen_ = false;
    int adherenceRunning_ = 0; // this visit's reads still running
    int activityRunning_ = 0;
    bool shownOnce_ = false;
};

} // namespace menvo::ui
