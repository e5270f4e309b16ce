// The document rules, checked in a fixed order; the first failure is reported
// with its user-facing message. Linear in the size of the document.
#include <fmt/format.h>

#include <cctype>
#include <cmath>

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/model.h"
#include "model/text.h"

namespace corvane::model {

namespace {

using base::Fail;
using base::Status;

// 32 MiB (2^25 bytes), compared against the document's JSON size.
constexpr std::size_t kMaxDocumentBytes = 33'554'432;
constexpr std::size_t kMaxNameBytes = 800;
constexpr std::size_t kMaxListItems = 2000;
// 1 MiB, the limit on long text values such as pair values, body text and descriptions.
constexpr std::size_t kMaxValueBytes = 1'048'576;
constexpr std::size_t kMaxKindBytes = 100;

// Node marks: the subtree passed the context-free rules named. Values never
// change, so an unchanged request or environment is not checked again.
constexpr std::uint32_t kRequestRulesPassed = 1u << 0;
// Set on an environment's values list once its pairs pass the secret rule. The mark lives on the
// node, so a list shared with an earlier document keeps it.
constexpr std::uint32_t kSecretPairsPassed = 1u << 1;

constexpr std::string_view kFormOrName = "작업공간 형식/이름을 확인하세요";

// format is a runtime string with one {} placeholder that receives the field key, so each field
// message names its field.
std::string Message(std::string_view format, std::string_view key) {
  return fmt::format(fmt::runtime(format), key);
}

// Only whole, finite numbers count: 3 passes, while 3.5 and infinity fail.
bool IsInteger(const Json& v) {
  if (!v.IsNumber()) return false;
  double d = v.AsNumber();
  return std::isfinite(d) && d == std::floor(d);
}

enum class Presence { kRequired, kOptional };

// The field rules. Required fields must be present; optional ones are
// checked only when their key exists.
Status TextField(const Json& record, std::string_view key, std::size_t max_bytes, Presence presence) {
  const Json* v = record.Find(key);
  if (!v && presence == Presence::kOptional) return base::Ok();
  // A value that is present but not text, or longer than max_bytes, fails. An absent value fails
  // only when the field is required.
  if (!v || !v->IsString() || v->AsString().size() > max_bytes) return Fail(Message("{} 문자열 값을 확인하세요", key));
  return base::Ok();
}

Status BoolField(const Json& record, std::string_view key) {
  const Json* v = record.Find(key);
  // An absent value passes; a present one must be a boolean.
  if (v && !v->IsBool()) return Fail(Message("{} 사용 여부를 확인하세요", key));
  return base::Ok();
}

Status IntegerField(const Json& record, std::string_view key, double low, double high) {
  const Json* v = record.Find(key);
  // The range is inclusive, for example: timeout 300000 passes, while 300001 and 1.5 fail.
  if (v && (!IsInteger(*v) || v->AsNumber() < low || v->AsNumber() > high)) {
    return Fail(Message("{} 정수 범위를 확인하세요", key));
  }
  return base::Ok();
}

Status KindField(const Json& record, std::string_view key, std::initializer_list<std::string_view> allowed,
                 Presence presence) {
  // TextField first ensures that a present value is text of at most 100 bytes, so the AsString
  // below reads a string.
  TRY(TextField(record, key, kMaxKindBytes, presence));
  const Json* v = record.Find(key);
  if (!v) return base::Ok();
  const std::string& text = v->AsString();
  // An empty optional kind passes as if it were absent. Otherwise the value must match one of the
  // allowed words exactly, letter case included.
  if (presence == Presence::kOptional && text.empty()) return base::Ok();
  for (auto a : allowed) {
    if (text == a) return base::Ok();
  }
  return Fail(Message("지원하지 않는 {} 종류입니다", key));
}

// A list within its limit; absent passes only when optional. Returns the items
// through `items` when present.
Status ListField(const Json& record, std::string_view key, std::size_t max_items, Presence presence) {
  const Json* v = record.Find(key);
  if (!v && presence == Presence::kOptional) return base::Ok();
  if (!v || !v->IsArray() || v->size() > max_items) return Fail(Message("{} 목록을 확인하세요", key));
  return base::Ok();
}

enum class SecretRule { kApplies, kNotApplicable };

Status Pairs(const Json& list, SecretRule secret_rule) {
  if (!list.IsArray() || list.size() > kMaxListItems) return Fail("변수/헤더 목록을 확인하세요");
  for (const auto& pair : list.Items()) {
    if (!pair.IsObject()) return Fail("변수/헤더 항목 형식을 확인하세요");
    TRY(TextField(pair, "key", kMaxNameBytes, Presence::kRequired));
    TRY(TextField(pair, "value", kMaxValueBytes, Presence::kOptional));
    TRY(BoolField(pair, "enabled"));
    TRY(BoolField(pair, "secret"));
    // The secret rule refuses a pair marked secret that still holds a non-empty value. A secret
    // with an empty or absent value passes.
    if (secret_rule == SecretRule::kApplies && pair.Get("secret").AsBool() && !pair.Get("value").AsString().empty()) {
      return Fail("비밀값은 개인 비밀값 저장소에 넣으세요");
    }
  }
  return base::Ok();
}

bool IsNameOk(const Json& v) { return v.IsString() && !IsBlank(v.AsString()) && v.AsString().size() <= kMaxNameBytes; }

Status ItemLists(const Json& doc, std::unordered_set<std::string_view>& seen) {
  // The document's own id goes into seen first, so no request, folder or environment may reuse it.
  seen.insert(doc.Get("id").AsString());
  for (std::string_view key : {"requests", "folders", "environments"}) {
    const Json& list = doc.Get(key);
    if (!list.IsArray() || list.size() > kMaxListItems) return Fail(Message("{} 목록을 확인하세요", key));
    for (const auto& item : list.Items()) {
      const Json& id = item.Get("id");
      // seen is shared by all three lists, so an id must be unique across requests, folders and
      // environments together, not only within one list.
      if (!item.IsObject() || !id.IsString() || !IsIdentifier(id.AsString()) || !seen.insert(id.AsString()).second ||
          !IsNameOk(item.Get("name"))) {
        return Fail("항목 ID/이름이 중복되거나 올바르지 않습니다");
      }
      if (key == "folders") {
        const Json* parent = item.Find("parentId");
        // Only the form of parentId is checked here; FolderTree checks that it names a folder.
        if (parent && !parent->IsString() && !parent->IsNull()) return Fail("상위 폴더 ID 형식을 확인하세요");
      }
    }
  }
  return base::Ok();
}

// Folders are walked upwards in document order, so a document with several
// broken chains always reports the first one a reader of the list meets.
// Linear: a folder whose chain already ended at the top is not walked again.
Status FolderTree(const Json& doc) {
  const auto folders = doc.Get("folders").Items();
  std::unordered_map<std::string_view, std::size_t> index_of;
  index_of.reserve(folders.size());
  // ItemLists has already run, so the ids are unique and each one maps to exactly one folder
  // index.
  for (std::size_t i = 0; i < folders.size(); ++i) index_of.emplace(folders[i].Get("id").AsString(), i);
  enum class Walk : std::uint8_t { kNotYet, kOnPath, kReachesTop };
  std::vector<Walk> walk(folders.size(), Walk::kNotYet);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < folders.size(); ++start) {
    path.clear();
    // Walks up from start until it reaches a folder already known to reach the top. Meeting a
    // folder that is on the current path means a cycle. Example: with a's parent b and b's parent
    // a, a start at a marks a, then b, then meets a again.
    for (std::size_t at = start; walk[at] != Walk::kReachesTop;) {
      if (walk[at] == Walk::kOnPath) return Fail("폴더 계층이 순환합니다");
      walk[at] = Walk::kOnPath;
      path.push_back(at);
      std::string_view up = folders[at].Get("parentId").AsString();
      // An empty parentId, as AsString reads it, marks a top-level folder.
      if (up.empty()) break;
      auto it = index_of.find(up);
      if (it == index_of.end()) return Fail("상위 폴더가 없습니다");
      at = it->second;
    }
    // Every folder on a finished path reaches the top, so later walks stop as soon as they meet
    // one of them.
    for (std::size_t done : path) walk[done] = Walk::kReachesTop;
  }
  return base::Ok();
}

Status ExampleStatus(const Json& example) {
  const std::string& status = example.Get("status").AsString();
  if (status.empty() || status == "default") return base::Ok();
  // The status must be exactly three digits, with the first from 1 to 5: 404 passes, while 600 and
  // 20 fail.
  bool three_digits = status.size() == 3 && status[0] >= '1' && status[0] <= '5' &&
                      std::isdigit(static_cast<unsigned char>(status[1])) &&
                      std::isdigit(static_cast<unsigned char>(status[2]));
  if (!three_digits) return Fail("응답 예시 상태 코드를 확인하세요");
  return base::Ok();
}

Status ProtoFiles(const Json& grpc) {
  TRY(ListField(grpc, "protoFiles", 128, Presence::kOptional));
  for (const auto& entry : grpc.Get("protoFiles").Items()) {
    const std::string& path = entry.AsString();
    auto ends_with_proto = [&] {
      if (path.size() < 6) return false;
      std::string tail = path.substr(path.size() - 6);
      for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return tail == ".proto";
    };
    // Each path may be at most 2000 bytes, may not contain NUL, CR or LF, and must end in .proto
    // in any letter case.
    if (!entry.IsString() || path.size() > 2000 || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
        !ends_with_proto()) {
      return Fail("proto 파일 목록을 확인하세요");
    }
    // Backslashes become slashes, so both kinds of separator split segments the same way.
    std::string normal = path;
    for (auto& c : normal) {
      if (c == '\\') c = '/';
    }
    std::size_t start = 0;
    // The <= bound also visits the last segment after the final slash. A path with a .. or .git
    // segment, such as a/../b.proto, fails.
    while (start <= normal.size()) {
      std::size_t end = normal.find('/', start);
      if (end == std::string::npos) end = normal.size();
      std::string_view segment(normal.data() + start, end - start);
      if (segment == ".." || segment == ".git") return Fail("proto 파일 경로를 확인하세요");
      start = end + 1;
    }
  }
  return base::Ok();
}

// Declared ahead because OneRequest, which is defined first, calls it.
Status RequestRules(const Json& req);

Status RequestDetails(const Json& req) {
  TRY(KindField(req, "protocol", {"http", "graphql", "websocket", "ws", "sse", "grpc"}, Presence::kOptional));
  // order may be any number, including a fractional one.
  if (const Json* order = req.Find("order"); order && !order->IsNumber()) return Fail("요청 순서 숫자를 확인하세요");

  const Json& body = req.Get("body");
  TRY(KindField(body, "mode", {"none", "text", "json", "urlencoded", "graphql"}, Presence::kRequired));
  for (std::string_view key : {"text", "query", "variables"}) TRY(TextField(body, key, kMaxValueBytes, Presence::kOptional));
  // Body fields are pairs, but they are not held to the secret rule.
  if (const Json* fields = body.Find("fields")) TRY(Pairs(*fields, SecretRule::kNotApplicable));

  // RequestDetails is called only from RequestRules, which has already checked that body, auth and
  // settings are objects.
  const Json& auth = req.Get("auth");
  TRY(KindField(auth, "type", {"none", "bearer", "basic", "apiKey", "apikey", "api-key"}, Presence::kRequired));
  for (std::string_view key : {"token", "username", "password", "key", "value"}) {
    TRY(TextField(auth, key, 20'000, Presence::kOptional));
  }
  TRY(KindField(auth, "in", {"header", "query"}, Presence::kOptional));

  const Json& settings = req.Get("settings");
  TRY(IntegerField(settings, "timeout", 0, 300'000));
  TRY(BoolField(settings, "followRedirects"));

  TRY(TextField(req, "description", kMaxValueBytes, Presence::kOptional));

  if (const Json* scripts = req.Find("scripts")) {
    if (!scripts->IsObject()) return Fail("스크립트 형식을 확인하세요");
    TRY(TextField(*scripts, "preRequest", 262'144, Presence::kOptional));
    TRY(TextField(*scripts, "tests", 262'144, Presence::kOptional));
  }

  TRY(ListField(req, "tests", 200, Presence::kRequired));
  for (const auto& check : req.Get("tests").Items()) {
    if (!check.IsObject()) return Fail("검사 항목 형식을 확인하세요");
    TRY(KindField(check, "type", {"status", "jsonEquals", "jsonExists", "contains", "duration"}, Presence::kRequired));
    TRY(TextField(check, "name", kMaxNameBytes, Presence::kOptional));
    TRY(TextField(check, "path", kMaxNameBytes, Presence::kOptional));
    TRY(BoolField(check, "enabled"));
  }

  TRY(ListField(req, "extract", 200, Presence::kRequired));
  for (const auto& extraction : req.Get("extract").Items()) {
    if (!extraction.IsObject()) return Fail("추출 항목 형식을 확인하세요");
    TRY(TextField(extraction, "path", kMaxNameBytes, Presence::kRequired));
    const Json& variable = extraction.Get("variable");
    // The variable must be a name that IsVariableName accepts: an ASCII letter or underscore
    // first, then at most 199 more letters, digits, underscores, dots or dashes.
    if (!variable.IsString() || !IsVariableName(variable.AsString())) return Fail("추출 변수 이름을 확인하세요");
    TRY(BoolField(extraction, "enabled"));
  }

  TRY(ListField(req, "examples", 100, Presence::kOptional));
  for (const auto& example : req.Get("examples").Items()) {
    if (!example.IsObject()) return Fail("응답 예시 형식을 확인하세요");
    for (std::string_view key : {"name", "status", "contentType"}) TRY(TextField(example, key, kMaxNameBytes, Presence::kOptional));
    TRY(TextField(example, "body", kMaxValueBytes, Presence::kOptional));
    TRY(ExampleStatus(example));
  }

  if (const Json* stream = req.Find("stream")) {
    if (!stream->IsObject()) return Fail("스트림 설정 형식을 확인하세요");
    TRY(IntegerField(*stream, "maxMessages", 0, 1000));
    TRY(IntegerField(*stream, "durationMs", 0, 300'000));
  }

  if (const Json* grpc = req.Find("grpc")) {
    if (!grpc->IsObject()) return Fail("gRPC 설정 형식을 확인하세요");
    TRY(TextField(*grpc, "method", 500, Presence::kOptional));
    TRY(ProtoFiles(*grpc));
  }
  return base::Ok();
}

Status OneRequest(const Json& req, const std::unordered_set<std::string_view>& folder_ids) {
  const Json* folder = req.Find("folderId");
  if (folder && !folder->IsString() && !folder->IsNull()) return Fail("요청 폴더 ID 형식을 확인하세요");
  // A non-empty folderId must name a folder in this document. The check depends on the rest of the
  // document, so it runs on every call, before the mark shortcut.
  if (folder && !folder->AsString().empty() && !folder_ids.contains(folder->AsString())) {
    return Fail("요청 폴더가 없습니다");
  }
  // A request node that passed before, such as one an edit left shared, skips the context-free
  // rules. The mark is set only after all of those rules pass.
  if (req.HasMark(kRequestRulesPassed)) return base::Ok();
  TRY(RequestRules(req));
  req.SetMark(kRequestRulesPassed);
  return base::Ok();
}

// Every rule of a request that does not depend on the rest of the document.
Status RequestRules(const Json& req) {
  const Json& url = req.Get("url");
  if (!url.IsString() || url.AsString().size() > 20'000) return Fail("요청 주소가 너무 깁니다");
  // Method names must match exactly, in upper case, so get and CONNECT fail.
  static const std::set<std::string_view> kMethods = {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"};
  const Json& method = req.Get("method");
  if (!method.IsString() || !kMethods.contains(method.AsString())) return Fail("HTTP 메서드를 확인하세요");
  for (std::string_view key : {"query", "headers", "variables"}) TRY(Pairs(req.Get(key), SecretRule::kNotApplicable));
  // body, auth and settings must be objects before RequestDetails reads the fields inside them.
  if (!req.Get("body").IsObject() || !req.Get("auth").IsObject() || !req.Get("settings").IsObject()) {
    return Fail("본문/인증/설정을 확인하세요");
  }
  return RequestDetails(req);
}

}  // namespace

Status Validate(const Json& doc) {
  const Json& schema = doc.Get("schema");
  const Json& id = doc.Get("id");
  const Json& name = doc.Get("name");
  // schema must be the number 1, id must be an identifier, and name must be non-blank text.
  if (!doc.IsObject() || !schema.IsNumber() || schema.AsNumber() != 1 || !id.IsString() ||
      !IsIdentifier(id.AsString()) || !name.IsString() || IsBlank(name.AsString())) {
    return Fail(std::string(kFormOrName));
  }
  if (name.AsString().size() > kMaxNameBytes) return Fail(std::string(kFormOrName));
  // The size check comes after the cheap form checks, so a malformed document reports the form
  // message first.
  if (doc.JsonSize() > kMaxDocumentBytes) return Fail("작업공간은 최대 32MB입니다");
  if (const Json* scripts = doc.Find("scriptsEnabled"); scripts && !scripts->IsBool()) {
    return Fail("스크립트 사용 여부를 확인하세요");
  }
  std::unordered_set<std::string_view> seen;
  // ItemLists must run before FolderTree, which relies on unique string ids and on parentIds that
  // are text or null.
  TRY(ItemLists(doc, seen));
  TRY(FolderTree(doc));
  // Globals are checked on every call, while each environment's values list is skipped once it
  // carries the mark.
  TRY(Pairs(doc.Get("globals"), SecretRule::kApplies));
  for (const auto& environment : doc.Get("environments").Items()) {
    const Json& values = environment.Get("values");
    if (values.HasMark(kSecretPairsPassed)) continue;
    TRY(Pairs(values, SecretRule::kApplies));
    values.SetMark(kSecretPairsPassed);
  }
  std::unordered_set<std::string_view> folder_ids;
  // The folder-id set is built only after FolderTree has passed, so request folder references are
  // checked against a sound tree.
  for (const auto& folder : doc.Get("folders").Items()) folder_ids.insert(folder.Get("id").AsString());
  for (const auto& req : doc.Get("requests").Items()) TRY(OneRequest(req, folder_ids));
  return base::Ok();
}

}  // namespace corvane::model
