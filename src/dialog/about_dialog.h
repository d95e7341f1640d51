// AboutDialog: the About box. It has no state and no handlers of its own; every
// event gets the toolkit's dialog defaults, so it does nothing but close.
#pragma once

#include "toolkit/window_toolkit.h"

namespace marovel {

class AboutDialog : public WindowEventSink {
public:
    bool OnInitDialog() override { return true; }
};

}  // namespace marovel
