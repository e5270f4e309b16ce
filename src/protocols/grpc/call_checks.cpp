/*
 * Turns a prepared gRPC request into a CallSpec, or into the text of the first rule it breaks. The
 * checks run in a fixed order: method form, query, path, each metadata header in turn, then target
 * and request text. Metadata names are lower-cased before they are checked, so "X-Trace-Id" passes
 * as "x-trace-id". Repeated names keep every value in order.
 */
#include "protocols/grpc/call_checks.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace corvane::protocols::grpc {
namespace {

constexpr char kBadMethod[] = "gRPC 메서드는 package.Service/Method 형식으로 입력하세요";
constexpr char kQuery[] = "gRPC 인증과 매개변수는 메타데이터 헤더로 전달하세요";
constexpr char kPathMismatch[] = "주소와 gRPC 메서드가 서로 다릅니다";
constexpr char kBadName[] = "gRPC 메타데이터 이름을 확인하세요";
constexpr char kBadValue[] = "gRPC 메타데이터 값은 출력 가능한 ASCII 문자만 쓸 수 있습니다: {}";

// Names the transport owns.
constexpr std::array<std::string_view, 4> kReservedNames = {"host", "connection", "content-type", "te"};

bool IdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool ValidIdentifier(std::string_view text) {
  if (text.empty() || !IdentifierStart(text[0])) return false;
  for (char c : text) {
    if (!IdentifierChar(c)) return false;
  }
  return true;
}

bool ValidMetadataName(std::string_view name) {
  // Names starting with "grpc-" are refused along with the transport-owned ones. Only lower-case
  // letters, digits, '_', '.' and '-' pass, which is why CheckCall lowers the name first.
  if (name.empty() || name.starts_with("grpc-")) return false;
  for (std::string_view reserved : kReservedNames) {
    if (name == reserved) return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Text values travel as they are: only printable ASCII. "-bin" values are
// any bytes (the transport encodes them).
bool ValidMetadataValue(std::string_view name, std::string_view value) {
  if (name.ends_with("-bin")) return true;
  for (char c : value) {
    // Bytes of 0x80 and above fail one test or the other whether char is signed or not, so UTF-8
    // text and tabs are refused.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool ValidMethod(std::string_view method) {
  const std::size_t slash = method.find('/');
  // An empty method after the slash, or a second '/', fails the identifier check here.
  if (slash == std::string_view::npos || !ValidIdentifier(method.substr(slash + 1))) return false;
  std::string_view service = method.substr(0, slash);
  while (true) {
    const std::size_t dot = service.find('.');
    // When no dot is left, substr takes the rest. "a.B" checks "a", then "B". An empty part from
    // ".." or a leading dot fails.
    if (!ValidIdentifier(service.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    service.remove_prefix(dot + 1);
  }
}

base::Result<CallSpec> CheckCall(const Prepared& request) {
  CallSpec spec;
  std::string_view method = request.grpc_method;
  // Only one leading '/' is dropped. "//a.B/C" keeps one and fails as an empty service part.
  if (method.starts_with('/')) method.remove_prefix(1);
  if (!ValidMethod(method)) return base::Fail(kBadMethod);
  spec.method = std::string(method);

  if (request.url.query && !request.url.query->empty()) return base::Fail(kQuery);
  const std::string& path = request.url.path;
  // An empty path or "/" names no method. Any other path, less one leading '/', must equal the
  // method exactly.
  if (!path.empty() && path != "/" && std::string_view(path).substr(path.starts_with('/') ? 1 : 0) != spec.method) {
    return base::Fail(kPathMismatch);
  }

  for (const auto& [header, value] : request.headers) {
    std::string name = Lower(header);
    if (!ValidMetadataName(name)) return base::Fail(kBadName);
    if (!ValidMetadataValue(name, value)) return base::Fail(fmt::format(kBadValue, name));
    spec.metadata.emplace_back(std::move(name), value);
  }

  spec.tls = request.url.scheme == "grpcs";
  std::string host = request.url.Hostname();
  std::string port = request.url.Port();
  // Without an explicit port, plain gRPC uses 80 and TLS uses 443.
  if (port.empty()) port = spec.tls ? "443" : "80";
  // Any ':' marks an IPv6 literal, which is bracketed so the port separator stays unambiguous:
  // host "::1" with port 8443 becomes "[::1]:8443".
  const bool ipv6 = host.find(':') != std::string::npos;
  spec.target = ipv6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);

  spec.request_json = request.body;
  // An empty body, or one of only spaces, tabs and line breaks, becomes the empty JSON object.
  if (spec.request_json.find_first_not_of(" \t\r\n") == std::string::npos) spec.request_json = "{}";
  spec.proto_files = request.proto_files;
  return spec;
}

}  // namespace corvane::protocols::grpc
