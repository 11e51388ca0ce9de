// Wires a signal to a form's handler so that the handler runs under the
// console's error display: an error that leaves it is shown in a message box
// and the program goes on.
#pragma once

#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

#include "ErrorDisplay.h"

// A handler takes the signal's arguments or none of them.
template <class Handler, class Form, class... Args>
void InvokeHandler(const Handler& handler, Form* form, Args&&... args) {
    if constexpr (std::is_invocable_v<const Handler&, Form*, Args...>)
        std::invoke(handler, form, std::forward<Args>(args)...);
    else
        std::invoke(handler, form);
}

template <class Sender, class Signal, class Form, class Handler>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, Form* form, Handler handler) {
    return QObject::connect(sender, signal, form, [form, handler](auto&&... args) {
        platform::Guarded([&] { InvokeHandler(handler, form, std::forward<decltype(args)>(args)...); });
    });
}
