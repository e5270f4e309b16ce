// The `maintenance` command against a separate process that serves the bridge
// with a real core and holds the single-instance lock, as the window does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/json_reader.h"
#include "bridge/bridge.h"
#include "bridge/private_files.h"
#include "bridge/test_host_support.h"
#include "command/commands.h"
#include "testing/temp_dir.h"

namespace corvane::command {
namespace {

using namespace std::chrono_literals;

struct Ran {
  int code;
  std::string err;
};

Ran Maintenance(const std::string& root) {
  std::FILE* err = std::tmpfile();
  int code = MaintenanceCommand(base::Context::Background(), {"--data-dir", root}, stdout, err);
  std::fflush(err);
  std::rewind(err);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, err)) text.append(buffer, n);
  std::fclose(err);
  auto parsed = base::ReadJson(text);
  return {code, parsed ? parsed->Get("error").AsString() : text};
}

TEST(MaintenanceCommandTest, NothingRunning) {
  corvane::testing::TempDir dir("corvane-maint");
  // Neither the folder nor any process: this command, itself the program,
  // must not take itself for the application.
  Ran ran = Maintenance(dir.Path("data"));
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
}

TEST(MaintenanceCommandTest, TheApplicationQuitsWhenTheUserAccepts) {
  corvane::testing::TempDir dir("corvane-maint");
  bridge::testing::Host host(dir.Path("data"));
  ASSERT_TRUE(host.ready());
  Ran ran = Maintenance(dir.Path("data"));
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(host.WaitExit(30s), 0);  // ended by itself, before the command returned
}

TEST(MaintenanceCommandTest, DeclinedQuitExitsTwoAndTheApplicationRuns) {
  corvane::testing::TempDir dir("corvane-maint");
  bridge::testing::Host host(dir.Path("data"), {"CORVANE_TEST_HOST_QUIT=decline"});
  ASSERT_TRUE(host.ready());
  Ran ran = Maintenance(dir.Path("data"));
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(host.WaitExit(200ms), -1);
}

TEST(MaintenanceCommandTest, AnApplicationThatHoldsTheLockButDoesNotAnswer) {
  corvane::testing::TempDir dir("corvane-maint");
  bridge::testing::Host host(dir.Path("data"));
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(::unlink(bridge::JoinPath(dir.Path("data"), bridge::kInfoFile).c_str()), 0);
  Ran ran = Maintenance(dir.Path("data"));
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "Corvane가 실행 중이지만 연결에 응답하지 않습니다. 작업을 저장하고 앱을 직접 종료하세요");
}

}  // namespace
}  // namespace corvane::command
