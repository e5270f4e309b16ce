// Proxy choice from the environment, decided by the runner rather than the
// HTTP library: http_proxy / HTTP_PROXY for http URLs, https_proxy /
// HTTPS_PROXY for https URLs (the lower-case name first), no_proxy / NO_PROXY
// for exceptions, and never a proxy for a loopback host.
#pragma once

#include <functional>
#include <string>

#include "httprunner/url.h"

namespace corvane::httprunner {

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;

// The proxy URL to use for `target` ("http://" added when the setting has no
// scheme), or empty for a direct connection.
std::string ProxyFor(const Url& target, const EnvLookup& env);
std::string ProxyFromEnvironment(const Url& target);

// localhost, *.localhost, 127.0.0.0/8, ::1 and IPv4-mapped loopback.
bool IsLoopbackHost(const std::string& hostname);

}  // namespace corvane::httprunner
