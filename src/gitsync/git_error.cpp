/*
 * Serializes the error for the user interface, adding "details" only when it is a non-empty
 * object.
 */
#include "gitsync/git_error.h"

namespace corvane::gitsync {

base::Json GitError::ToJson() const {
  std::vector<base::Json::Member> members{{"code", base::Json(code)}, {"message", base::Json(message)}};
  if (details.IsObject() && details.size() > 0) members.emplace_back("details", details);
  return base::Json::Object(std::move(members));
}

}  // namespace corvane::gitsync
