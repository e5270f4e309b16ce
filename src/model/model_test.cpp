/*
 * Tests of Apply, driven by small {type, args} command objects built on New. Each test checks the
 * resulting document or the exact user-facing message, which shows that Apply validates its
 * result. The tests also confirm that the input document stays as it was and that untouched lists
 * are shared by node with the result.
 */
#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "model/model.h"

namespace corvane::model {
namespace {

Json Cmd(std::string type, Json args) { return Json::Object({{"type", std::move(type)}, {"args", std::move(args)}}); }

// Empty text on success, so the message checks below are plain string matches and an unexpected
// success shows as an empty message.
std::string ErrorOf(const base::Result<Json>& r) { return r ? "" : r.error().message; }

TEST(Apply, AddFillsDefaultsAndRefusesDuplicateIds) {
  Json doc = New("w");
  auto added = Apply(doc, Cmd("add_request", Json::Object({{"request", Json::Object({{"id", "r1"}, {"name", "로그인"}})}})));
  ASSERT_TRUE(added) << ErrorOf(added);
  const Json& request = added->Get("requests").Items().back();
  EXPECT_EQ(request.Get("id").AsString(), "r1");
  EXPECT_EQ(request.Get("method").AsString(), "GET");
  // Only id and name were given, so method and settings come from the request defaults that Apply
  // fills in.
  EXPECT_EQ(request.Get("settings"), Json::Object({{"timeout", 30000}, {"followRedirects", true}}));
  EXPECT_EQ(doc.Get("requests").size(), 1u) << "the input document is never changed";

  // Adding id r1 again is refused by the item-list rule, which keeps ids unique across requests,
  // folders and environments together.
  auto again = Apply(*added, Cmd("add_request", Json::Object({{"request", Json::Object({{"id", "r1"}})}})));
  EXPECT_EQ(ErrorOf(again), "항목 ID/이름이 중복되거나 올바르지 않습니다");

  // A parentId that names no folder is caught by the folder-tree walk during validation.
  auto orphan = Apply(doc, Cmd("add_folder", Json::Object({{"folder", Json::Object({{"parentId", "nope"}})}})));
  EXPECT_EQ(ErrorOf(orphan), "상위 폴더가 없습니다");

  // A default Json() as args still adds an environment, and it gets the default name.
  auto env = Apply(doc, Cmd("add_environment", Json()));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->Get("environments").Items()[0].Get("name").AsString(), "새 환경");
}

TEST(Apply, UpdateIsAShallowMergeThatKeepsTheId) {
  Json doc = New("w");
  std::string id = doc.Get("requests").Items()[0].Get("id").AsString();
  // The id inside the patch is not taken: the merged request keeps its own id.
  Json patch = Json::Object({{"id", "other"}, {"body", Json::Object({{"mode", "json"}, {"text", "{}"}})}});
  auto updated = Apply(doc, Cmd("update_request", Json::Object({{"id", id}, {"patch", patch}})));
  ASSERT_TRUE(updated) << ErrorOf(updated);
  const Json& request = updated->Get("requests").Items()[0];
  EXPECT_EQ(request.Get("id").AsString(), id);
  EXPECT_EQ(request.Get("body"), Json::Object({{"mode", "json"}, {"text", "{}"}}));
  // Unchanged lists are shared with the previous document, not copied.
  EXPECT_TRUE(updated->Get("globals").SameNode(doc.Get("globals")));

  EXPECT_EQ(ErrorOf(Apply(doc, Cmd("update_request", Json::Object({{"id", "missing"}})))),
            "수정할 항목을 찾지 못했습니다");
  EXPECT_TRUE(Apply(doc, Cmd("update_request", Json::Object({{"id", id}}))));
}

TEST(Apply, RemoveAndDuplicate) {
  Json doc = New("w");
  // Removing an unknown id is not an error, and the result equals the input.
  auto same = Apply(doc, Cmd("remove_request", Json::Object({{"id", "unknown"}})));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, doc);

  auto with_folder = Apply(doc, Cmd("add_folder", Json::Object({{"folder", Json::Object({{"id", "f"}})}})));
  ASSERT_TRUE(with_folder);
  std::string id = doc.Get("requests").Items()[0].Get("id").AsString();
  auto moved = Apply(*with_folder, Cmd("update_request", Json::Object({{"id", id}, {"patch", Json::Object({{"folderId", "f"}, {"name", "로그인"}, {"order", 7}})}})));
  ASSERT_TRUE(moved);
  // Removing folder f while a request's folderId still names it fails with the request-folder
  // message from validation, so no request is left pointing at a missing folder.
  EXPECT_EQ(ErrorOf(Apply(*moved, Cmd("remove_folder", Json::Object({{"id", "f"}})))), "요청 폴더가 없습니다");

  // The copy gets a suffixed name and a fresh id but keeps order and folderId. Duplicating an
  // unknown id, below, changes nothing.
  auto dup = Apply(*moved, Cmd("duplicate_request", Json::Object({{"id", id}})));
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->Get("requests").size(), 2u);
  const Json& copy = dup->Get("requests").Items()[1];
  EXPECT_EQ(copy.Get("name").AsString(), "로그인 복사");
  EXPECT_NE(copy.Get("id").AsString(), id);
  EXPECT_EQ(copy.Get("order").AsNumber(), 7);
  EXPECT_EQ(copy.Get("folderId").AsString(), "f");
  auto none = Apply(doc, Cmd("duplicate_request", Json::Object({{"id", "unknown"}})));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, doc);
}

TEST(Apply, WorkspaceUpdateTakesOnlyItsThreeKeys) {
  Json doc = New("w");
  // The id among the arguments is dropped, while name and scriptsEnabled are taken.
  auto renamed = Apply(doc, Cmd("update_workspace", Json::Object({{"name", "새 이름"}, {"id", "hijack"}, {"scriptsEnabled", true}})));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Get("name").AsString(), "새 이름");
  EXPECT_EQ(renamed->Get("id"), doc.Get("id"));
  EXPECT_TRUE(renamed->Get("scriptsEnabled").AsBool());
  EXPECT_EQ(ErrorOf(Apply(doc, Cmd("update_workspace", Json::Object({{"name", "  "}})))),
            "작업공간 형식/이름을 확인하세요");
  // Globals are held to the secret rule, so an entry marked secret that still has a value is
  // refused.
  Json secret = Json::Array({Json::Object({{"key", "token"}, {"value", "x"}, {"secret", true}})});
  EXPECT_EQ(ErrorOf(Apply(doc, Cmd("update_workspace", Json::Object({{"globals", secret}})))),
            "비밀값은 개인 비밀값 저장소에 넣으세요");
}

TEST(Apply, BatchIsAllOrNothingAndUnknownCommandsFail) {
  Json doc = New("w");
  auto parse = [](const char* text) { return *base::ReadJson(text); };
  // The second command is unknown, so the whole batch fails and none of its edits reach any
  // document.
  auto failed = Apply(doc, parse(R"({"type":"batch","commands":[
      {"type":"add_folder","args":{"folder":{"id":"f"}}},
      {"type":"rename_everything"}]})"));
  EXPECT_EQ(ErrorOf(failed), "지원하지 않는 편집 명령입니다");
  EXPECT_EQ(doc.Get("folders").size(), 0u);

  // Each of these malformed forms fails with the same message: a non-object command, a nested
  // undo, an object with no type, and unknown types.
  for (const char* bad : {R"({"type":"batch","commands":[1]})", R"({"type":"batch","commands":[{"type":"undo"}]})",
                          R"({})", R"({"type":"add_thing"})", R"({"type":"undo"})"}) {
    EXPECT_EQ(ErrorOf(Apply(doc, parse(bad))), "지원하지 않는 편집 명령입니다") << bad;
  }
  // Commands run in order on the running result, so folder g can name f, which the command before
  // it added.
  auto ok = Apply(doc, parse(R"({"type":"batch","commands":[
      {"type":"add_folder","args":{"folder":{"id":"f"}}},
      {"type":"add_folder","args":{"folder":{"id":"g","parentId":"f"}}}]})"));
  ASSERT_TRUE(ok) << ErrorOf(ok);
  EXPECT_EQ(ok->Get("folders").size(), 2u);
  EXPECT_TRUE(Apply(doc, parse(R"({"type":"batch","commands":"x"})")));
}

}  // namespace
}  // namespace corvane::model
