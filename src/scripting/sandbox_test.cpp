#include "scripting/sandbox.h"

#include <gtest/gtest.h>

namespace corvane::scripting {
namespace {

TEST(SandboxTest, Smoke) {
  Context input;
  input.phase = "pre";
  Result r = scripting::Run(base::Context(), "1 + 1", input);
  EXPECT_EQ(r.error, "");
}

}  // namespace
}  // namespace corvane::scripting
