// The viewer files copied unchanged into every documentation folder: the
// published swagger-ui 5.34.0 bundle and stylesheet with its licence and
// notice, embedded into the program at build time.
#pragma once

#include <span>
#include <string_view>

namespace corvane::apidocs {

struct ViewerFile {
  std::string_view name;  // "swagger-ui-bundle.js", "swagger-ui.css", "LICENSE", "NOTICE"
  std::string_view data;  // lives as long as the program
};

std::span<const ViewerFile> ViewerFiles();

}  // namespace corvane::apidocs
