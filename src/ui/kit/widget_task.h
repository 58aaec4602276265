#pragma once

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace menvo::ui {

// Defined with ErrorBoundary: an error no caller handles goes to the nearest boundary.
bool reportError(QObject *origin, std::exception_ptr error);

// The one way a widget starts store work. The work runs to its end (stores outlive widgets), but
// what the widget does with the outcome runs only while the widget is still alive: a screen closed
// meanwhile is never touched. `onDone` gets the value (nothing for a void task); `onError` gets the
// failure, which a screen turns into a toast; without one, the failure goes to the nearest
// ErrorBoundary around the widget (or the log when there is none).
template<typename T> struct DoneHandlerOf
{
    using type = std::function<void(T)>;
};
template<> struct DoneHandlerOf<void>
{
    using type = std::function<void()>;
};
template<typename T> using DoneHandler = typename DoneHandlerOf<T>::type;

namespace detail {

template<typename T>
QCoro::Task<void> guarded(QPointer<QObject> owner, QCoro::Task<T> task, DoneHandler<T> onDone,
                          std::function<void(std::exception_ptr)> onError)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!owner)
            co_return;
        if (!failure) {
            if (onDone)
                onDone();
            co_return;
        }
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!owner)
            co_return;
        if (!failure) {
            if (onDone)
                onDone(std::move(*value));
            co_return;
        }
    }
    if (onError)
        onError(failure);
    else
        reportError(owner.data(), failure);
}

} // namespace detail

template<typename T>
void runFor(QObject *owner, QCoro::Task<T> task, DoneHandler<T> onDone = {},
            std::function<void(std::exception_ptr)> onError = {})
{
    detail::guarded<T>(QPointer<QObject>(owner), std::move(task), std::move(onDone), std::move(onError));
}

} // namespace menvo::ui
