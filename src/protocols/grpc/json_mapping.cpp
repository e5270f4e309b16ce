/*
 * Converts between JSON text and protobuf messages whose type is known only at run time. Each
 * function asks the factory for the prototype of the given descriptor, creates a fresh message
 * from it, and then uses protobuf's JSON utilities.
 */
#include "protocols/grpc/json_mapping.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <fmt/format.h>

namespace corvane::protocols::grpc {

namespace pb = google::protobuf;

base::Result<std::unique_ptr<pb::Message>> ParseRequest(const pb::Descriptor& type, pb::MessageFactory& factory,
                                                        std::string_view json) {
  const pb::Message* prototype = factory.GetPrototype(&type);
  if (prototype == nullptr) return base::Fail("gRPC 요청 메시지 형식을 찾지 못했습니다");
  std::unique_ptr<pb::Message> message(prototype->New());
  pb::util::JsonParseOptions options;
  // An unknown or misspelt field name fails the parse instead of being silently dropped.
  options.ignore_unknown_fields = false;
  pb::util::Status status = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), message.get(),
                                                          options);
  if (!status.ok()) {
    return base::Fail(fmt::format("gRPC 요청 메시지 JSON을 확인하세요: {}", std::string(status.message())));
  }
  return message;
}

base::Result<std::string> FormatResponse(const pb::Descriptor& type, pb::MessageFactory& factory,
                                         const std::string& bytes) {
  const pb::Message* prototype = factory.GetPrototype(&type);
  if (prototype == nullptr) return base::Fail("gRPC 응답 메시지 형식을 찾지 못했습니다");
  std::unique_ptr<pb::Message> message(prototype->New());
  if (!message->ParseFromString(bytes)) return base::Fail("gRPC 응답 메시지를 해석하지 못했습니다");
  pb::util::JsonPrintOptions options;
  // Fields at their default value, such as 0 or an empty string, are still written, so every field
  // of the type shows.
  options.always_print_primitive_fields = true;
  std::string json;
  pb::util::Status status = pb::util::MessageToJsonString(*message, &json, options);
  if (!status.ok()) {
    return base::Fail(fmt::format("gRPC 응답 메시지를 JSON으로 바꾸지 못했습니다: {}", std::string(status.message())));
  }
  // The limit applies to the JSON text, 1 << 20 = 1048576 bytes, and is checked after conversion.
  if (json.size() > kMaxResponseJsonBytes) return base::Fail("gRPC 응답 메시지는 최대 1MB입니다");
  return json;
}

}  // namespace corvane::protocols::grpc
