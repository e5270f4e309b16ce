// Opens libcorvane-grpc.so on the first gRPC request and runs calls through
// it, turning what the module reports into events of the run's sink.
#include <dlfcn.h>

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/executable.h"
#include "httprunner/prepare.h"
#include "protocols/grpc/call_abi.h"
#include "protocols/grpc/call_checks.h"
#include "protocols/grpc/grpc.h"

namespace corvane::protocols::grpc {
namespace {

constexpr char kModuleName[] = "libcorvane-grpc.so";
constexpr char kLoadFailed[] = "gRPC 모듈을 불러오지 못했습니다: {}";

std::mutex module_mu;
std::string module_override;     // guarded by module_mu
CallFunction loaded = nullptr;   // guarded by module_mu; once set, never unset

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Candidates in order: the test override, the folder of the object holding
// this code (the application module), the program's folder.
std::vector<std::string> Candidates() {
  std::vector<std::string> paths;
  if (!module_override.empty()) paths.push_back(module_override);
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&Candidates), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    paths.push_back(Folder(info.dli_fname) + "/" + kModuleName);
  }
  if (std::string exe = base::ExecutablePath(); !exe.empty()) paths.push_back(Folder(exe) + "/" + kModuleName);
  return paths;
}

// The module's call entry, loading the module once. The handle is kept for
// the life of the process: gRPC keeps threads of its own.
base::Result<CallFunction> Module() {
  std::lock_guard lock(module_mu);
  if (loaded != nullptr) return loaded;
  std::string why = "not found";
  for (const std::string& path : Candidates()) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* text = ::dlerror();
      why = text != nullptr ? text : path;
      continue;
    }
    auto version = reinterpret_cast<VersionFunction>(::dlsym(handle, kVersionSymbol));
    auto call = reinterpret_cast<CallFunction>(::dlsym(handle, kCallSymbol));
    if (version == nullptr || call == nullptr || version() != kAbiVersion) {
      why = fmt::format("{}: version mismatch", path);
      ::dlclose(handle);
      continue;
    }
    loaded = call;
    return loaded;
  }
  return base::Fail(fmt::format(kLoadFailed, why));
}

EventFields Fields(std::string_view kind, Direction direction, std::string_view type, std::string_view data) {
  EventFields fields;
  fields.kind = kind;
  fields.direction = direction;
  fields.type = type;
  fields.data = data;
  return fields;
}

// The sink side of a call: what the module reports becomes events, headers
// and status of the run.
class SinkEvents : public CallEvents {
 public:
  SinkEvents(const base::Context& run, EventSink& sink, const Privacy& privacy)
      : run_(run), sink_(sink), privacy_(privacy) {}

  std::string EndMessage() override { return run_.Done() ? std::string(run_.EndMessage()) : std::string(); }
  void OnEnd(std::function<void()> cancel) override {
    registration_ = cancel ? run_.OnDone(std::move(cancel)) : base::Context::Registration();
  }
  void Open(std::string_view method) override { sink_.Emit(Fields("open", Direction::kNone, method, {})); }
  bool Message(std::string json) override {
    return sink_.Emit(Fields("message", Direction::kReceived, "json", json));
  }
  void Metadata(Part part, std::vector<MetadataEntry> entries) override {
    std::vector<httprunner::Header> headers;
    for (MetadataEntry& entry : entries) {
      // Binary values are shown as base64 of their bytes, scrubbed first.
      std::string value = entry.name.ends_with("-bin") ? base::Base64Encode(privacy_.Text(entry.value))
                                                       : std::move(entry.value);
      headers.push_back({httprunner::CanonicalHeaderName(entry.name), std::move(value)});
    }
    sink_.SetHeaders(std::move(headers),
                     part == Part::kHeaders ? EventSink::HeaderPart::kHeaders : EventSink::HeaderPart::kTrailers);
  }
  void Status(int code, std::string_view name) override { sink_.SetStatus(code, name); }

 private:
  const base::Context& run_;
  EventSink& sink_;
  const Privacy& privacy_;
  base::Context::Registration registration_;
};

}  // namespace

void SetModulePathForTesting(std::string path) {
  std::lock_guard lock(module_mu);
  module_override = std::move(path);
}

base::Status Request(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request) {
  TRY_ASSIGN(CallSpec spec, CheckCall(request));
  spec.workspace = request.directory.empty() ? options.directory : request.directory;
  spec.deadline = run.Deadline();
  TRY_ASSIGN(CallFunction call, Module());

  CallOutcome outcome;
  {
    SinkEvents events(run, sink, request.privacy);
    call(spec, events, outcome);
  }
  if (outcome.has_error) return base::Fail(outcome.error);
  // A unary call's one reply may fill the message limit; its status still
  // decides the run. A stream stopped at the limit ends quietly.
  if (sink.IsLimited() && !(outcome.unary && outcome.finished)) return base::Ok();
  if (!outcome.finished) return base::Fail("gRPC 호출이 끝나지 않았습니다");
  if (outcome.code != 0) return base::Fail(outcome.status_error);
  sink.Complete();
  sink.Emit(Fields("close", Direction::kNone, "OK", {}));
  return base::Ok();
}

}  // namespace corvane::protocols::grpc
