/*
 * Tests that Diff yields operations about as small as each edit and that Patch turns them back
 * into the edited document, both forward and in reverse for undo. Documents and operations are
 * sent through written JSON text first, so the checks still hold once node sharing is lost.
 * Further tests expect Patch to fail on operations that do not fit, and expect decoding of journal
 * records to keep only complete, intact records.
 */
#include "model/patch.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "model/journal.h"
#include "model/model.h"

namespace corvane::model {
namespace {

Json Cmd(std::string type, Json args) { return Json::Object({{"type", std::move(type)}, {"args", std::move(args)}}); }

// Each request carries a 2000-byte description, so copying a whole request would exceed the size
// limits in the cases below. The requests and folder f1 are added in one batch.
Json Workspace(int requests) {
  std::vector<Json> commands;
  for (int i = 0; i < requests; ++i) {
    Json request = Json::Object({{"id", "r" + std::to_string(i)}, {"name", "요청 " + std::to_string(i)},
                                 {"url", "https://example.com/" + std::to_string(i)},
                                 {"description", std::string(2000, 'd')}});
    commands.push_back(Cmd("add_request", Json::Object({{"request", request}})));
  }
  commands.push_back(Cmd("add_folder", Json::Object({{"folder", Json::Object({{"id", "f1"}, {"name", "폴더"}})}})));
  return *Apply(New("편집 기록"), Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}}));
}

// The written and re-read form, as a journal holds it.
Json ThroughText(const Json& value) { return *base::ReadJson(base::WriteJson(value)); }

TEST(Diff, EachEditIsSmallAndPatchesBackExactly) {
  const Json doc = Workspace(200);
  struct Case {
    const char* what;
    Json command;
    // Requests that are added or duplicated carry their whole record, which is why those cases
    // have the larger limits.
    std::size_t max_bytes;  // of the written operations
  };
  const Case cases[] = {
      {"one field of one request", Cmd("update_request", Json::Object({{"id", "r57"}, {"patch", Json::Object({{"url", "https://x/"}})}})), 200},
      {"request added", Cmd("add_request", Json::Object({{"request", Json::Object({{"id", "new"}})}})), 1500},
      {"request in the middle removed", Cmd("remove_request", Json::Object({{"id", "r100"}})), 100},
      {"first request removed", Cmd("remove_request", Json::Object({{"id", "r0"}})), 100},
      {"request duplicated", Cmd("duplicate_request", Json::Object({{"id", "r3"}})), 3000},
      {"workspace renamed", Cmd("update_workspace", Json::Object({{"name", "새 이름"}})), 100},
      {"globals replaced", Cmd("update_workspace", Json::Object({{"globals", Json::Array({Json::Object({{"key", "k"}})})}})), 200},
      {"folder removed", Cmd("remove_folder", Json::Object({{"id", "f1"}})), 100},
      {"environment added", Cmd("add_environment", Json::Object()), 300},
  };
  for (const auto& c : cases) {
    auto after = Apply(doc, c.command);
    ASSERT_TRUE(after) << c.what << ": " << after.error().message;
    // Diff runs on the shared nodes. The operations, and the document they patch, lose that
    // sharing by going through text.
    Json ops = ThroughText(Diff(doc, *after));
    EXPECT_LE(base::WriteJson(ops).size(), c.max_bytes) << c.what << ": " << base::WriteJson(ops).substr(0, 300);
    auto patched = Patch(ThroughText(doc), ops);
    ASSERT_TRUE(patched) << c.what;
    EXPECT_EQ(*patched, *after) << c.what;
    // Undo is the reverse difference.
    EXPECT_EQ(*Patch(*after, Diff(*after, doc)), doc) << c.what;
  }
  // The same root node on both sides gives no operations at all.
  EXPECT_EQ(Diff(doc, doc), Json::Array());
}

TEST(Diff, UnrelatedDocumentsAndKindChangesStillPatchBack) {
  const Json a = Workspace(3);
  // An unrelated document shares no nodes, so the difference runs key by key, and extra is a key
  // the patch must create.
  const Json b = New("다른 작업공간").With("extra", Json::Object({{"x", 1}}));
  EXPECT_EQ(*Patch(a, ThroughText(Diff(a, b))), b);
  EXPECT_EQ(*Patch(b, ThroughText(Diff(b, a))), a);
  // A root that changes kind becomes a single set with an empty path.
  EXPECT_EQ(*Patch(a, Diff(a, Json::Array({1, 2}))), Json::Array({1, 2}));
  const Json list_to_text = a.With("globals", "text");
  EXPECT_EQ(*Patch(a, Diff(a, list_to_text)), list_to_text);
}

TEST(Patch, OperationsThatDoNotFitTheDocumentFail) {
  const Json doc = Json::Object({{"list", Json::Array({1, 2})}, {"obj", Json::Object({{"k", 1}})}});
  // In order: a path through a missing key; indices past the end, negative and fractional; splices
  // with too large a count or start; a splice on an object; an unset of a missing key; an
  // operation with no kind; and operations that are not a list.
  const char* misfits[] = {
      R"([{"at":["missing","deeper"],"set":1}])",
      R"([{"at":["list",2],"set":1}])",
      R"([{"at":["list",-1],"set":1}])",
      R"([{"at":["list",0.5],"set":1}])",
      R"([{"at":["list"],"splice":[1,2],"items":[]}])",
      R"([{"at":["list"],"splice":[3,0],"items":[]}])",
      R"([{"at":["obj"],"splice":[0,0],"items":[]}])",
      R"([{"at":["obj","nope"],"unset":true}])",
      R"([{"at":["list"]}])",
      R"({"at":[]})",
  };
  for (const char* ops : misfits) EXPECT_FALSE(Patch(doc, *base::ReadJson(ops))) << ops;
  // An append splice at start 2 of a two-item list, followed by an unset of an existing key,
  // succeeds.
  EXPECT_EQ(*Patch(doc, *base::ReadJson(R"([{"at":["list"],"splice":[2,0],"items":[3]},{"at":["obj","k"],"unset":true}])")),
            Json::Object({{"list", Json::Array({1, 2, 3})}, {"obj", Json::Object()}}));
}

TEST(JournalRecords, ATornOrDamagedTailIsIgnored) {
  const Json records[] = {Json::Object({{"journal", "e1"}}), Json::Object({{"ops", Json::Array()}, {"dirty", true}}),
                          Json::Object({{"text", "줄바꿈\n과 \"따옴표\""}})};
  std::string bytes;
  std::vector<std::size_t> ends;
  for (const auto& r : records) {
    bytes += EncodeRecord(r);
    ends.push_back(bytes.size());
  }
  auto whole = DecodeRecords(bytes);
  ASSERT_EQ(whole.records.size(), 3u);
  EXPECT_EQ(whole.records[2], records[2]);
  EXPECT_EQ(whole.intact_bytes, bytes.size());
  // Cut at every byte: only complete records count.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    auto part = DecodeRecords(std::string_view(bytes).substr(0, cut));
    std::size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) complete++;
    EXPECT_EQ(part.records.size(), complete) << cut;
    EXPECT_EQ(part.intact_bytes, complete ? ends[complete - 1] : 0) << cut;
  }
  // A changed byte in the last record (its length, checksum or text) ends the read before it.
  for (std::size_t at = ends[1]; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    // Swapping '0' and '1' this way changes each byte of the third record, which starts at
    // ends[1], and the first two records must still decode.
    damaged[at] = damaged[at] == '0' ? '1' : '0';
    EXPECT_EQ(DecodeRecords(damaged).records.size(), 2u) << at;
  }
}

}  // namespace
}  // namespace corvane::model
