#pragma once
// The window module's applications on GTK and WebKit (gtk_app.cpp), for the module's entry.
#include "studio/app/shell/window_module.hpp"

namespace tavix::studio::shell {

const ModuleEntry& gtk_module_entry();

} // namespace tavix::studio::shell
