#pragma once
// Reading gallery-dl's output: the JSON message dump ("-j") of a post preview
// and the item lines of a simulated run. Pure functions, safe on any thread;
// the dump reflects a web site's content, so nothing in it is trusted to have
// any particular shape.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk::jobs {

// The failure record of a preview: every key of the success record but
// "imageSpecs", with empty values, in the same order.
Json gallery_preview_failure_record();

// The success record (13 keys) built from gallery-dl's parsed "-j" output:
// media messages ("http..." or "ytdl:" at element 1) told apart as photos and
// videos, the first caption found in any map, the container extension. The
// caption is cleaned for display.
Json gallery_preview_from_dump(const Json& dump);

// The message of the first error record of the dump that reads as a login
// wall (its "message", else its "error"); nothing when there is none.
std::optional<std::string> gallery_dump_login_wall(const Json& dump);

// Item lines of gallery-dl's simulation output: lines with something other
// than white space that do not begin with "[" (its log lines).
int gallery_item_count(const std::string& out);

// gallery-dl's error output reads like a sign-in or access refusal.
bool is_gallery_sign_in_error(const std::string& err);

}  // namespace vesk::jobs
