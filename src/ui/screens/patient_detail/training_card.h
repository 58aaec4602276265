#pragma once

#include "stores/cross_training.h"
#include "ui/kit/widgets.h"

class QLabel;
class QVBoxLayout;

namespace menvo::ui {

// "Training" (read-only): what another professional who trains the patient shares, or why there
// is nothing to show. Names come from other people and are shown as plain text.
class TrainingCard : public Card
{
    Q_OBJECT
public:
    explicit TrainingCard(QWidget *parent = nullptr);
    void setView(const stores::CrossTrainingView &view);
    const stores::CrossTrainingView &view() const { return view_; }
    // The text lines on show, in order (title, states, routine names and day chips).
    QStringList shownTexts() const;

private:
    void render();

    stores::CrossTrainingView view_;
    PlaceholderBar *placeholder_;
    Badge *readOnly_;
    QLabel *title_;
    QLabel *description_;
    QWidget *routines_;
    QVBoxLayout *routineList_;
};

} // namespace menvo::ui
