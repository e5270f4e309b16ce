/*
 * Chooses the proxy URL for a request from an environment lookup, or empty for a direct
 * connection. A loopback target never gets a proxy, and the proxy setting is read before no_proxy.
 * The URL scheme picks between the https and http variables, taking the lower-case name first.
 * Each comma-separated no_proxy entry is then tried against the lower-case host, the effective
 * port and the host parsed as an IP address. Excluded accepts an optional port, a CIDR block, an
 * exact address, or a domain with or without a leading dot. ProxyFromEnvironment runs this same
 * logic against the process environment.
 */
#include "httprunner/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "httprunner/text.h"

namespace corvane::httprunner {

namespace {

// IPv4 fills only the first four bytes. The rest stay zero, so whole-array comparison works for
// both families.
struct Address {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> ParseAddress(const std::string& text) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// Compares the first `bits` bits. For example, with bits 12, full is 1 and rest is 4: byte 0 must
// be equal, and byte 1 is compared under mask 0xF0. Callers keep bits within the family width, so
// for 128 rest is 0 and byte 16 is never read.
bool PrefixMatches(const Address& a, const Address& net, int bits) {
  if (a.family != net.family) return false;
  int full = bits / 8, rest = bits % 8;
  if (std::memcmp(a.bytes.data(), net.bytes.data(), static_cast<std::size_t>(full)) != 0) return false;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a.bytes[static_cast<std::size_t>(full)] & mask) == (net.bytes[static_cast<std::size_t>(full)] & mask);
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// A variable that is set but empty counts as unset, so the upper-case name is tried next.
std::string FirstSet(const EnvLookup& env, const char* lower, const char* upper) {
  std::string v = env(lower);
  return v.empty() ? env(upper) : v;
}

// One no_proxy entry against the target's lower-case host name and port.
bool Excluded(std::string_view entry, const std::string& host, const std::string& port,
              const std::optional<Address>& address) {
  std::string pattern(entry);
  std::string pattern_port;
  // "[v6]:port", "host:port" (a bare IPv6 address has several colons).
  if (pattern.starts_with('[')) {
    std::size_t close = pattern.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < pattern.size() && pattern[close + 1] == ':') pattern_port = pattern.substr(close + 2);
    pattern = pattern.substr(1, close - 1);
  } else if (std::size_t colon = pattern.rfind(':');
             colon != std::string::npos && pattern.find(':') == colon && pattern.find('/') == std::string::npos) {
    pattern_port = pattern.substr(colon + 1);
    pattern = pattern.substr(0, colon);
  }
  // An entry's port only narrows the match. The target port is given as 443 or 80 when the URL has
  // none.
  if (!pattern_port.empty() && pattern_port != port) return false;

  if (std::size_t slash = pattern.find('/'); slash != std::string::npos) {
    auto net = ParseAddress(pattern.substr(0, slash));
    int bits = std::atoi(pattern.c_str() + slash + 1);
    if (!net || !address) return false;
    // A prefix length outside 0 to the family width (32 or 128) matches nothing.
    int max_bits = net->family == AF_INET ? 32 : 128;
    return bits >= 0 && bits <= max_bits && PrefixMatches(*address, *net, bits);
  }
  // Addresses are compared as bytes, with no name lookup. A host given by name therefore never
  // matches an IP entry.
  if (auto ip = ParseAddress(pattern)) {
    return address && address->family == ip->family && address->bytes == ip->bytes;
  }
  // "*.example.com" becomes ".example.com", which matches subdomains only. "example.com" matches
  // itself and its subdomains, but not "badexample.com", because a dot is required before the
  // pattern.
  if (pattern.starts_with("*.")) pattern.erase(0, 1);
  if (pattern.starts_with('.')) return host.ends_with(pattern);  // subdomains only
  return host == pattern || host.ends_with("." + pattern);
}

}  // namespace

bool IsLoopbackHost(const std::string& hostname) {
  std::string host = ToLowerAscii(hostname);
  if (host.ends_with('.')) host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  auto a = ParseAddress(host);
  if (!a) return false;
  if (a->family == AF_INET) return a->bytes[0] == 127;
  // Parsed once, on first use. Both literals are valid addresses, so dereferencing the result is
  // defined.
  static const Address kLoopback6 = *ParseAddress("::1");
  static const Address kMapped = *ParseAddress("::ffff:127.0.0.0");
  return a->bytes == kLoopback6.bytes || PrefixMatches(*a, kMapped, 104);
}

std::string ProxyFor(const Url& target, const EnvLookup& env) {
  std::string host = ToLowerAscii(target.Hostname());
  // The loopback check comes before any variable is read, so a loopback target stays direct
  // whatever the environment says.
  if (IsLoopbackHost(host)) return "";
  std::string proxy = target.scheme == "https" ? FirstSet(env, "https_proxy", "HTTPS_PROXY")
                                               : FirstSet(env, "http_proxy", "HTTP_PROXY");
  proxy = std::string(TrimSpace(proxy));
  if (proxy.empty()) return "";

  std::string port = target.Port();
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  std::optional<Address> address = ParseAddress(host);
  std::string no_proxy = FirstSet(env, "no_proxy", "NO_PROXY");
  std::size_t start = 0;
  // The <= bound and the npos break together reach the last entry, even when it is empty. Empty
  // entries, such as the middle one in "a,,b", are skipped.
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    std::string entry = ToLowerAscii(TrimSpace(
        std::string_view(no_proxy).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (entry == "*") return "";
    if (!entry.empty() && Excluded(entry, host, port, address)) return "";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string ProxyFromEnvironment(const Url& target) { return ProxyFor(target, GetEnv); }

}  // namespace corvane::httprunner
