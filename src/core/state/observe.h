#pragma once
// How a screen follows a holder: render once now, then again on every changed() of the
// holder, for as long as the screen lives. `render` reads the holder's current state.
#include <QObject>

namespace halvo {

template <typename Holder, typename Widget, typename Render>
QMetaObject::Connection observe(Holder& holder, Widget* widget, Render render) {
    auto call = [widget, render] {
        if constexpr (std::is_member_function_pointer_v<Render>)
            (widget->*render)();
        else
            render();
    };
    call();
    return QObject::connect(&holder, &Holder::changed, widget, call);
}

}  // namespace halvo
