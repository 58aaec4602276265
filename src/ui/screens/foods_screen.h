#pragma once

#include "ui/kit/screen_context.h"

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace menvo::stores {
class FoodSearch;
class FoodStore;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class CreateFoodDialog;
class EmptyState;
class FoodsTableModel;
class SortableTable;
class TextField;
class ToastStack;

// "Food Library": the count, "Add Food", a debounced search over the local mirror and the
// backend, the search's error and capped notice, and the table of foods (the library list, or
// the search results while a search is active). Without matches it offers to add the searched
// name as a custom food.
class FoodsScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::FoodStore &foods;
    };

    explicit FoodsScreen(Deps deps, QWidget *parent = nullptr);
    ~FoodsScreen() override;

    SortableTable *table() const { return table_; }
    FoodsTableModel *model() const { return model_; }
    CreateFoodDialog *createDialog() const { return createDialog_; }
    stores::FoodSearch &search() const { return *search_; }

private:
    void load();
    void render();

    Deps d_;
    stores::FoodSearch *search_;
    QLabel *count_;
    TextField *searchField_;
    QLabel *alert_;
    QLabel *capped_;
    QStackedWidget *content_;
    SortableTable *table_;
    FoodsTableModel *model_;
    EmptyState *noFoods_;
    EmptyState *noMatches_;
    CreateFoodDialog *createDialog_;
};

} // namespace menvo::ui
