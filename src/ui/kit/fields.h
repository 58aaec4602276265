#pragma once

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>

class QToolButton;

namespace menvo::ui {

// Every text-like field (text, search, e-mail, telephone, address): shows a "Clear text" button
// while focused or hovered and not empty, never when disabled or read-only. Clearing empties the
// field as if typed (textEdited is emitted) and keeps the focus in it.
class TextField : public QLineEdit
{
    Q_OBJECT
public:
    enum class Kind
    {
        Text,
        Search,
        Email,
        Telephone,
        Address
    };
    explicit TextField(const QString &labelKey, Kind kind = Kind::Text, QWidget *parent = nullptr);

    void setPlaceholderKey(const QString &key);
    QToolButton *clearButton() const { return clear_; }
    Kind kind() const { return kind_; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateClearButton();
    void clearAsTyped();

    QToolButton *clear_;
    Kind kind_;
    QString placeholderKey_;
    bool hovered_ = false;
};

// A calendar date ("yyyy-mm-dd" in the data) with a popup calendar.
class DateField : public QDateEdit
{
    Q_OBJECT
public:
    explicit DateField(const QString &labelKey, QWidget *parent = nullptr);
    QString isoDate() const { return date().toString(Qt::ISODate); }
};

// A drop-down choice of (value, catalogue key) options.
class Select : public QComboBox
{
    Q_OBJECT
public:
    explicit Select(const QString &labelKey, QWidget *parent = nullptr);
    void addOption(const QString &value, const QString &textKey);
    QString currentValue() const { return currentData().toString(); }
    void setCurrentValue(const QString &value);

private:
    QList<QString> keys_;
};

// "Show password" / "Hide password" on a password field's trailing edge.
void addPasswordToggle(QLineEdit *field);

} // namespace menvo::ui
