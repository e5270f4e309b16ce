/*
 * Builds, on first use, one name index over the method rows of every subsystem, and looks methods
 * up in it.
 */
#include "app/methods.h"

#include <string>
#include <unordered_map>

namespace corvane::app {

const Method* FindMethod(std::string_view name) {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string_view, const Method*>();
    for (auto rows : {StateMethods(), EditMethods(), SecretMethods(), JobMethods(), FolderMethods(), GitMethods(),
                      TransferMethods(), DocsMethods(), MockMethods()}) {
      // emplace keeps the first row seen for a name, so a later row with a duplicate name is
      // ignored.
      for (const Method& row : rows) map->emplace(row.name, &row);
    }
    return map;
  }();
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

}  // namespace corvane::app
