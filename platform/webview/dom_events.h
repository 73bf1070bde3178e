#pragma once
// Page document events as the layer delivers them.
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk::webview {

// A drop event record carries `dataTransfer.files`, one entry per dropped
// file with its name only (the page is not told where a file lives). The view
// saw the same drop with the files' full local paths: each entry gets the
// `fullPath` of the first unused path whose file name is the entry's name, in
// order. Entries without a matching path (an image dragged out of a web page)
// get none.
void attach_dropped_paths(Json& record, const std::vector<std::string>& paths);

}  // namespace vesk::webview
