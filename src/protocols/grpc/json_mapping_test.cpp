/*
 * Checks the JSON side of gRPC calls. ParseRequest turns request JSON into a dynamic SayRequest
 * and refuses bad input under one message prefix. FormatResponse turns reply wire bytes into JSON
 * that writes out default fields and keeps the text under a size bound. The fixture loads the test
 * echo.proto for each test and keeps the pool, the factory and the two descriptors the tests use.
 */
#include "protocols/grpc/json_mapping.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>

#include <gtest/gtest.h>

#include "protocols/grpc/proto_source.h"
#include "protocols/grpc/test_server.h"

namespace corvane::protocols::grpc {
namespace {

namespace pb = google::protobuf;

class JsonMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string protos = testing::TestProtosFolder();
    // LoadProtoSource reads from <workspace>/protos, so the folder above the one TestProtosFolder
    // returns is passed as the workspace.
    auto source = LoadProtoSource(nullptr, protos.substr(0, protos.rfind('/')), {"corvane/test/echo.proto"});
    ASSERT_TRUE(source.has_value()) << source.error().message;
    source_ = std::move(*source);
    // The factory builds messages from the source's pool; source_ is declared first, so it is
    // destroyed after the factory.
    factory_ = std::make_unique<pb::DynamicMessageFactory>(source_->pool());
    request_ = source_->pool()->FindMessageTypeByName("corvane.test.SayRequest");
    reply_ = source_->pool()->FindMessageTypeByName("corvane.test.SayReply");
    ASSERT_NE(request_, nullptr);
    ASSERT_NE(reply_, nullptr);
  }
  std::unique_ptr<ProtoSource> source_;
  std::unique_ptr<pb::DynamicMessageFactory> factory_;
  const pb::Descriptor* request_ = nullptr;
  const pb::Descriptor* reply_ = nullptr;
};

TEST_F(JsonMappingTest, RequestsReadWellKnownTypesAndRefuseUnknownFields) {
  auto message = ParseRequest(*request_, *factory_, R"({"text":"안녕","at":"2024-01-02T03:04:05Z","pad":0})");
  ASSERT_TRUE(message.has_value()) << message.error().message;
  // The timestamp text in "at" must land in the Timestamp's seconds field, which DebugString
  // shows.
  EXPECT_EQ((*message)->DebugString().find("seconds: 1704164645") != std::string::npos, true);

  // An unknown field, a string field given a number, a top-level array and cut-off text must each
  // be refused.
  for (const char* bad : {R"({"nope":1})", R"({"text":5})", "[1]", "{"}) {
    auto refused = ParseRequest(*request_, *factory_, bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().message.starts_with("gRPC 요청 메시지 JSON을 확인하세요: ")) << refused.error().message;
  }
}

TEST_F(JsonMappingTest, ResponsesIncludeDefaultsAndAreBounded) {
  // An empty reply on the wire: every primitive field written out.
  auto json = FormatResponse(*reply_, *factory_, "");
  ASSERT_TRUE(json.has_value()) << json.error().message;
  EXPECT_EQ(*json, R"({"text":"","count":"0","flag":false,"metadata":{}})");

  auto garbage = FormatResponse(*reply_, *factory_, "\xff\xff\xff");
  EXPECT_FALSE(garbage.has_value());

  // The bound is on the JSON text: exactly 1 MiB passes, one byte more fails.
  auto reply_of = [&](std::size_t text_bytes) {
    std::unique_ptr<pb::Message> reply(factory_->GetPrototype(reply_)->New());
    reply->GetReflection()->SetString(reply.get(), reply_->FindFieldByName("text"), std::string(text_bytes, 'a'));
    return FormatResponse(*reply_, *factory_, reply->SerializeAsString());
  };
  // fixed is the JSON length of an all-default reply. Each 'a' added to text adds exactly one byte
  // because it needs no escaping, so kMaxResponseJsonBytes - fixed letters give JSON of exactly
  // the bound.
  const std::size_t fixed = std::string_view(R"({"text":"","count":"0","flag":false,"metadata":{}})").size();
  auto edge = reply_of(kMaxResponseJsonBytes - fixed);
  ASSERT_TRUE(edge.has_value()) << edge.error().message;
  EXPECT_EQ(edge->size(), kMaxResponseJsonBytes);
  EXPECT_EQ(reply_of(kMaxResponseJsonBytes - fixed + 1).error().message, "gRPC 응답 메시지는 최대 1MB입니다");
}

}  // namespace
}  // namespace corvane::protocols::grpc
