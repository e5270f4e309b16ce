// The fixed texts of a documentation folder: the page that renders the
// embedded OpenAPI document with the viewer, and the read-me. Internal to the
// apidocs module.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace corvane::apidocs {

// The page with the document embedded in its script. The document is written
// in the compact house form, whose escaping of "<", ">" and "&" keeps any
// text of the workspace from ending the script element.
std::string IndexPage(const base::Json& document);

// README.txt, every line ended by a line feed.
std::string_view ReadmeText();

}  // namespace corvane::apidocs
