// Small text predicates shared by the document rules.
#pragma once

#include <string_view>

namespace corvane::model {

// True when text is empty or holds only white space (ASCII and Unicode spaces).
bool IsBlank(std::string_view text);

// True when text matches ^[A-Za-z_][A-Za-z0-9_.-]{0,199}$ (an extraction target).
bool IsVariableName(std::string_view text);

}  // namespace corvane::model
