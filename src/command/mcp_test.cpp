// The shared MCP layer with a recording stand-in for the core: the core has
// its own tests, and here only what reaches it and what comes back matter.
#include "command/mcp.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/json_reader.h"

namespace corvane::command::mcp {
namespace {

using base::Json;

// Text that does not parse records a test failure and gives null, so the checks that follow fail
// instead of crashing.
Json Parse(std::string_view text) {
  auto parsed = base::ReadJson(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

// Records every core call and answers with a programmed outcome.
struct FakeCore {
  // context_done records whether the context had already ended when the core was reached.
  struct Call {
    std::string method;
    Json params;
    bool context_done;
  };
  std::vector<Call> calls;
  // Success by default; tests swap in a Fail to take the core's error path.
  base::Result<Json> answer = Json::Object({{"ok", true}});

  // Each call is recorded and gets a copy of answer. The lambda holds this, so the FakeCore must
  // outlive every handler call.
  CoreCaller Caller() {
    return [this](const base::Context& context, std::string_view method, const Json& params) {
      calls.push_back({std::string(method), params, context.Done()});
      return answer;
    };
  }
};

// Parses first, so these cases exercise the HandleMessage that takes a parsed value, not Decode's
// framing and id handling.
Json Handle(std::string_view text, FakeCore& core, const Options& options = {}) {
  return HandleMessage(base::Context::Background(), Parse(text), core.Caller(), options);
}

TEST(McpTest, InitializeNegotiatesTheProtocolVersion) {
  FakeCore core;
  struct Case {
    std::string_view params;
    std::string_view version;
  };
  // The five listed versions are echoed back. An unlisted version, a numeric one, no version, or
  // params that are null or a string all fall back to 2025-11-25.
  const Case cases[] = {
      {R"({"protocolVersion":"2023-01-01"})", "2025-11-25"}, {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-10-07"})", "2024-10-07"}, {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"}, {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":20250618})", "2025-11-25"},     {R"({})", "2025-11-25"},
      {R"(null)", "2025-11-25"},                             {R"("2025-06-18")", "2025-11-25"},
  };
  for (const auto& c : cases) {
    Json answer = Handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + std::string(c.params) + "}", core);
    EXPECT_EQ(answer.Get("result").Get("protocolVersion").AsString(), c.version) << c.params;
  }
  // Default options give the full answer, instructions included.
  Json streams = Handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", core);
  EXPECT_EQ(streams, Parse(R"({"jsonrpc":"2.0","id":1,"result":{
      "protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},
      "serverInfo":{"name":"corvane","version":"1.2.2"},
      "instructions":"Use local Corvane. Read state before edits. Network sends and Git sync have external effects. App starts on an actual tool call; discovery does not start it."}})"));
  // The web identity renames the server and drops the instructions, even when params are missing.
  Json web = Handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", core, Options{kWebIdentity, {}});
  EXPECT_EQ(web.Get("result"), Parse(R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},
      "serverInfo":{"name":"corvane-web","version":"1.2.2"}})"));
  EXPECT_TRUE(core.calls.empty());  // discovery never reaches the core
}

TEST(McpTest, DiscoveryAndUnknownMethods) {
  FakeCore core;
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","id":"p","method":"ping"})", core),
            Parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  // The cursor is ignored, and the whole list comes back in one answer.
  Json list = Handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})", core);
  EXPECT_EQ(list.Get("result"), ToolListResult());
  EXPECT_EQ(list.Get("result").Get("tools").size(), 13u);
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})", core),
            Parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"));
  // Notifications, known or not, are never answered and never call the core.
  for (std::string_view text : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                                R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"api_get_state"}})",
                                R"({"jsonrpc":"2.0","method":"no/such"})"}) {
    // A tools/call without an id is a notification too, so the core is not reached.
    EXPECT_TRUE(Handle(text, core).IsNull()) << text;
  }
  EXPECT_TRUE(core.calls.empty());
  // A JSON value that is no request at all, in the streams form.
  for (std::string_view text : {R"([1])", R"({"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"method":""})",
                                R"({"jsonrpc":2.0,"id":1,"method":"ping"})"}) {
    EXPECT_EQ(Handle(text, core),
              Parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid JSON-RPC request"}})"))
        << text;
  }
}

TEST(McpTest, ToolCallsReachTheCoreMethodAndWrapTheOutcome) {
  FakeCore core;
  // The core's value comes back as its JSON text in one text item, with <, > and & written as
  // Unicode escapes.
  core.answer = Json::Object({{"jobId", "j-1"}, {"note", "<b>&"}});
  Json answer = Handle(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"api_send_request","arguments":{"requestId":"r1","iterations":2}}})",
      core);
  ASSERT_EQ(core.calls.size(), 1u);
  // The tool name maps to a differently named core method, and the arguments pass through
  // unchanged.
  EXPECT_EQ(core.calls[0].method, "start_request");
  EXPECT_EQ(core.calls[0].params, Parse(R"({"requestId":"r1","iterations":2})"));
  EXPECT_EQ(answer, Parse(R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text",
      "text":"{\"jobId\":\"j-1\",\"note\":\"\\u003cb\\u003e\\u0026\"}"}]}})"));

  // A failing core call is a tool result, not a protocol error.
  core.answer = base::Fail("실행을 찾지 못했습니다");
  answer = Handle(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"api_get_job","arguments":{"id":"x"}}})",
                  core);
  // The core's message becomes the text, and isError is set.
  EXPECT_EQ(answer.Get("result"),
            Parse(R"({"content":[{"type":"text","text":"실행을 찾지 못했습니다"}],"isError":true})"));
  EXPECT_EQ(core.calls.back().method, "get_job");

  // Missing or null arguments are an empty object.
  core.answer = Json::Array({1, 2});
  // Either spelling reaches stop_mock with {}, and a non-object result is serialized the same way.
  for (std::string_view params : {R"({"name":"api_stop_mock"})", R"({"name":"api_stop_mock","arguments":null})"}) {
    answer = Handle(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)" + std::string(params) + "}", core);
    EXPECT_EQ(core.calls.back().method, "stop_mock");
    EXPECT_EQ(core.calls.back().params, Json::Object());
    EXPECT_EQ(answer.Get("result").Get("content").Items()[0].Get("text").AsString(), "[1,2]");
  }
}

TEST(McpTest, BadToolCallsAreInvalidParams) {
  FakeCore core;
  struct Case {
    std::string_view params;
    std::string_view message;
  };
  // Non-object params, a non-string name or non-object arguments fail the shape check, and a
  // missing name counts as an unknown tool. After that, each tool's arguments are checked for
  // required keys, types and extra keys.
  const Case cases[] = {
      {R"([])", "Invalid tool arguments"},
      {R"("api_get_state")", "Invalid tool arguments"},
      {R"({"name":5})", "Invalid tool arguments"},
      {R"({"name":"api_get_state","arguments":"x"})", "Invalid tool arguments"},
      {R"({"name":"api_get_state","arguments":[]})", "Invalid tool arguments"},
      {R"({"name":"nope"})", "Unknown tool"},
      {R"({})", "Unknown tool"},
      {R"({"name":"api_get_job"})", "Missing argument: id"},
      {R"({"name":"api_get_job","arguments":{"id":5}})", "Invalid argument: id"},
      {R"({"name":"api_get_job","arguments":{"id":"j","x":true}})", "Unknown argument: x"},
  };
  for (const auto& c : cases) {
    Json answer =
        Handle(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":)" + std::string(c.params) + "}", core);
    EXPECT_EQ(answer, ErrorMessage(Json("c"), -32602, c.message)) << c.params;
  }
  // Every refusal happens before the core is called.
  EXPECT_TRUE(core.calls.empty());
}

TEST(McpTest, TheArgumentFilterRewritesOrRefusesBeforeTheCore) {
  FakeCore core;
  // The filter, Options' second member, sees the arguments before the core: a relative directory
  // is rooted under /root, and one starting with .. is refused.
  Options options{kWebIdentity, [](const Json& arguments) -> base::Result<Json> {
                    const std::string& directory = arguments.Get("directory").AsString();
                    if (directory.starts_with("..")) return base::Fail("서비스 작업 폴더 밖에는 접근할 수 없습니다");
                    return arguments.With("directory", "/root/" + directory);
                  }};
  Json answer = Handle(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"api_open_workspace","arguments":{"directory":"w"}}})",
      core, options);
  ASSERT_EQ(core.calls.size(), 1u);
  EXPECT_EQ(core.calls[0].params, Parse(R"({"directory":"/root/w"})"));
  EXPECT_FALSE(answer.Get("result").Has("isError"));
  // The same filter guards api_export_docs. Its refusal is a tool error result, and the core call
  // count stays at 1.
  answer = Handle(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"api_export_docs","arguments":{"directory":"../x"}}})",
      core, options);
  EXPECT_EQ(core.calls.size(), 1u);
  EXPECT_EQ(answer.Get("result"),
            Parse(R"({"content":[{"type":"text","text":"서비스 작업 폴더 밖에는 접근할 수 없습니다"}],"isError":true})"));
}

TEST(McpTest, TheCallersContextReachesTheCore) {
  FakeCore core;
  auto context = base::Context::WithCancel(base::Context::Background());
  // Already cancelled, yet HandleMessage still calls the core and passes the context through for
  // the core to act on.
  context.Cancel();
  // Built directly, skipping Decode, in the order has_id, id, method, params.
  Message message{true, Json(1), "tools/call", Parse(R"({"name":"api_get_state"})")};
  HandleMessage(context, message, core.Caller());
  ASSERT_EQ(core.calls.size(), 1u);
  EXPECT_TRUE(core.calls[0].context_done);
}

TEST(McpTest, DecodeClassifiesMessagesAndKeepsIdsExactly) {
  struct Case {
    std::string text;
    DecodeProblem problem;
    std::string_view id;  // the id's JSON text; empty when absent
  };
  // Whitespace and a final line feed around the object are allowed. Numeric ids keep their literal
  // text, including -0, 1.0 and a 20-digit integer.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", DecodeProblem::kNone, "1"},
      {R"( {"jsonrpc":"2.0","id":"1","method":"ping"} )"
       "\n",
       DecodeProblem::kNone, R"("1")"},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", DecodeProblem::kNone, "1.0"},
      {R"({"jsonrpc":"2.0","id":12345678901234567890,"method":"ping"})", DecodeProblem::kNone, "12345678901234567890"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", DecodeProblem::kNone, "-0"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", DecodeProblem::kNone, "null"},
      {R"({"params":{"id":2.0,"x":[{"id":4e0}]},"id":3.50,"jsonrpc":"2.0","method":"ping"})", DecodeProblem::kNone,
       "3.50"},
      {R"({"jsonrpc":"2.0","\u0069d":1e2,"method":"ping"})", DecodeProblem::kNone, "1e2"},
      {R"({"jsonrpc":"2.0","id":1,"id":2.0,"method":"ping"})", DecodeProblem::kNone, "2.0"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", DecodeProblem::kNone, ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping"} x)", DecodeProblem::kTrailingData, "5"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping"}{})", DecodeProblem::kTrailingData, "5"},
      {R"({"jsonrpc":"1.0","id":6,"method":"ping"})", DecodeProblem::kNotJsonRpc, "6"},
      {R"({"id":6,"method":"ping"})", DecodeProblem::kNotJsonRpc, "6"},
      {R"({"jsonrpc":"2.0","id":6,"method":""})", DecodeProblem::kNotJsonRpc, "6"},
      {R"({"jsonrpc":"2.0","id":"s","method":5})", DecodeProblem::kNotJsonRpc, R"("s")"},
      // JSON-RPC ids are strings, numbers or null; others cannot be echoed.
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", DecodeProblem::kInvalidId, "null"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", DecodeProblem::kInvalidId, "null"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", DecodeProblem::kInvalidId, "null"},

      {R"({"jsonrpc":"2.0","method":"ping"})", DecodeProblem::kNone, ""},
      {"", DecodeProblem::kNotAnObject, ""},
      {"nope", DecodeProblem::kNotAnObject, ""},
      {"[1]", DecodeProblem::kNotAnObject, ""},
      {"null", DecodeProblem::kNotAnObject, ""},
      {R"({"jsonrpc":"2.0","id":1)", DecodeProblem::kNotAnObject, ""},
      {R"({"a":"}"})", DecodeProblem::kNotJsonRpc, ""},
      {R"({"a":"\"}"} )", DecodeProblem::kNotJsonRpc, ""},
      {R"({"a":]})", DecodeProblem::kNotAnObject, ""},
  };
  // Per the cases: an id key written with an escape is still found, and the last of duplicate ids
  // wins. Ids inside params are ignored. A message with trailing data or a bad envelope still
  // reports its id, while an invalid id type keeps has_id but becomes null.
  for (const auto& c : cases) {
    Decoded decoded = Decode(c.text);
    EXPECT_EQ(decoded.problem, c.problem) << c.text;
    EXPECT_EQ(decoded.message.has_id, !c.id.empty()) << c.text;
    if (!c.id.empty()) {
      EXPECT_EQ(IdKey(decoded.message.id), c.id) << c.text;
    }
  }
  // Filler past the untrusted value bound is refused before it is built.
  std::string filler = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[0)";
  for (int i = 0; i < 20000; ++i) filler += ",0";
  EXPECT_EQ(Decode(filler + "]}").problem, DecodeProblem::kNotAnObject);
  // Nesting beyond the reader's bound is refused, not followed.
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + std::string(200000, '[') +
                     std::string(200000, ']') + "}";
  EXPECT_EQ(Decode(deep).problem, DecodeProblem::kNotAnObject);
  // Ids keep their text in answers, so a client finds its request again.
  FakeCore core;
  // The id is kept as its literal, so the 20-digit integer is echoed digit for digit. The expected
  // text lists keys in sorted order, as WriteJson writes them.
  Decoded decoded = Decode(R"({"jsonrpc":"2.0","id":12345678901234567890,"method":"ping"})");
  EXPECT_EQ(base::WriteJson(HandleMessage(base::Context::Background(), decoded.message, core.Caller())),
            R"({"id":12345678901234567890,"jsonrpc":"2.0","result":{}})");
  EXPECT_NE(IdKey(Json(1)), IdKey(Json("1")));
  // The requestId keeps its 7.0 text, so it matches only a call whose id was sent as 7.0.
  Decoded cancel = Decode(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"x","requestId":7.0}})");
  EXPECT_EQ(IdKey(cancel.message.params.Get("requestId")), "7.0");
}

TEST(McpTest, HttpMessagesGetTheirStatusAndBody) {
  FakeCore core;
  Options options{kWebIdentity, {}};
  struct Case {
    std::string body;
    int status;
    std::string_view answer;  // exact body
  };
  // Answers, method-not-found included, are 200; notifications are 202 with an empty body;
  // undecodable text and bad envelopes are 400.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", 202, ""},
      {"not json", 400,
       "{\"error\":{\"code\":-32700,\"message\":\"Invalid JSON-RPC request\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping"} {})", 400,
       "{\"error\":{\"code\":-32600,\"message\":\"Invalid JSON-RPC request\"},\"id\":4,\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", 400,
       "{\"error\":{\"code\":-32600,\"message\":\"Invalid JSON-RPC request\"},\"id\":\"a\",\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"2.0","method":""})", 400,
       "{\"error\":{\"code\":-32600,\"message\":\"Invalid JSON-RPC request\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"2.0","id":2,"method":"nope"})", 200,
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"2.0","id":false,"method":"ping"})", 400,
       "{\"error\":{\"code\":-32600,\"message\":\"Invalid JSON-RPC request\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"2.0","id":{},"method":"tools/call","params":{"name":"api_get_state"}})", 400,
       "{\"error\":{\"code\":-32600,\"message\":\"Invalid JSON-RPC request\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + std::string("\0{}", 3), 400,
       "{\"error\":{\"code\":-32600,\"message\":\"Invalid JSON-RPC request\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n"},
  };
  // Unlike the stdio transport, trailing data here, including text after a NUL byte, is -32600
  // with the request's id. An invalid or missing id gets a null id.
  for (const auto& c : cases) {
    HttpReply reply = HandleHttpMessage(base::Context::Background(), c.body, core.Caller(), options);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.answer) << c.body;
  }
  // Over HTTP with the web identity, initialize names corvane-web and has no instructions.
  HttpReply init = HandleHttpMessage(base::Context::Background(),
                                     R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
                                     core.Caller(), options);
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(Parse(init.body).Get("result").Get("serverInfo").Get("name").AsString(), "corvane-web");
  EXPECT_FALSE(Parse(init.body).Get("result").Has("instructions"));

  // A run of kMaxMessageBytes characters plus the envelope exceeds the limit, so the reply is the
  // undecodable one and the core is never called.
  std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")" + std::string(kMaxMessageBytes, 'a') + "\"}";
  HttpReply too_large = HandleHttpMessage(base::Context::Background(), huge, core.Caller(), options);
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.body, HttpUndecodable().body);
  EXPECT_TRUE(core.calls.empty());
}

}  // namespace
}  // namespace corvane::command::mcp
