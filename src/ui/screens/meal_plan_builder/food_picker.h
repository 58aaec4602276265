#pragma once

#include "stores/food_store.h"
#include "ui/kit/overlay.h"

class QLabel;
class QListWidget;

namespace menvo::ui {

class Button;
class TextField;

// "Search foods...": a search field (300 ms after the last change it searches the library), the
// results with their macros and badges, or the no-results note with "Clear search". Up and Down
// move the highlight (within the results), Enter picks, typing brings the highlight back to the
// first row; picking closes the dialog. Closing clears the query and the highlight.
class FoodPicker : public ModalDialog
{
    Q_OBJECT
public:
    FoodPicker(stores::FoodStore &foods, QWidget *window);

    TextField *searchField() const { return field_; }
    QListWidget *results() const { return list_; }
    stores::FoodSearch &search() { return search_; }
    int highlighted() const;

Q_SIGNALS:
    void picked(const stores::Food &food);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void pick(int row);

    stores::FoodStore &foods_;
    stores::FoodSearch search_;
    TextField *field_;
    QLabel *spinner_;
    QWidget *empty_;
    QLabel *emptyTitle_;
    Button *clear_;
    QListWidget *list_;
    QList<stores::Food> shown_;
};

} // namespace menvo::ui
