// The web user interface's built files, embedded into the program at build
// time (none in builds made without the page).
#pragma once

#include <span>
#include <string_view>

namespace corvane::command {

struct EmbeddedFile {
  std::string_view name;  // relative to the page's root: "index.html", "assets/app-1a2b.js"
  std::string_view data;  // lives as long as the program
};

std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace corvane::command
