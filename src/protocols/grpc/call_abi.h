// What crosses between the streaming runner and the gRPC module, a shared
// object opened on the first gRPC request so that no other mode pays for
// loading gRPC and protobuf. Only standard-library types and this file's own
// interface cross: neither side depends on the other's libraries.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::protocols::grpc {

// One checked call: every rule that needs no connection has been applied.
struct CallSpec {
  std::string target;       // host:port, IPv6 literals in brackets
  bool tls = false;         // "grpcs": TLS, verified against the system roots
  std::string method;       // "package.Service/Method"
  // Lower-case names; values of "-bin" names are raw bytes, the others
  // printable ASCII (the gRPC library aborts the process on anything else).
  std::vector<std::pair<std::string, std::string>> metadata;
  std::string request_json;  // never blank
  std::string workspace;     // absolute workspace folder, for proto files
  std::vector<std::string> proto_files;  // empty: ask the server's reflection service
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct MetadataEntry {
  std::string name;   // as received, lower case
  std::string value;  // raw bytes for "-bin" names
};

// The runner's side of one call. Calls come from the thread that called
// the module's call function, one at a time.
class CallEvents {
 public:
  virtual ~CallEvents() = default;
  // How the run's context ended, "" while it runs.
  virtual std::string EndMessage() = 0;
  // Registers `cancel`, to run once (from any thread) when the run's context
  // ends, at once when it already has; it only signals. Replaces the previous
  // registration, waiting for that one to finish when it is running; nullptr
  // just ends the previous one. Every registration ends before the call
  // function returns.
  virtual void OnEnd(std::function<void()> cancel) = 0;
  // The call starts.
  virtual void Open(std::string_view method) = 0;
  // One response message as JSON; false when the runner takes no more.
  virtual bool Message(std::string json) = 0;
  // Header metadata (trailers = false) or trailer metadata (trailers = true).
  enum class Part { kHeaders, kTrailers };
  virtual void Metadata(Part part, std::vector<MetadataEntry> entries) = 0;
  // The final status code and its name ("OK", "NotFound", ...).
  virtual void Status(int code, std::string_view name) = 0;
};

// How a call ended, for the runner to turn into the result.
struct CallOutcome {
  // A failure of the module itself (proto files, descriptors, the request
  // message, an oversized or unformattable response): ends the run.
  std::string error;
  bool has_error = false;
  bool unary = false;     // the method answers with one message
  bool finished = false;  // the call ran and received its status
  int code = 0;           // gRPC status code when finished
  std::string message;    // the status message when finished, as sent
  // The error text of a finished call whose code is not OK: the message, or
  // a text naming the code when the server sent none.
  std::string status_error;
};

// The symbols the module exports, looked up by these names: the call, and
// the version of this interface it was built with, so that a stale module
// is refused instead of misread.
inline constexpr char kCallSymbol[] = "corvane_grpc_call";
inline constexpr char kVersionSymbol[] = "corvane_grpc_abi_version";
inline constexpr int kAbiVersion = 1;
using CallFunction = void (*)(const CallSpec& spec, CallEvents& events, CallOutcome& outcome);
using VersionFunction = int (*)();

}  // namespace corvane::protocols::grpc
