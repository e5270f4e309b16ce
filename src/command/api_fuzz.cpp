// libFuzzer target for what the web service reads from clients: the body of
// POST /rpc and the MCP messages of POST /mcp, answered through a core that
// returns fixed values. Built by scripts/fuzz.sh api, not by CMake.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "command/mcp.h"
#include "command/rpc_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rpc = command::ParseRpcBody(text)) {
    std::string written = base::WriteJson(rpc->params);
    (void)written;
  }
  command::mcp::CoreCaller core = [](const base::Context&, std::string_view method,
                                     const base::Json& params) -> base::Result<base::Json> {
    if (method == "get_job") return base::Fail("실행 기록이 없습니다");
    return base::Json::Object({{"method", method}, {"params", params}});
  };
  auto reply = command::mcp::HandleHttpMessage(base::Context::Background(), text, core,
                                               command::mcp::Options{command::mcp::kWebIdentity, {}});
  if (reply.status != 200 && reply.status != 202 && reply.status != 400) __builtin_trap();
  return 0;
}
