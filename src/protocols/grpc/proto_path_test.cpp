/*
 * Tests the proto path rules. A table of paths is run through ProtoRelative against the folder
 * "/ws/protos". A fixture workspace holds, in its protos folder, a regular file, symbolic links to
 * a folder and a file outside, and a FIFO, and OpenRegularProto, ReadProto and
 * OpenRegularDirectory are checked on it. The two message constants repeat the text of those in
 * proto_path.cpp and must stay equal to them.
 */
#include "protocols/grpc/proto_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvane::protocols::grpc {
namespace {

constexpr char kOutside[] = "proto 경로는 protos 폴더 내부여야 합니다";
constexpr char kNotProto[] = "proto 경로는 protos 폴더 내부의 .proto 파일이어야 합니다";

TEST(ProtoRelativeTest, NormalisesOrRefusesEachPath) {
  struct Case {
    std::string path;
    ProtoPrefix prefix;
    std::string want;  // the relative path, or the error message
    bool ok;
  };
  // The length is given so that the string keeps its NUL instead of ending at it.
  const std::string nul("a\0b.proto", 9);
  const Case cases[] = {
      {"a.proto", ProtoPrefix::kStrip, "a.proto", true},
      {"protos/a.proto", ProtoPrefix::kStrip, "a.proto", true},
      {"protos/a.proto", ProtoPrefix::kKeep, "protos/a.proto", true},
      {"dir\\sub\\b.PROTO", ProtoPrefix::kStrip, "dir/sub/b.PROTO", true},
      {"./dir//b.proto", ProtoPrefix::kStrip, "dir/b.proto", true},
      {"/ws/protos/dir/c.proto", ProtoPrefix::kStrip, "dir/c.proto", true},
      {"/ws/other/c.proto", ProtoPrefix::kStrip, kNotProto, false},
      {"/ws/protosx/c.proto", ProtoPrefix::kStrip, kNotProto, false},
      {"../a.proto", ProtoPrefix::kStrip, kOutside, false},
      {"dir/../../a.proto", ProtoPrefix::kStrip, kOutside, false},
      {"dir\\..\\a.proto", ProtoPrefix::kStrip, kOutside, false},
      {".git/a.proto", ProtoPrefix::kStrip, kOutside, false},
      {"a.txt", ProtoPrefix::kStrip, kNotProto, false},
      {"dir.proto/a", ProtoPrefix::kStrip, kNotProto, false},
      {"", ProtoPrefix::kStrip, kNotProto, false},
      {"protos/", ProtoPrefix::kStrip, kNotProto, false},
      {nul, ProtoPrefix::kStrip, "잘못된 proto 경로입니다", false},
  };
  // Every case uses the same protos folder, so the absolute cases are judged against the prefix
  // "/ws/protos/".
  for (const Case& c : cases) {
    base::Result<std::string> got = ProtoRelative("/ws/protos", c.path, c.prefix);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path << " gave " << *got;
      EXPECT_EQ(got.error().message, c.want) << c.path;
    }
  }
}

class OpenProtoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("protos/ok/a.proto", "syntax = \"proto3\";");
    dir_.Write("outside/secret.proto", "secret");
    // Both links point outside protos; opening through either must be refused even though their
    // targets exist.
    ASSERT_EQ(::symlink(dir_.Path("outside").c_str(), dir_.Path("protos/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.Path("outside/secret.proto").c_str(), dir_.Path("protos/link.proto").c_str()), 0);
    // A FIFO named like a proto file: without O_NONBLOCK, opening it would wait for a writer.
    ASSERT_EQ(::mkfifo(dir_.Path("protos/fifo.proto").c_str(), 0600), 0);
    // root_ is the handle every OpenRegularProto call starts from, opened once for each test.
    auto root = OpenRegularDirectory(dir_.Path("protos"));
    ASSERT_TRUE(root.has_value());
    root_ = std::move(*root);
  }
  testing::TempDir dir_{"corvane-grpc-path"};
  platform::Fd root_;
};

TEST_F(OpenProtoTest, ReadsRegularFilesAndRefusesLinksAndOtherKinds) {
  auto fd = OpenRegularProto(root_.get(), "ok/a.proto");
  ASSERT_TRUE(fd.has_value()) << fd.error().message;
  EXPECT_EQ(ReadProto(fd->get()).value(), "syntax = \"proto3\";");

  struct Case {
    const char* rel;
    const char* message;
  };
  // A link as the last component and a link as a folder component both give the link message; a
  // folder, a file used as a folder and the FIFO give the path message.
  const Case refused[] = {
      {"link.proto", "proto 심볼릭 링크는 허용하지 않습니다"},
      {"linkdir/secret.proto", "proto 심볼릭 링크는 허용하지 않습니다"},
      {"ok", "proto 파일 경로를 확인하세요"},
      {"ok/a.proto/b.proto", "proto 파일 경로를 확인하세요"},
      {"fifo.proto", "proto 파일 경로를 확인하세요"},
  };
  for (const Case& c : refused) {
    auto got = OpenRegularProto(root_.get(), c.rel);
    ASSERT_FALSE(got.has_value()) << c.rel;
    EXPECT_EQ(got.error().message, c.message) << c.rel;
  }
  auto missing = OpenRegularProto(root_.get(), "ok/missing.proto");
  ASSERT_FALSE(missing.has_value());
  // A missing file falls through to the system error, whose text keeps the relative path.
  EXPECT_NE(missing.error().message.find("ok/missing.proto"), std::string::npos) << missing.error().message;
}

TEST_F(OpenProtoTest, RefusesFilesOverOneMebibyte) {
  // edge is exactly the limit and big is one byte past it; both open, and only ReadProto tells
  // them apart.
  dir_.Write("protos/edge.proto", std::string(kMaxProtoFileBytes, 'x'));
  dir_.Write("protos/big.proto", std::string(kMaxProtoFileBytes + 1, 'x'));
  auto edge = OpenRegularProto(root_.get(), "edge.proto");
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(ReadProto(edge->get()).value().size(), kMaxProtoFileBytes);
  auto big = OpenRegularProto(root_.get(), "big.proto");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(ReadProto(big->get()).error().message, "proto 파일은 최대 1MB입니다");
}

TEST_F(OpenProtoTest, FoldersMustBeRealFolders) {
  // A link to a folder and a regular file both get the folder message, while a missing path fails
  // with a system error.
  EXPECT_EQ(OpenRegularDirectory(dir_.Path("protos/linkdir")).error().message, "proto 작업 폴더는 실제 폴더여야 합니다");
  EXPECT_EQ(OpenRegularDirectory(dir_.Path("protos/ok/a.proto")).error().message,
            "proto 작업 폴더는 실제 폴더여야 합니다");
  EXPECT_FALSE(OpenRegularDirectory(dir_.Path("nowhere")).has_value());
}

}  // namespace
}  // namespace corvane::protocols::grpc
