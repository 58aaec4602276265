#pragma once

#include "ui/kit/overlay.h"

#include <QMap>
#include <optional>

class QGridLayout;
class QLabel;

namespace menvo::stores {
class FoodStore;
}

namespace menvo::ui {

class Button;
class Select;
class TextField;
class ToastStack;

// "Create Food": a custom food's name, brand, serving and nutrients. Numbers are typed freely
// (either decimal separator) and checked while typing, each field showing its own message; a
// blank field is always valid. Every way of closing resets the form to its defaults.
class CreateFoodDialog : public ModalDialog
{
    Q_OBJECT
public:
    enum class Field
    {
        ServingSize,
        Calories,
        Protein,
        Carbs,
        Fat,
        Fiber,
        Sugar
    };

    struct Deps
    {
        stores::FoodStore &foods;
        ToastStack &toasts;
    };

    CreateFoodDialog(Deps deps, QWidget *window);

    // Opens the form at its defaults, the name set to `name` when given.
    void openDialog(const QString &name = {});

    // The message a field's text shows, or nothing when it is valid.
    static std::optional<QString> fieldError(Field field, const QString &text);

    TextField *nameField() const { return name_; }
    TextField *brandField() const { return brand_; }
    TextField *numberField(Field field) const { return numbers_.value(field); }
    QLabel *errorLabel(Field field) const { return errors_.value(field); }
    Select *unitChoice() const { return unit_; }
    Button *createButton() const { return create_; }

Q_SIGNALS:
    // A food was created and the dialog closed.
    void created(const QString &id);

private:
    void addNumberField(Field field, const QString &labelKey, bool grams, int row, int column);
    void validate();
    bool hasErrors() const;
    void refreshButtons();
    void submit();
    void resetForm();

    Deps d_;
    TextField *name_;
    TextField *brand_;
    Select *unit_;
    QMap<Field, TextField *> numbers_;
    QMap<Field, QLabel *> errors_;
    QGridLayout *grid_;
    Button *cancel_;
    Button *create_;
    bool submitting_ = false;
    quint64 serial_ = 0;
};

} // namespace menvo::ui
