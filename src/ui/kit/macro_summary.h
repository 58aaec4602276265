#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <optional>

namespace menvo::ui {

// One nutrient's bar: the label in upper case in the nutrient's colour, "current / target unit"
// (or "current unit" without a target) and a bar filled to min(round(current / target × 100), 100)
// percent, empty without a target above 0. Assistive technology reads it as a progress bar whose
// value is the true current value (even past the target), minimum 0 and maximum the target.
class MacroBar : public QWidget
{
    Q_OBJECT
public:
    enum class Nutrient
    {
        Calories,
        Protein,
        Carbs,
        Fat
    };
    MacroBar(Nutrient nutrient, QWidget *parent = nullptr);

    void setValues(double current, std::optional<double> target);
    double current() const { return current_; }
    std::optional<double> target() const { return target_; }
    int percent() const;
    QString valueText() const;
    QString label() const;
    Nutrient nutrient() const { return nutrient_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Nutrient nutrient_;
    double current_ = 0;
    std::optional<double> target_;
};

// Four bars side by side: calories, protein, carbs and fat of a day against the plan's targets.
class MacroSummary : public QWidget
{
    Q_OBJECT
public:
    struct Values
    {
        double calories = 0, protein = 0, carbs = 0, fat = 0;
    };
    struct Targets
    {
        std::optional<double> calories, protein, carbs, fat;
    };

    explicit MacroSummary(QWidget *parent = nullptr);
    void setValues(const Values &current, const Targets &targets);
    MacroBar *bar(MacroBar::Nutrient nutrient) const { return bars_.at(std::size_t(nutrient)); }

private:
    std::array<MacroBar *, 4> bars_ {};
};

} // namespace menvo::ui
