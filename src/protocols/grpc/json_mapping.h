// The protobuf JSON mapping of request and response messages, on dynamic
// messages of any descriptor pool (proto files or server reflection).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace google::protobuf {
class Descriptor;
class Message;
class MessageFactory;
}  // namespace google::protobuf

namespace corvane::protocols::grpc {

// The largest response message as JSON.
inline constexpr std::size_t kMaxResponseJsonBytes = 1 << 20;

// Reads `json` as a message of `type`, refusing unknown fields. The message
// comes from `factory`, which must outlive it.
base::Result<std::unique_ptr<google::protobuf::Message>> ParseRequest(const google::protobuf::Descriptor& type,
                                                                      google::protobuf::MessageFactory& factory,
                                                                      std::string_view json);

// Decodes the wire bytes of a response of `type` and writes them as JSON with
// default-valued fields included; refuses text over kMaxResponseJsonBytes.
base::Result<std::string> FormatResponse(const google::protobuf::Descriptor& type,
                                         google::protobuf::MessageFactory& factory, const std::string& bytes);

}  // namespace corvane::protocols::grpc
