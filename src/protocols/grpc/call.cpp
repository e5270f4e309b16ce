/*
 * Runs one gRPC call for the runner. RunCall loads any proto files, dials, waits for the channel,
 * and finds the method in the proto pool or through server reflection. Invoke then encodes the
 * JSON request, drives a BlockingStream, and reports headers, each message, the status and the
 * trailers to CallEvents. Around each blocking stage a cancel is registered with OnEnd and cleared
 * afterwards, so ending the run interrupts whichever stage is waiting. Failures of the module go
 * to the outcome's error; a call that reaches its status fills code and message instead.
 */
#include "protocols/grpc/call.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <atomic>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "protocols/grpc/blocking_stream.h"
#include "protocols/grpc/json_mapping.h"
#include "protocols/grpc/proto_source.h"
#include "protocols/grpc/reflection.h"
#include "protocols/grpc/status_names.h"

namespace corvane::protocols::grpc {
namespace {

namespace pb = google::protobuf;
using Clock = std::chrono::steady_clock;

void Fail(CallOutcome& outcome, std::string message) {
  outcome.has_error = true;
  outcome.error = std::move(message);
}

std::shared_ptr<::grpc::Channel> Dial(const CallSpec& spec) {
  std::shared_ptr<::grpc::ChannelCredentials> credentials =
      spec.tls ? ::grpc::SslCredentials(::grpc::SslCredentialsOptions()) : ::grpc::InsecureChannelCredentials();
  ::grpc::ChannelArguments arguments;
  // Both directions are capped, so a reply over the limit ends the call with the library's own
  // status (code 8 in the tests), not with a module error.
  arguments.SetMaxReceiveMessageSize(kMaxTransportMessageBytes);
  arguments.SetMaxSendMessageSize(kMaxTransportMessageBytes);
  return ::grpc::CreateCustomChannel(spec.target, credentials, arguments);
}

// Waits until the channel is connected, the deadline passes or the run ends;
// short steps keep a cancel from waiting for the whole deadline.
bool WaitConnected(::grpc::Channel& channel, const CallSpec& spec, const std::atomic<bool>& ended) {
  constexpr auto kStep = std::chrono::milliseconds(50);
  while (!ended) {
    // Passing true asks an idle channel to start connecting.
    if (channel.GetState(true) == GRPC_CHANNEL_READY) return true;
    Clock::time_point step = Clock::now() + kStep;
    if (spec.deadline && *spec.deadline <= Clock::now()) return false;
    // Each wait lasts at most 50 ms and never runs past the deadline. With 30 ms left, the step
    // shrinks to 30 ms. `ended` is therefore checked at least every 50 ms.
    if (spec.deadline && *spec.deadline < step) step = *spec.deadline;
    auto wake = std::chrono::system_clock::now() +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(step - Clock::now());
    if (channel.WaitForConnected(wake)) return true;
  }
  return false;
}

std::vector<MetadataEntry> Entries(const std::multimap<::grpc::string_ref, ::grpc::string_ref>& metadata) {
  std::vector<MetadataEntry> entries;
  for (const auto& [name, value] : metadata) {
    entries.push_back({std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }
  return entries;
}

// Looks the method up, with the texts users see for each way it can fail.
base::Result<const pb::MethodDescriptor*> FindMethod(const pb::DescriptorPool& pool, const std::string& full,
                                                     const ReflectionSource* reflection) {
  // Without a '/', npos + 1 wraps to 0, so both names become the whole text.
  const std::size_t slash = full.find('/');
  const std::string service_name = full.substr(0, slash);
  const std::string method_name = full.substr(slash + 1);
  // The symbol check comes first, so a missing symbol reports the reflection's last error when
  // there is one. A name that exists but is not a service, such as a message type, gets the
  // separate service text below.
  if (pool.FindFileContainingSymbol(service_name) == nullptr) {
    std::string why = reflection != nullptr ? reflection->last_error() : std::string();
    if (why.empty()) why = fmt::format("Symbol not found: {}", service_name);
    return base::Fail(fmt::format("gRPC 서비스 정보를 읽지 못했습니다: {}", why));
  }
  const pb::ServiceDescriptor* service = pool.FindServiceByName(service_name);
  if (service == nullptr) return base::Fail("선택한 gRPC 서비스가 없습니다");
  const pb::MethodDescriptor* method = service->FindMethodByName(method_name);
  if (method == nullptr) return base::Fail("선택한 gRPC 메서드가 없습니다");
  // Only unary and server-streaming methods pass, because the request is sent as one message
  // followed by WritesDone.
  if (method->client_streaming()) return base::Fail("클라이언트·양방향 gRPC 스트리밍은 아직 지원하지 않습니다");
  return method;
}

// Runs the call once the method is known, reporting as things arrive.
void Invoke(const CallSpec& spec, ::grpc::GenericStub& stub, const pb::MethodDescriptor& method,
            CallEvents& events, CallOutcome& outcome) {
  pb::DynamicMessageFactory factory(method.file()->pool());
  base::Result<std::unique_ptr<pb::Message>> request = ParseRequest(*method.input_type(), factory, spec.request_json);
  if (!request) return Fail(outcome, request.error().message);
  std::string request_bytes = (*request)->SerializeAsString();

  BlockingStream stream(stub, spec.method, spec.metadata, spec.deadline);
  // From here, ending the run cancels the stream. A blocked step then returns false, and Finish
  // collects the cancelled status (code 1).
  events.OnEnd([&stream] { stream.Cancel(); });
  events.Open(spec.method);

  const bool unary = !method.server_streaming();
  outcome.unary = unary;
  // The chain stops at the first failed step; Finish below still runs and gives the status that
  // says why.
  if (stream.Start() && stream.Write(request_bytes) && stream.WritesDone() && stream.ReadHeaders()) {
    events.Metadata(CallEvents::Part::kHeaders, Entries(stream.context().GetServerInitialMetadata()));
    std::string bytes;
    while (stream.Read(&bytes)) {
      base::Result<std::string> json = FormatResponse(*method.output_type(), factory, bytes);
      if (!json) {
        Fail(outcome, json.error().message);
        // A response that cannot be formatted ends the call; the module error stays in the outcome
        // next to the status Finish gathers.
        stream.Cancel();
        break;
      }
      // A unary call has one reply: reaching the message limit with it must
      // not cancel the call and race its status away.
      if (!events.Message(std::move(*json)) && !unary) {
        stream.Cancel();
        break;
      }
    }
  }
  ::grpc::Status status = stream.Finish();
  // Cleared before `stream` goes out of scope. OnEnd waits for a running cancel, so the callback
  // never touches a destroyed stream.
  events.OnEnd(nullptr);
  const int code = static_cast<int>(status.error_code());
  events.Status(code, StatusName(code));
  events.Metadata(CallEvents::Part::kTrailers, Entries(stream.context().GetServerTrailingMetadata()));
  outcome.finished = true;
  outcome.code = code;
  outcome.message = status.error_message();
  // status_error is set only for a non-OK code; StatusError supplies a text naming the code when
  // the server sent no message.
  if (code != 0) outcome.status_error = StatusError(code, outcome.message);
}

}  // namespace

void RunCall(const CallSpec& spec, CallEvents& events, CallOutcome& outcome) {
  // Passed as a function, so the end text is read whenever the loader asks, not once here.
  auto ended_text = [&events] { return events.EndMessage(); };
  std::unique_ptr<ProtoSource> protos;
  if (!spec.proto_files.empty()) {
    base::Result<std::unique_ptr<ProtoSource>> loaded = LoadProtoSource(ended_text, spec.workspace, spec.proto_files);
    if (!loaded) return Fail(outcome, loaded.error().message);
    protos = std::move(*loaded);
  }
  // A run that ended before or during loading fails here with its own end text, before any
  // connection or Open.
  if (std::string end = events.EndMessage(); !end.empty()) return Fail(outcome, end);

  std::shared_ptr<::grpc::Channel> channel = Dial(spec);
  std::atomic<bool> ended{false};
  // While connecting, ending the run only sets the flag that WaitConnected checks between its
  // short steps.
  events.OnEnd([&ended] { ended = true; });
  const bool connected = WaitConnected(*channel, spec, ended);
  events.OnEnd(nullptr);
  if (!connected) {
    std::string end = events.EndMessage();
    // An end of the run wins over the generic connect text, so a cancel or deadline reports the
    // run's own message.
    return Fail(outcome, end.empty() ? fmt::format("gRPC 서버에 연결하지 못했습니다: {}", spec.target) : end);
  }

  ::grpc::GenericStub stub(channel);
  std::unique_ptr<ReflectionSource> reflection;
  if (!protos) {
    reflection = std::make_unique<ReflectionSource>(stub, spec.metadata, spec.deadline);
    ReflectionSource* raw = reflection.get();
    // The raw pointer stays valid because OnEnd(nullptr) below clears this registration before
    // `reflection` is destroyed.
    events.OnEnd([raw] { raw->Cancel(); });
  }
  // Exactly one of `protos` and `reflection` is set at this point.
  const pb::DescriptorPool& pool = protos ? *protos->pool() : *reflection->pool();
  base::Result<const pb::MethodDescriptor*> method = FindMethod(pool, spec.method, reflection.get());
  events.OnEnd(nullptr);
  if (!method) {
    std::string end = events.EndMessage();
    return Fail(outcome, end.empty() ? method.error().message : end);
  }
  Invoke(spec, stub, **method, events, outcome);
}

}  // namespace corvane::protocols::grpc
