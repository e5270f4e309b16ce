/*
 * Implements the `serve` command on top of the application core. It parses and checks the options,
 * settles the bearer token, the server root and the data folder, and locks that folder against a
 * second service. It then creates the core, optionally opens a first workspace, and starts the web
 * server with a callback that forwards each method call to the core. Only after the server is up
 * is the token written to the token file. The command then waits for its context to end before
 * shutting the server down.
 */
#include "command/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/app.h"
#include "base/crypto.h"
#include "base/executable.h"
#include "platform/os.h"
#include "base/version.h"
#include "command/command.h"
#include "command/commands.h"
#include "command/options.h"
#include "localpath/localpath.h"

namespace corvane::command {

namespace {

using base::Json;

// The lock file's name inside the data folder.
constexpr std::string_view kLockFileName = "serve.lock";
// The message returned when another process already holds the lock, used instead of a raw flock
// error.
constexpr std::string_view kFolderInUseMessage =
    "다른 웹 서비스가 이 데이터 폴더를 사용 중입니다. --data-dir로 다른 폴더를 지정하세요";

// Holds the service's private data folder for the life of the process. Two
// services on one folder would overwrite each other's token file (locking
// out the first one's clients) and recover each other's unsaved document.
// The lock is an flock on a file in the folder, so it ends with the process
// however the process ends; the descriptor is deliberately never closed.
base::Status LockDataFolder(const std::string& folder) {
  // The folder is created with mode 0700 if missing, before the lock file can be opened in it.
  TRY(platform::MakeFolders(folder, 0700));
  std::string path = folder + "/" + std::string(kLockFileName);
  // O_NOFOLLOW refuses a symbolic link at the lock path, and O_CLOEXEC keeps the descriptor out of
  // any child programs.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(localpath::SystemError("open", path, errno));
  // LOCK_NB makes a second service fail at once instead of blocking until the first one exits.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return base::Fail(std::string(kFolderInUseMessage));
    return base::Fail(localpath::SystemError("flock", path, error));
  }
  return base::Ok();
}

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Only a literal IPv4 or IPv6 address passes; "localhost" is mapped to an address before this
// check.
bool IsIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

OptionSet ServeOptions() {
  OptionSet set("serve");
  set.Text("data-dir", "", "개인 기록/앱 연결 폴더");
  set.Text("root", ".", "웹 서비스에서 접근할 작업 폴더");
  set.Text("host", "127.0.0.1", "수신 IP 주소");
  set.Integer("port", 5311, "서비스 포트");
  set.Text("token-env", "CORVANE_SERVER_TOKEN", "서비스 토큰을 담은 환경 변수 이름");
  set.Text("origin", "", "HTTPS 역방향 프록시의 허용 출처");
  set.Text("workspace", "", "처음 열 작업공간 폴더");
  return set;
}

}  // namespace

int ServeCommand(const base::Context& context, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  OptionSet options = ServeOptions();
  if (!ParseOrShowUsage(options, args, err)) return 2;
  // The command takes no positional arguments.
  if (!options.rest().empty()) return Failure(err, "알 수 없는 서비스 매개변수입니다");
  std::string host = options.GetText("host");
  if (host == "localhost") host = "127.0.0.1";
  long long port = options.GetInteger("port");
  // Port 0 is allowed here, while negative values and values above 65535 are refused. Any host
  // name other than "localhost" fails IsIpLiteral.
  if (!IsIpLiteral(host) || port < 0 || port > 65535) return Failure(err, "수신 IP와 포트를 확인하세요");

  const std::string& token_env = options.GetText("token-env");
  // An empty --token-env means no environment variable is read at all.
  const char* from_env = token_env.empty() ? nullptr : std::getenv(token_env.c_str());
  std::string token = from_env ? from_env : "";
  // On loopback with no token, 32 random bytes become a 64-character lowercase hex token. Any
  // other address needs an explicit token of at least 32 characters.
  if (IsLoopback(host) && token.empty()) {
    auto random = base::SecureRandomBytes(32);
    if (!random) return Failure(err, "서비스 토큰을 만들지 못했습니다");
    token = base::HexLower(*random);
  } else if (!IsLoopback(host) && token.size() < 32) {
    return Failure(err, "외부 수신에는 " + token_env + "에 32자 이상의 명시적 토큰이 필요합니다");
  }
  if (token.size() < 32 || token.size() > 4096) return Failure(err, "서비스 토큰은 32~4096자로 지정하세요");

  std::string root;
  {
    // The root must resolve and be an existing directory. The resolved form is what the core, the
    // server and the workspace check receive.
    auto resolved = localpath::Resolve(options.GetText("root"));
    struct stat st {};
    if (!resolved || ::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Failure(err, "기존 작업 폴더를 선택하세요");
    }
    root = std::move(*resolved);
  }
  std::string data_dir = options.GetText("data-dir");
  if (data_dir.empty()) {
    std::string private_root = PrivateRoot();
    if (private_root.empty()) return Failure(err, "--data-dir 폴더를 지정하세요");
    // With no --data-dir, the service uses a "web-service" folder under the private root.
    data_dir = private_root + "/web-service";
  }
  // Locking comes before the core is created, so a second service on the same folder stops before
  // the core touches it.
  if (auto locked = LockDataFolder(data_dir); !locked) return Failure(err, locked.error().message);

  auto made = app::App::New(app::Options{.private_root = data_dir,
                                         .server_root = root,
                                         .script_executable = base::ExecutablePath()});
  if (!made) return Failure(err, made.error().message);
  std::shared_ptr<app::App> core = std::move(*made);
  // A null pointer with a deleter: its destructor calls core->Close() on every return path. Locals
  // are destroyed in reverse order, so the web result declared below goes first, then Close runs,
  // then core is released.
  auto close_core = std::shared_ptr<void>(nullptr, [core](void*) { core->Close(); });

  // The workspace must lie inside the root. It is opened with discardChanges set to true.
  if (const std::string& workspace = options.GetText("workspace"); !workspace.empty()) {
    auto inside = localpath::InsideRoot(root, workspace);
    if (!inside) return Failure(err, inside.error().message);
    auto opened = core->Call(context, "open_workspace", Json::Object({{"directory", *inside}, {"discardChanges", true}}));
    if (!opened) return Failure(err, opened.error().message);
  }

  // An IPv6 literal is bracketed, so "::1" with port 5311 becomes "[::1]:5311".
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                            : host + ":" + std::to_string(port);
  // The lambda holds its own reference to core, keeping it alive for as long as the server can
  // still call it.
  auto web = StartWeb(address, WebOptions{token, options.GetText("origin"), root},
                      [core](const base::Context& ctx, std::string_view method, const Json& params) {
                        return core->Call(ctx, method, params);
                      });
  if (!web) return Failure(err, web.error().message);

  // The core has created the data folder; its canonical form holds the token file.
  auto data_path = localpath::Resolve(data_dir);
  // If the data folder cannot be resolved, the path as given is used instead.
  std::string token_file = (data_path ? *data_path : data_dir) + "/server-token.txt";
  struct stat st {};
  // A symbolic link at the token path is refused so the token cannot be written through it. A
  // missing file is fine.
  if (::lstat(token_file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Failure(err, "서비스 토큰 파일은 연결된 파일에 저장할 수 없습니다");
  }
  if (auto written = platform::WriteFileAtomic(token_file, token); !written) return Failure(err, written.error().message);

  // The token itself is never printed, only the path of the file that holds it, along with the
  // URL, the root and the version.
  Output(out, Json::Object({{"root", root}, {"tokenFile", token_file}, {"url", (*web)->Url()},
                            {"version", base::kProgramVersion}}));
  // With the largest time point as the limit, only the context ending can release this wait, and
  // then the server gets one second to shut down.
  context.WaitUntil(base::Context::TimePoint::max());
  (*web)->Shutdown(std::chrono::seconds(1));
  return 0;
}

}  // namespace corvane::command
