#pragma once
// The notice that tells the relaunched application, once, which version the
// self-update installed: documents_dir/.vesk_updated holding that version.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

std::filesystem::path updated_notice_path();

// Replaces the notice with `version`; a failure is ignored.
void write_updated_notice(std::string_view version);

// Reads the notice (trimmed) and deletes it; returns its text when it is not
// empty and equals `current`. A notice that cannot be read (missing, a
// folder) gives nothing and is left as it lies; one that is not UTF-8 counts
// as nothing to announce and is deleted.
std::optional<std::string> take_updated_notice(const std::optional<std::string>& current);

}  // namespace vesk
