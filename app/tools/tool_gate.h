#pragma once
// The tool installer window of a "--setup-bin" process.

namespace vesk {

// Runs the tool installer window and returns when it has closed. This build
// has no installer window yet: it logs how to install the tools instead.
void lancer_installation_bin();

}  // namespace vesk
