/*
 * Builds new workspace documents and applies edit commands to them. Apply runs a command through
 * Perform, which picks a path by the type string: batch, update_workspace, duplicate_request, or a
 * verb_noun pair whose noun is looked up in the three-entry list table. Each path returns a new
 * document built with With. Apply then validates the result, so a command that would leave an
 * invalid document fails instead. A batch sends each of its entries back through Apply, so every
 * step is validated.
 */
#include "model/model.h"

#include <functional>

#include "base/crypto.h"
#include "model/text.h"

namespace corvane::model {

namespace {

constexpr std::string_view kUnknownCommand = "지원하지 않는 편집 명령입니다";
constexpr std::string_view kItemNotFound = "수정할 항목을 찾지 못했습니다";

Json NewFolder() { return Json::Object({{"parentId", Json()}, {"id", ID()}, {"name", "새 폴더"}}); }

Json NewEnvironment() { return Json::Object({{"id", ID()}, {"name", "새 환경"}, {"values", Json::Array()}}); }

// Every key of `overrides` (when it is an object) copied over `record`.
Json Overlay(Json record, const Json& overrides) {
  // Keys in overrides replace the default's keys, "id" included. For example, add_folder with args
  // {"folder":{"name":"A"}} yields a fresh id, a null parentId and the name "A".
  for (const auto& [key, value] : overrides.Members()) record = record.With(key, value);
  return record;
}

// Every item whose id matches gets each patch key except "id", so an update can never rename an
// item's id. If no item matches, the update fails rather than doing nothing.
base::Result<Json> Updated(const Json& document, std::string_view list_key, const Json& args) {
  const std::string& id = Str(args.Get("id"));
  const Json& patch = Obj(args.Get("patch"));
  std::vector<Json> items(List(document.Get(list_key)).begin(), List(document.Get(list_key)).end());
  bool found = false;
  for (auto& item : items) {
    if (Str(item.Get("id")) != id) continue;
    found = true;
    for (const auto& [key, value] : patch.Members()) {
      if (key != "id") item = item.With(key, value);
    }
  }
  if (!found) return base::Fail(std::string(kItemNotFound));
  return document.With(list_key, Json::Array(std::move(items)));
}

// An unknown id leaves the list as it was and still succeeds, unlike Updated.
Json Removed(const Json& document, std::string_view list_key, const std::string& id) {
  std::vector<Json> kept;
  for (const auto& item : List(document.Get(list_key))) {
    if (Str(item.Get("id")) != id) kept.push_back(item);
  }
  return document.With(list_key, Json::Array(std::move(kept)));
}

// Only the first item with a matching id is copied. The copy gets a new id and the name suffix,
// and goes to the end of the list. An unknown id returns the document unchanged.
Json Duplicated(const Json& document, const std::string& id) {
  for (const auto& item : List(document.Get("requests"))) {
    if (Str(item.Get("id")) != id) continue;
    Json copy = item.With("id", ID()).With("name", Str(item.Get("name")) + " 복사");
    return document.With("requests", document.Get("requests").Append(copy));
  }
  return document;
}

// The three list kinds that the add, update and remove commands work on.
struct ListCommand {
  std::string_view list_key;
  std::string_view arg_key;
  std::function<Json()> make_default;
};

// The noun must equal arg_key exactly. "remove_request" gives "request", while "add_folder_x"
// gives "folder_x", finds nothing and ends as an unknown command.
const ListCommand* FindListCommand(std::string_view noun) {
  static const ListCommand kLists[] = {
      {"folders", "folder", NewFolder},
      {"requests", "request", Request},
      {"environments", "environment", NewEnvironment},
  };
  for (const auto& entry : kLists) {
    if (entry.arg_key == noun) return &entry;
  }
  return nullptr;
}

base::Result<Json> Perform(const Json& document, const Json& command);

// The first entry that is not an object, or that fails in Apply, fails the whole batch. The caller
// gets either every step's result or none of them.
base::Result<Json> PerformBatch(const Json& document, const Json& command) {
  Json working = document;
  for (const auto& entry : List(command.Get("commands"))) {
    if (!entry.IsObject()) return base::Fail(std::string(kUnknownCommand));
    TRY_ASSIGN(working, Apply(working, entry));
  }
  return working;
}

base::Result<Json> Perform(const Json& document, const Json& command) {
  const std::string& type = Str(command.Get("type"));
  const Json& args = Obj(command.Get("args"));
  if (type == "batch") return PerformBatch(document, command);
  if (type == "update_workspace") {
    Json result = document;
    // Only these three keys are copied, and only when present; any other key in args is ignored.
    for (std::string_view key : {"name", "globals", "scriptsEnabled"}) {
      if (const Json* value = args.Find(key)) result = result.With(key, *value);
    }
    return result;
  }
  if (type == "duplicate_request") return Duplicated(document, Str(args.Get("id")));
  // add_<noun>, update_<noun>, remove_<noun>
  auto underscore = type.find('_');
  // The split is at the first underscore. "update_workspace" and "duplicate_request" are handled
  // above and never reach this point.
  if (underscore != std::string::npos) {
    std::string_view verb = std::string_view(type).substr(0, underscore);
    const ListCommand* list = FindListCommand(std::string_view(type).substr(underscore + 1));
    if (list && verb == "add") {
      Json record = Overlay(list->make_default(), Obj(args.Get(list->arg_key)));
      std::vector<Json> items(List(document.Get(list->list_key)).begin(), List(document.Get(list->list_key)).end());
      items.push_back(std::move(record));
      return document.With(list->list_key, Json::Array(std::move(items)));
    }
    if (list && verb == "update") return Updated(document, list->list_key, args);
    if (list && verb == "remove") return Removed(document, list->list_key, Str(args.Get("id")));
  }
  return base::Fail(std::string(kUnknownCommand));
}

}  // namespace

std::string ID() { return base::NewUuid(); }

bool IsIdentifier(std::string_view text) {
  // Accepts 1 to 80 characters, each an ASCII letter, digit, underscore or hyphen.
  if (text.empty() || text.size() > 80) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Json Request() {
  return Json::Object({
      {"folderId", Json()},
      {"id", ID()},
      {"name", "새 요청"},
      {"order", 0},
      {"method", "GET"},
      {"protocol", "http"},
      {"url", "https://api.example.com/health"},
      {"query", Json::Array()},
      {"headers", Json::Array()},
      {"variables", Json::Array()},
      {"body", Json::Object({{"mode", "none"},
                             {"text", ""},
                             {"fields", Json::Array()},
                             {"query", ""},
                             {"variables", "{}"}})},
      {"auth", Json::Object({{"type", "none"}})},
      {"tests", Json::Array()},
      {"extract", Json::Array()},
      {"examples", Json::Array()},
      {"description", ""},
      {"scripts", Json::Object({{"preRequest", ""}, {"tests", ""}})},
      {"settings", Json::Object({{"timeout", 30000}, {"followRedirects", true}})},
  });
}

// A blank name falls back to kDefaultWorkspaceName. A new workspace starts with one default
// request.
Json New(std::string_view name) {
  return Json::Object({
      {"schema", 1},
      {"id", ID()},
      {"name", IsBlank(name) ? std::string(kDefaultWorkspaceName) : std::string(name)},
      {"globals", Json::Array()},
      {"folders", Json::Array()},
      {"requests", Json::Array({Request()})},
      {"environments", Json::Array()},
      {"scriptsEnabled", false},
  });
}

base::Result<Json> Apply(const Json& document, const Json& command) {
  // Values are immutable: the input document cannot be changed by what follows,
  // and the result shares every subtree the command did not touch.
  TRY_ASSIGN(Json result, Perform(document, Obj(command)));
  // Checking after Perform means a command can only fail here, and the caller's document stays as
  // it was.
  TRY(Validate(result));
  return result;
}

}  // namespace corvane::model
