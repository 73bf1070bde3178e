// Page commands of the contact sheets: the preview data (cancellable), the
// saving of the sheet the page rasterised, and the sheet drawn by ffmpeg.
#include "app/previews/contact_sheet_drawn.h"
#include "app/previews/contact_sheet_frames.h"
#include "app/previews/contact_sheet_save.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

void add_contact_sheet_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"contact_sheet_frames", {{"params", Any, nullptr}}, [](Backend& b, const CommandArgs& a) {
                  return contact_sheet_frames(a.any("params"), b.contact_sheets);
                }});
  registry.add({"cancel_contact_sheet_frames", {}, [](Backend& b, const CommandArgs&) {
                  b.contact_sheets.cancel();
                  return Json{{"ok", true}};
                }});
  registry.add({"save_contact_sheet_image", {{"params", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return save_contact_sheet_image(a.any("params"));
                }});
  registry.add({"generate_contact_sheet", {{"params", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return generate_contact_sheet(a.any("params"));
                }});
}

}  // namespace vesk
