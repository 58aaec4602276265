#pragma once

// The window a screen benchmark shows its screen in: offscreen, with a column for the screen and
// the toast stack its context needs.

#include "ui/kit/toast.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace menvo::bench {

struct OffscreenWindow
{
    OffscreenWindow()
    {
        window.resize(1280, 900);
        column = new QVBoxLayout(&window);
        toasts = new ui::ToastStack(&window);
    }
    // Shows the window; false when it never became exposed.
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    QWidget window;
    QVBoxLayout *column;
    ui::ToastStack *toasts;
};

} // namespace menvo::bench
