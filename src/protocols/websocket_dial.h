// Where a WebSocket run connects: directly, or through an HTTP proxy with a
// CONNECT tunnel. Internal to the streaming module; split out so that tests
// can dial through a loopback proxy, which the environment's proxy choice
// never picks for loopback hosts.
#pragma once

#include <string>

#include "base/error.h"
#include "protocols/event_sink.h"

namespace corvane::protocols {

struct DialTarget {
  bool tls = false;
  std::string hostname;      // without port or brackets
  bool address_host = false; // an IP literal: no SNI
  std::string host_header;   // as the URL writes it
  std::string path;          // path and query of the handshake
  std::string authority;     // host:port for CONNECT
  bool proxied = false;
  std::string connect_host;  // the server, or the proxy
  std::string connect_port;
  std::string proxy_authorization;
};

// `proxy`: an http:// proxy URL, or empty for a direct connection.
base::Result<DialTarget> MakeDialTarget(const Prepared& request, const std::string& proxy);

base::Status DialAndRun(const base::Context& run, const Options& options, EventSink& sink, const Prepared& request,
                        const DialTarget& target);

}  // namespace corvane::protocols
