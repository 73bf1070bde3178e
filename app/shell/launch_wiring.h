#pragma once
// The launch sequence's services as the application provides them.
#include "app/shell/launch_sequence.h"

namespace vesk {

// `argc`/`argv` go to Qt when the main window starts; they must outlive the
// returned services.
LaunchServices application_launch_services(int& argc, char** argv);

}  // namespace vesk
