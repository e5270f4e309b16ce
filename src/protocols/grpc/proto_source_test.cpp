/*
 * Tests LoadProtoSource on a temporary workspace. It covers file spellings, refused workspaces and
 * lists, and links and paths outside protos for named and imported files. It also covers parse
 * error places, the shared file and byte budget, and stopping once the end check reports a
 * message. Load passes the temporary folder as the workspace, and Error gives the failure message
 * or "(loaded)".
 */
#include "protocols/grpc/proto_source.h"

#include <google/protobuf/descriptor.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocols/grpc/proto_path.h"
#include "testing/temp_dir.h"

namespace corvane::protocols::grpc {
namespace {

constexpr char kHeader[] = "syntax = \"proto3\";\npackage demo;\n";

class ProtoSourceTest : public ::testing::Test {
 protected:
  base::Result<std::unique_ptr<ProtoSource>> Load(std::vector<std::string> files, EndCheck ended = nullptr) {
    return LoadProtoSource(ended, dir_.path(), files);
  }
  std::string Error(std::vector<std::string> files) {
    auto got = Load(std::move(files));
    return got ? std::string("(loaded)") : got.error().message;
  }
  testing::TempDir dir_{"corvane-grpc-source"};
};

TEST_F(ProtoSourceTest, ParsesImportsAndWellKnownTypesUnderEitherSpelling) {
  dir_.Write("protos/demo/common.proto", std::string(kHeader) + "message Item { string name = 1; }\n");
  dir_.Write("protos/demo/api.proto", std::string(kHeader) +
                                          "import \"demo/common.proto\";\n"
                                          "import \"google/protobuf/timestamp.proto\";\n"
                                          "message Req { Item item = 1; google.protobuf.Timestamp at = 2; }\n"
                                          "service Api { rpc Get(Req) returns (Item); }\n");
  // The plain, "protos/"-prefixed and backslash spellings must all name the same file.
  for (const char* name : {"demo/api.proto", "protos/demo/api.proto", "protos\\demo\\api.proto"}) {
    auto source = Load({name});
    ASSERT_TRUE(source.has_value()) << name << ": " << source.error().message;
    const auto* service = (*source)->pool()->FindServiceByName("demo.Api");
    ASSERT_NE(service, nullptr) << name;
    // field(1) is the second field of Req, the imported Timestamp.
    EXPECT_EQ(service->FindMethodByName("Get")->input_type()->field(1)->message_type()->full_name(),
              "google.protobuf.Timestamp");
  }
}

TEST_F(ProtoSourceTest, RefusesBadFoldersAndLists) {
  const std::string bad_list = "작업 폴더와 proto 파일 목록을 확인하세요";
  EXPECT_EQ(LoadProtoSource(nullptr, "relative/folder", {"a.proto"}).error().message, bad_list);
  // One name past kMaxNamedProtos is refused before any folder is opened.
  EXPECT_EQ(Error(std::vector<std::string>(kMaxNamedProtos + 1, "a.proto")), bad_list);

  dir_.Write("real/protos/a.proto", kHeader);
  // Here protos itself is a link to a real folder, which opening protos beneath the workspace
  // refuses.
  ASSERT_EQ(::symlink(dir_.Path("real/protos").c_str(), dir_.Path("protos").c_str()), 0);
  EXPECT_EQ(Error({"a.proto"}), "proto 작업 폴더는 실제 폴더여야 합니다");
  // A file given as the workspace is refused the same way.
  EXPECT_EQ(LoadProtoSource(nullptr, dir_.Path("protos/a.proto"), {"a.proto"}).error().message,
            "proto 작업 폴더는 실제 폴더여야 합니다");
}

TEST_F(ProtoSourceTest, LinksAndPathsOutsideAreRefusedForNamedAndImportedFiles) {
  dir_.Write("outside/x.proto", kHeader);
  dir_.Write("protos/dummy.txt", "");
  ASSERT_EQ(::symlink(dir_.Path("outside/x.proto").c_str(), dir_.Path("protos/x.proto").c_str()), 0);
  // imports_link.proto is a plain file whose import resolves to the link, so the link refusal must
  // also come through for an imported file.
  dir_.Write("protos/imports_link.proto", std::string(kHeader) + "import \"x.proto\";\n");
  // The import climbs with "..", which ProtoRelative refuses for an import just as for a named
  // file.
  dir_.Write("protos/climbs.proto", std::string(kHeader) + "import \"../outside/x.proto\";\n");

  EXPECT_EQ(Error({"x.proto"}), "proto 심볼릭 링크는 허용하지 않습니다");
  EXPECT_EQ(Error({"imports_link.proto"}), "proto 심볼릭 링크는 허용하지 않습니다");
  EXPECT_EQ(Error({"climbs.proto"}), "proto 경로는 protos 폴더 내부여야 합니다");
  EXPECT_EQ(Error({"../outside/x.proto"}), "proto 경로는 protos 폴더 내부여야 합니다");
  EXPECT_EQ(Error({"dummy.txt"}), "proto 경로는 protos 폴더 내부의 .proto 파일이어야 합니다");
}

TEST_F(ProtoSourceTest, ParseErrorsNameTheirPlace) {
  dir_.Write("protos/broken.proto", std::string(kHeader) + "message { }\n");
  std::string message = Error({"broken.proto"});
  EXPECT_TRUE(message.starts_with("proto 정의를 읽지 못했습니다: broken.proto:3:")) << message;
  dir_.Write("protos/dangling.proto", std::string(kHeader) + "import \"missing.proto\";\n");
  message = Error({"dangling.proto"});
  // The missing import fails to open, and the system error names its path.
  EXPECT_TRUE(message.find("missing.proto") != std::string::npos) << message;
}

TEST_F(ProtoSourceTest, BudgetCountsImportedFilesAndBytes) {
  // One file importing 256 others: 257 files in all, one past the budget.
  std::string root = kHeader;
  for (std::size_t i = 0; i < kMaxLoadedProtos; ++i) {
    dir_.Write(fmt::format("protos/many/f{}.proto", i), fmt::format("syntax = \"proto3\";\npackage m{};\n", i));
    root += fmt::format("import \"many/f{}.proto\";\n", i);
  }
  dir_.Write("protos/root.proto", root);
  EXPECT_EQ(Error({"root.proto"}), "proto 가져오기 용량을 초과했습니다");

  // Nine files of a little under 1 MiB each pass one by one but not together.
  std::string big = std::string(kHeader) + "// " + std::string(kMaxProtoFileBytes - 64, 'x') + "\n";
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    dir_.Write(fmt::format("protos/big/b{}.proto", i), big);
    names.push_back(fmt::format("big/b{}.proto", i));
  }
  EXPECT_EQ(Error(names), "proto 가져오기 용량을 초과했습니다");
  names.resize(8);
  auto eight = Load(names);
  EXPECT_TRUE(eight.has_value()) << eight.error().message;
}

TEST_F(ProtoSourceTest, StopsWhenTheRunEnds) {
  dir_.Write("protos/a.proto", kHeader);
  // The end check reports a message from the first file on, and that message comes back as the
  // failure.
  EXPECT_EQ(Load({"a.proto"}, [] { return std::string("요청이 취소됐습니다"); }).error().message,
            "요청이 취소됐습니다");
}

}  // namespace
}  // namespace corvane::protocols::grpc
