// Page commands of the Media Info tab and of local media probing: the file
// dialogs, the media files of a folder, the analysis of one file, input
// kinds, thumbnails and the description of a produced file. The dialogs answer bare values
// (null, a path, a list of paths) and let a failure of the dialog itself
// reach the page's call.
#include "app/info/details/media_details.h"
#include "app/info/details/output_specs.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/local/input_kinds.h"
#include "app/info/local/media_folder_listing.h"
#include "app/info/local/thumbnails.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

// The shape of the answer follows the number of files: none gives null, one gives a bare string
// and two or more give an array. Null also stands for missing dialogs, so the page can't tell that
// from a cancelled choice.
Json browse_input(FileDialogs* dialogs) {
  if (!dialogs) return nullptr;
  std::vector<std::string> chosen = dialogs->open_files("", {});
  if (chosen.empty()) return nullptr;
  if (chosen.size() == 1) return chosen.front();
  return chosen;
}

// A non-empty default_filename opens a save dialog and gives a file path; without one a folder
// dialog opens and directory is not used.
Json browse_output(FileDialogs* dialogs, const std::optional<std::string>& default_filename,
                   const std::optional<std::string>& directory) {
  if (!dialogs) return nullptr;
  if (default_filename && !default_filename->empty()) {
    auto chosen = dialogs->save_file(directory.value_or(""), *default_filename, {});
    if (!chosen || chosen->empty()) return nullptr;
    return *chosen;
  }
  auto folder = dialogs->choose_folder("");
  if (!folder || folder->empty()) return nullptr;
  // A folder answer ends in a separator: "/home/out" becomes "/home/out/", while a path already
  // ending in either slash stays as it is. back() needs a non-empty string, which the check above
  // ensures.
  if (folder->back() != '/' && folder->back() != '\\') folder->push_back('/');
  return *folder;
}

// Differs from browse_input in taking a single file and in passing the Media Info filters to the
// dialog.
Json browse_media_file(FileDialogs* dialogs) {
  if (!dialogs) return nullptr;
  auto chosen = dialogs->open_file("", media_info_dialog_filters());
  if (!chosen || chosen->empty()) return nullptr;
  return *chosen;
}

}  // namespace

void add_media_info_commands(CommandRegistry& registry) {
  using enum ParamType;
  // The dialogs pointer is read on each call and not at registration, so the command answers null
  // while it is unset and uses the dialogs once they are there.
  registry.add(
      {"browse_input", {}, [](Backend& b, const CommandArgs&) { return browse_input(b.file_dialogs.load()); }});
  registry.add({"browse_output",
                {{"default_filename", OptionalText, nullptr}, {"directory", OptionalText, nullptr}},
                [](Backend& b, const CommandArgs& a) {
                  return browse_output(b.file_dialogs.load(), a.optional_text("default_filename"),
                                       a.optional_text("directory"));
                }});
  registry.add({"browse_media_file", {}, [](Backend& b, const CommandArgs&) {
                  return browse_media_file(b.file_dialogs.load());
                }});
  // The value is passed on as raw JSON, so judging a path that isn't a text is left to the
  // listing; the commands below do the same with theirs.
  registry.add({"list_media_files", {{"folder_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return list_media_files(a.any("folder_path"));
                }});
  registry.add({"get_media_details", {{"file_path", Any}}, [](Backend&, const CommandArgs& a) {
                  return get_media_details(a.any("file_path"));
                }});
  registry.add({"probe_input_kinds", {{"paths", Any}}, [](Backend&, const CommandArgs& a) {
                  return probe_input_kinds(a.any("paths"));
                }});
  registry.add({"generate_thumbnail", {{"file_path", Any}}, [](Backend&, const CommandArgs& a) {
                  ThumbnailOptions options;
                  // The repair is given no probe timeout here, unlike the one made for
                  // get_local_file_info.
                  options.colour_fix = source_colour_tags_repair();
                  return generate_thumbnail(a.any("file_path"), options);
                }});
  registry.add(
      {"get_output_specs", {{"file_path", Any}, {"input_name", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
         return get_output_specs(a.any("file_path"), a.any("input_name"));
       }});
}

}  // namespace vesk
