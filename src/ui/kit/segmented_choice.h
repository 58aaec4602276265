#pragma once

#include <QButtonGroup>
#include <QPushButton>
#include <QWidget>

namespace menvo::ui {

// A row of buttons of which exactly one is selected. Only the selected button takes keyboard
// focus; Right/Down selects the next option and Left/Up the previous one, wrapping at the ends,
// and the focus moves with the selection.
class SegmentedChoice : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedChoice(const QString &labelKey, QWidget *parent = nullptr);

    // The label is a catalogue key; the button's object name is "<value>SegmentButton".
    void addOption(const QString &value, const QString &labelKey);
    // A value that is not among the options leaves nothing selected (e.g. an unsupported stored
    // language).
    void setValue(const QString &value);
    QString value() const;
    QPushButton *button(const QString &value) const;

Q_SIGNALS:
    void valueChanged(const QString &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void select(int index, bool moveFocus, bool notify);
    void updateFocusPolicies();

    QButtonGroup group_;
    QList<QPushButton *> buttons_;
    QStringList values_;
    int selected_ = -1; // what was last selected: a clicked button is already checked when it says so
};

} // namespace menvo::ui
