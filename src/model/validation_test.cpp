/*
 * Tests Validate on workspace documents by building one small valid base document, deriving
 * variants that change or remove a single value at a path, and comparing the first error message
 * Validate reports, where an empty string means the document passed. Edit and Remove rebuild the
 * document along the path rather than mutating it, so one base serves every case. Check turns the
 * result into a comparable string. The tests cover single-rule cases in a table, the order in
 * which rules are checked, fault reporting in folder trees by document order, and the overall size
 * bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "model/model.h"

namespace corvane::model {
namespace {

// A step into a document: an object key or a list index.
using Step = std::variant<std::string, std::size_t>;

// Returns doc with the value at `path` replaced (or, with `remove`, the key removed).
Json Edit(const Json& doc, std::vector<Step> path, Json value, bool remove = false) {
  // An exhausted path means the value replaces whatever was here, so Edit(doc, {}, v) is just v;
  // each outer level is rebuilt with With or WithItem as the recursion returns.
  if (path.empty()) return value;
  Step head = path.front();
  path.erase(path.begin());
  if (auto* key = std::get_if<std::string>(&head)) {
    // Removal happens only when the last step is an object key; a trailing list index takes the
    // value instead, even with remove set.
    if (path.empty() && remove) return doc.Without(*key);
    return doc.With(*key, Edit(doc.Get(*key), path, value, remove));
  }
  std::size_t index = std::get<std::size_t>(head);
  return doc.WithItem(index, Edit(doc.Items()[index], path, value, remove));
}
// The empty Json passed here is used only when the path ends in a list index.
Json Remove(const Json& doc, std::vector<Step> path) { return Edit(doc, std::move(path), Json(), true); }

// One root folder (parentId null) and one environment with no values give the cases ids "f1" and
// "e1" to clash with; the cases also edit requests[0], so New must already supply at least one
// request.
Json Base() {
  Json doc = New("테스트");
  Json folder = Json::Object({{"id", "f1"}, {"name", "폴더"}, {"parentId", Json()}});
  Json env = Json::Object({{"id", "e1"}, {"name", "개발"}, {"values", Json::Array()}});
  return doc.With("folders", Json::Array({folder})).With("environments", Json::Array({env}));
}

// Only the message is compared, not the error code, and success maps to "" so passing and failing
// rows share one EXPECT_EQ.
std::string Check(const Json& doc) {
  auto status = Validate(doc);
  return status ? "" : status.error().message;
}

TEST(Validate, NewDocumentsAndRequestsPass) {
  EXPECT_EQ(Check(New("")), "");
  // A name of only spaces falls back to the default workspace name rather than being kept.
  EXPECT_EQ(New("   ").Get("name").AsString(), "나의 API 작업공간");
  EXPECT_EQ(Check(Base()), "");
}

TEST(Validate, RulesAndMessagesByTable) {
  const Json doc = Base();
  // Prefixes a path with requests[0], the request every request-level case edits.
  auto req = [](std::vector<Step> rest) {
    std::vector<Step> path{std::string("requests"), std::size_t{0}};
    path.insert(path.end(), rest.begin(), rest.end());
    return path;
  };
  auto pair = [](Json key, Json value, Json secret) {
    return Json::Object({{"key", key}, {"value", value}, {"secret", secret}});
  };
  // The two names pin the limit to bytes, not characters: name_801 has 267 characters and fails,
  // while name_800 has 268 characters (266 syllables plus 2 letters) and passes.
  std::string name_801;
  for (int i = 0; i < 267; ++i) name_801 += "가";  // 267 syllables, 801 bytes
  std::string name_800 = name_801.substr(3) + "ab";  // 266 syllables + 2 bytes = 800 bytes

  // `what` labels a failing row in the test output; `want` is the expected message, or "" when the
  // document must pass.
  struct Case {
    const char* what;
    Json doc;
    std::string want;
  };
  // Each row changes exactly one thing in the valid base, so its message can come only from that
  // change; near-boundary passes such as the 800-byte name, timeout 300000, an empty folderId or
  // an empty protocol sit beside the failures they bracket. A missing url reports the same message
  // as an over-long one.
  const Case cases[] = {
      {"schema as text", Edit(doc, {"schema"}, "1"), "작업공간 형식/이름을 확인하세요"},
      {"blank name", Edit(doc, {"name"}, " \t\xE3\x80\x80"), "작업공간 형식/이름을 확인하세요"},
      {"bad id", Edit(doc, {"id"}, "a b"), "작업공간 형식/이름을 확인하세요"},
      {"801-byte Korean name", Edit(doc, {"name"}, name_801), "작업공간 형식/이름을 확인하세요"},
      {"800-byte name", Edit(doc, {"name"}, name_800), ""},
      {"scriptsEnabled text", Edit(doc, {"scriptsEnabled"}, "true"), "스크립트 사용 여부를 확인하세요"},
      {"requests not a list", Edit(doc, {"requests"}, Json::Object()), "requests 목록을 확인하세요"},
      {"folders missing", Remove(doc, {"folders"}), "folders 목록을 확인하세요"},
      {"request id equals workspace id", Edit(doc, req({"id"}), doc.Get("id")),
       "항목 ID/이름이 중복되거나 올바르지 않습니다"},
      {"folder and environment share an id", Edit(doc, {"environments", std::size_t{0}, "id"}, "f1"),
       "항목 ID/이름이 중복되거나 올바르지 않습니다"},
      {"801-byte item name", Edit(doc, req({"name"}), name_801), "항목 ID/이름이 중복되거나 올바르지 않습니다"},
      {"parentId number", Edit(doc, {"folders", std::size_t{0}, "parentId"}, 3), "상위 폴더 ID 형식을 확인하세요"},
      {"unknown parent", Edit(doc, {"folders", std::size_t{0}, "parentId"}, "zz"), "상위 폴더가 없습니다"},
      {"folder cycle",
       Edit(doc, {"folders"},
            Json::Array({Json::Object({{"id", "A"}, {"name", "a"}, {"parentId", "B"}}),
                         Json::Object({{"id", "B"}, {"name", "b"}, {"parentId", "A"}})})),
       "폴더 계층이 순환합니다"},
      {"secret global without value", Edit(doc, {"globals"}, Json::Array({pair("token", "", true)})), ""},
      {"secret global with value", Edit(doc, {"globals"}, Json::Array({pair("token", "x", true)})),
       "비밀값은 개인 비밀값 저장소에 넣으세요"},
      {"secret environment value",
       Edit(doc, {"environments", std::size_t{0}, "values"}, Json::Array({pair("token", "x", true)})),
       "비밀값은 개인 비밀값 저장소에 넣으세요"},
      {"secret request variable with value", Edit(doc, req({"variables"}), Json::Array({pair("token", "x", true)})),
       ""},
      {"pair not an object", Edit(doc, {"globals"}, Json::Array({"x"})), "변수/헤더 항목 형식을 확인하세요"},
      {"pair key missing", Edit(doc, {"globals"}, Json::Array({Json::Object({{"value", "v"}})})),
       "key 문자열 값을 확인하세요"},
      {"pair enabled text", Edit(doc, req({"headers"}), Json::Array({Json::Object({{"key", "a"}, {"enabled", "no"}})})),
       "enabled 사용 여부를 확인하세요"},
      {"2001 headers", Edit(doc, req({"headers"}), Json::Array(std::vector<Json>(2001, Json::Object({{"key", "a"}})))),
       "변수/헤더 목록을 확인하세요"},
      {"folderId number", Edit(doc, req({"folderId"}), 1), "요청 폴더 ID 형식을 확인하세요"},
      {"folderId unknown", Edit(doc, req({"folderId"}), "nope"), "요청 폴더가 없습니다"},
      {"folderId empty", Edit(doc, req({"folderId"}), ""), ""},
      {"url missing", Remove(doc, req({"url"})), "요청 주소가 너무 깁니다"},
      {"url too long", Edit(doc, req({"url"}), std::string(20'001, 'a')), "요청 주소가 너무 깁니다"},
      {"lower-case method", Edit(doc, req({"method"}), "get"), "HTTP 메서드를 확인하세요"},
      {"body not an object", Edit(doc, req({"body"}), "x"), "본문/인증/설정을 확인하세요"},
      {"empty protocol", Edit(doc, req({"protocol"}), ""), ""},
      {"upper-case protocol", Edit(doc, req({"protocol"}), "HTTP"), "지원하지 않는 protocol 종류입니다"},
      {"order text", Edit(doc, req({"order"}), "1"), "요청 순서 숫자를 확인하세요"},
      {"body mode missing", Remove(doc, req({"body", "mode"})), "mode 문자열 값을 확인하세요"},
      {"auth type apikey", Edit(doc, req({"auth", "type"}), "api-key"), ""},
      {"auth in cookie", Edit(doc, req({"auth", "in"}), "cookie"), "지원하지 않는 in 종류입니다"},
      {"timeout 300000", Edit(doc, req({"settings", "timeout"}), 300000), ""},
      {"timeout 300000.0 is an integer", Edit(doc, req({"settings", "timeout"}), 300000.0), ""},
      {"timeout 300001", Edit(doc, req({"settings", "timeout"}), 300001), "timeout 정수 범위를 확인하세요"},
      {"timeout 1.5", Edit(doc, req({"settings", "timeout"}), 1.5), "timeout 정수 범위를 확인하세요"},
      {"scripts text", Edit(doc, req({"scripts"}), "x"), "스크립트 형식을 확인하세요"},
      {"tests missing", Remove(doc, req({"tests"})), "tests 목록을 확인하세요"},
      {"extract missing", Remove(doc, req({"extract"})), "extract 목록을 확인하세요"},
      {"examples missing", Remove(doc, req({"examples"})), ""},
      {"check not an object", Edit(doc, req({"tests"}), Json::Array({1})), "검사 항목 형식을 확인하세요"},
      {"check type unknown", Edit(doc, req({"tests"}), Json::Array({Json::Object({{"type", "regex"}})})),
       "지원하지 않는 type 종류입니다"},
      {"extraction variable", Edit(doc, req({"extract"}),
                                   Json::Array({Json::Object({{"path", "$.a"}, {"variable", "1abc"}})})),
       "추출 변수 이름을 확인하세요"},
      {"example status 200", Edit(doc, req({"examples"}), Json::Array({Json::Object({{"status", "200"}})})), ""},
      {"example status default",
       Edit(doc, req({"examples"}), Json::Array({Json::Object({{"status", "default"}})})), ""},
      {"example status 099", Edit(doc, req({"examples"}), Json::Array({Json::Object({{"status", "099"}})})),
       "응답 예시 상태 코드를 확인하세요"},
      {"example status 600", Edit(doc, req({"examples"}), Json::Array({Json::Object({{"status", "600"}})})),
       "응답 예시 상태 코드를 확인하세요"},
      {"example status 2xx", Edit(doc, req({"examples"}), Json::Array({Json::Object({{"status", "2xx"}})})),
       "응답 예시 상태 코드를 확인하세요"},
      {"stream maxMessages", Edit(doc, req({"stream"}), Json::Object({{"maxMessages", 1001}})),
       "maxMessages 정수 범위를 확인하세요"},
      {"grpc not an object", Edit(doc, req({"grpc"}), Json::Array()), "gRPC 설정 형식을 확인하세요"},
      {"proto upper-case suffix", Edit(doc, req({"grpc"}), Json::Object({{"protoFiles", Json::Array({"protos/a.PROTO"})}})),
       ""},
      {"proto climbing out", Edit(doc, req({"grpc"}), Json::Object({{"protoFiles", Json::Array({"../a.proto"})}})),
       "proto 파일 경로를 확인하세요"},
      {"proto in .git", Edit(doc, req({"grpc"}), Json::Object({{"protoFiles", Json::Array({"x\\.git\\a.proto"})}})),
       "proto 파일 경로를 확인하세요"},
      {"proto wrong suffix", Edit(doc, req({"grpc"}), Json::Object({{"protoFiles", Json::Array({"a.txt"})}})),
       "proto 파일 목록을 확인하세요"},
      {"unknown keys are allowed", Edit(doc, req({"x-extra"}), Json::Object({{"anything", Json::Array({1})}})), ""},
  };
  // EXPECT rather than ASSERT keeps every row running after a failure, and the streamed label
  // names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(Check(c.doc), c.want) << c.what;
}

TEST(Validate, RulesAreCheckedInOrder) {
  // A bad list name and a bad method in one document: the list rule comes first.
  Json doc = Edit(Edit(Base(), {"requests", std::size_t{0}, "method"}, "get"), {"environments"}, "x");
  // Edit applies inside out: requests[0].method becomes "get" first, then environments is replaced
  // by a string.
  EXPECT_EQ(Check(doc), "environments 목록을 확인하세요");
}

// Several broken folder chains: the first folder in document order decides
// the message, whatever the ids (hash order must not leak into the answer).
TEST(Validate, BrokenFolderTreesReportTheFirstFolderInDocumentOrder) {
  // A null parent makes the folder a root.
  auto folder = [](std::string id, Json parent) {
    return Json::Object({{"id", id}, {"name", "폴더 " + id}, {"parentId", parent}});
  };
  // The fixtures cover one fault each: orphan points at a missing folder, loop-a and loop-b point
  // at each other, and top and deep form a sound two-level chain.
  const Json orphan = folder("orphan", "nowhere");
  const Json loop_a = folder("loop-a", "loop-b");
  const Json loop_b = folder("loop-b", "loop-a");
  const Json top = folder("top", Json());
  const Json deep = folder("deep", "top");
  struct Case {
    const char* what;
    std::vector<Json> folders;
    std::string want;
  };
  // deep is listed before its parent top in some rows, so listing a child first is not itself a
  // fault; only the first faulty folder in list order decides the message.
  const Case cases[] = {
      {"missing parent listed first", {orphan, loop_a, loop_b}, "상위 폴더가 없습니다"},
      {"cycle listed first", {loop_a, loop_b, orphan}, "폴더 계층이 순환합니다"},
      {"sound chain, then missing, then cycle", {deep, top, orphan, loop_b, loop_a}, "상위 폴더가 없습니다"},
      {"sound chain, then cycle, then missing", {top, deep, loop_b, loop_a, orphan}, "폴더 계층이 순환합니다"},
      {"own parent", {top, folder("self", "self")}, "폴더 계층이 순환합니다"},
      {"chain into a cycle", {folder("x", "loop-a"), loop_a, loop_b, orphan}, "폴더 계층이 순환합니다"},
      {"sound tree", {deep, top, folder("deeper", "deep")}, ""},
  };
  for (const auto& c : cases) {
    std::vector<Json> folders = c.folders;
    // Rows without top get it appended at the end, after any faulty folder, so the extra sound
    // root cannot change which fault is met first.
    if (std::none_of(folders.begin(), folders.end(), [](const Json& f) { return f.Get("id").AsString() == "top"; })) {
      folders.push_back(top);
    }
    EXPECT_EQ(Check(New("트리").With("folders", Json::Array(folders))), c.want) << c.what;
  }
  // The same two faults under many different ids: any order other than the
  // list's own would pick the wrong message for some of them.
  for (int round = 0; round < 40; ++round) {
    // Fresh ids each round change the hashes of the folders, so a traversal in hash order would
    // report differing faults across the 40 rounds, while list order gives the same answer for
    // both orders tried.
    std::string n = std::to_string(round);
    Json missing = folder("orphan-" + n, "nowhere-" + n);
    Json a = folder("a-" + n, "b-" + n);
    Json b = folder("b-" + n, "a-" + n);
    EXPECT_EQ(Check(New("트리").With("folders", Json::Array({missing, a, b}))), "상위 폴더가 없습니다") << n;
    EXPECT_EQ(Check(New("트리").With("folders", Json::Array({b, a, missing}))), "폴더 계층이 순환합니다") << n;
  }
}

TEST(Validate, DocumentSizeBound) {
  // 33 texts of 1 MiB in request variables push the document past 32 MiB.
  Json doc = Base();
  std::vector<Json> pairs;
  // 33 × 1,048,576 = 34,603,008 bytes of values alone, already above 32 × 1,048,576 = 33,554,432,
  // whatever the rest of the document adds.
  for (int i = 0; i < 33; ++i) {
    pairs.push_back(Json::Object({{"key", "k"}, {"value", std::string(1'048'576, 'x')}}));
  }
  doc = Edit(doc, {"requests", std::size_t{0}, "variables"}, Json::Array(pairs));
  // The size rule wins here, because plain request variables pass every other check.
  EXPECT_EQ(Check(doc), "작업공간은 최대 32MB입니다");
}

}  // namespace
}  // namespace corvane::model
