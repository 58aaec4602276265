#pragma once

#include "host/dialog.h"
#include "support/memory_key_value_store.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/toast.h"

#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

namespace menvo::test {

// Where a screen test puts its screen: a window with a column and the toast stack, the native
// dialogs, this device's preferences, and the paths the screen asked to go to.
struct ScreenHost
{
    // The context a screen of the signed-in professional gets, over the test's clock.
    ui::ScreenContext context(host::Clock &clock, const QString &professionalId,
                              std::function<QString()> professionalName = {})
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 1000);
        column = new QVBoxLayout(window.get());
        toasts = new ui::ToastStack(window.get());
        return { *toasts,
                 dialog,
                 clock,
                 [this](const QString &path) { navigated << path; },
                 professionalId,
                 preferences,
                 std::move(professionalName) };
    }

    // Puts the screen made with context() in the window and shows it.
    template<typename Screen> Screen *show(Screen *screen)
    {
        column->addWidget(screen);
        window->show();
        return screen;
    }

    QStringList toastTexts() const
    {
        QStringList out;
        for (ui::Toast *t : toasts->toasts())
            out << t->message();
        return out;
    }

    host::Dialog dialog;
    MemoryKeyValueStore preferences;
    std::unique_ptr<QWidget> window;
    QVBoxLayout *column = nullptr;
    ui::ToastStack *toasts = nullptr;
    QStringList navigated;
};

} // namespace menvo::test
