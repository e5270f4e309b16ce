#include "gitsync/safety.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

#include "base/utf8.h"
#include "localpath/localpath.h"

namespace corvane::gitsync {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

const RE2& ManagedPattern() {
  static const RE2 pattern(
      R"(^(api-workspace\.(json|yaml|yml)|README\.md|\.gitignore|(requests|environments|folders)/[^/\\\r\n\x00]+\.(json|yaml|yml)|protos/([^/\\\r\n\x00]+/)*[^/\\\r\n\x00]+\.proto)$)");
  return pattern;
}

// Repository configuration keys that run programs, redirect traffic or change
// authentication. Matched against the lower-cased key.
const RE2& UnsafeKeyPattern() {
  static const RE2 pattern(
      R"(^(include(if\..*)?\.path|filter\..*\.(clean|smudge|process)|merge\..*\.(driver|recursive)|url\..*\.(insteadof|pushinsteadof)|core\.(sshcommand|gitproxy|askpass|alternaterefscommand|alternaterefsprefixes)|extensions\.worktreeconfig|remote\..*\.(uploadpack|receivepack|proxy|vcs)|protocol\..*|http(\..*)?\.(extraheader|proxy|sslverify|sslcainfo|sslcapath|sslcert|sslkey|sslbackend|schannelusesslcainfo|cookiefile|savecookies|followredirects))$)");
  return pattern;
}

const RE2& BranchPattern() {
  static const RE2 pattern(R"(^[A-Za-z0-9][A-Za-z0-9._/-]*$)");
  return pattern;
}

const RE2& ShortRemotePattern() {
  static const RE2 pattern(R"(^(?:([A-Za-z0-9._-]+)@)?([A-Za-z0-9._-]+):([^\s]+)$)");
  return pattern;
}

// The distribution repository, compared after normalisation.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDistribution = {{
    {"github.com", "corvane-app/corvane"},
    {"www.github.com", "corvane-app/corvane"},
    {"ssh.github.com", "corvane-app/corvane"},
    {"git.corvane-app.dev", "desktop/corvane"},
}};

constexpr std::string_view kBadRemote = "자료 저장소 주소를 확인하세요.";
constexpr std::string_view kSchemeRemote = "HTTPS·SSH 주소 또는 로컬 Git 경로를 사용하세요.";
constexpr std::string_view kCredentialRemote = "Git 인증 정보는 저장소 주소와 별도로 입력하세요.";
constexpr std::string_view kFileHostRemote = "로컬 저장소는 전체 파일 경로를 사용하세요.";
constexpr std::string_view kShapeRemote = "전체 로컬 경로 또는 HTTPS·SSH 저장소 주소가 필요합니다.";
constexpr std::string_view kNulCrLf("\0\r\n", 3);

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ParsedUrl {
  std::string scheme, user, password, host, path;
  bool has_user = false, has_password = false, query_or_fragment = false;
};

bool PercentDecode(std::string_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      return false;
    }
    out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return true;
}

std::optional<ParsedUrl> ParseUrl(std::string_view address) {
  ParsedUrl url;
  const std::size_t sep = address.find("://");
  const std::string_view scheme = address.substr(0, sep);
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme = Lower(scheme);
  std::string_view rest = address.substr(sep + 3);
  if (const std::size_t q = rest.find_first_of("?#"); q != std::string_view::npos) {
    url.query_or_fragment = true;
    rest = rest.substr(0, q);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    url.has_user = true;
    const std::size_t colon = info.find(':');
    if (colon != std::string_view::npos) {
      url.has_password = true;
      if (!PercentDecode(info.substr(colon + 1), url.password)) return std::nullopt;
    }
    if (!PercentDecode(info.substr(0, colon), url.user)) return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
    if (!port.empty()) port.remove_prefix(1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (!PercentDecode(host, url.host)) return std::nullopt;
  url.host = Lower(url.host);
  if (!PercentDecode(path, url.path)) return std::nullopt;
  return url;
}

bool IsDir(const fs::path& path, fs::file_status* status_out = nullptr) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status_out != nullptr) *status_out = status;
  return !ec && status.type() == fs::file_type::directory;
}

// Folders that lie above managed paths: a link or submodule there would carry
// managed files along with it.
bool IsManagedAncestor(std::string_view path) {
  return path == "requests" || path == "environments" || path == "folders" || path == "protos" ||
         path.starts_with("protos/");
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool IsManagedPath(std::string_view path) {
  if (!base::IsValidUtf8(path)) return false;
  if (!RE2::FullMatch(re2::StringPiece(path.data(), path.size()), ManagedPattern())) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == ".." || Lower(part) == ".git") return false;
    start = end + 1;
  }
  return true;
}

GitResult<std::string> ValidateDataRemote(std::string_view raw) {
  const std::string_view address = TrimSpace(raw);
  if (address.empty() || address.size() > 4096 || address.find_first_of(kNulCrLf) != std::string_view::npos) {
    return GitFail(kInvalidRemote, kBadRemote);
  }
  // Git's "<transport>::<address>" form runs remote helpers (ext:: runs any
  // program): never a data repository.
  if (address.find("::") != std::string_view::npos) return GitFail(kInvalidRemote, kSchemeRemote);
  std::string host, path;
  if (address.find("://") != std::string_view::npos) {
    auto url = ParseUrl(address);
    if (!url || (url->host.empty() && url->scheme != "file")) return GitFail(kInvalidRemote, kBadRemote);
    static constexpr std::array<std::string_view, 4> kSchemes = {"https", "http", "ssh", "file"};
    if (std::find(kSchemes.begin(), kSchemes.end(), url->scheme) == kSchemes.end()) {
      return GitFail(kInvalidRemote, kSchemeRemote);
    }
    const bool ssh_user_only = url->scheme == "ssh" && !url->has_password;
    if (url->query_or_fragment || (url->has_user && !ssh_user_only)) return GitFail(kInvalidRemote, kCredentialRemote);
    if (url->scheme == "file" && !url->host.empty() && url->host != "localhost") {
      return GitFail(kInvalidRemote, kFileHostRemote);
    }
    // A user or host beginning with "-" would reach ssh as an option.
    if (url->user.starts_with('-') || url->host.starts_with('-')) return GitFail(kInvalidRemote, kBadRemote);
    host = url->host;
    path = url->path;
  } else if (address.front() == '/') {
    path = std::string(address);
  } else {
    std::string user;
    if (!RE2::FullMatch(re2::StringPiece(address.data(), address.size()), ShortRemotePattern(), &user, &host, &path)) {
      return GitFail(kInvalidRemote, kShapeRemote);
    }
    if (user.starts_with('-') || host.starts_with('-')) return GitFail(kInvalidRemote, kBadRemote);
    host = Lower(host);
  }
  // Normalise for comparison.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string normal = Lower(trimmed);
  if (normal.ends_with(".git")) normal.resize(normal.size() - 4);
  if (host.ends_with('.')) host.pop_back();
  {
    for (const auto& [d_host, d_path] : kDistribution) {
      if (host == d_host && normal == d_path) {
        return GitFail(kDistributionRepository,
                       "관리툴 배포 저장소는 자료 저장소로 사용할 수 없습니다. 별도의 Git 저장소를 연결하세요.");
      }
    }
  }
  if (normal.find_first_of(kNulCrLf) != std::string::npos) return GitFail(kInvalidRemote, kBadRemote);
  return std::string(address);
}

GitStatus ValidateBranch(std::string_view name) {
  const auto bad = [] { return GitFail(kInvalidBranch, "Git 브랜치 이름을 확인하세요."); };
  if (name.empty() || name.size() > 160) return bad();
  if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), BranchPattern())) return bad();
  if (name.ends_with('/') || name.ends_with('.') || name.find("..") != std::string_view::npos ||
      name.find("//") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
    return bad();
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.starts_with('.') || part.ends_with(".lock")) return bad();
    start = end + 1;
  }
  return {};
}

GitResult<std::string> Root(const Runner& runner, std::string_view folder, Missing missing) {
  if (folder.empty() || folder.front() != '/' || folder.find_first_of(kNulCrLf) != std::string_view::npos) {
    return GitFail(kInvalidDirectory, "작업 폴더의 전체 경로가 필요합니다.");
  }
  const auto holds_private = [&](const std::string& dir, const std::string& root) -> GitStatus {
    if (localpath::Contains(dir, root)) {
      return GitFail(kPrivateRootInRepository, "개인 인증/설정 폴더는 자료 저장소 안에 둘 수 없습니다.");
    }
    return {};
  };
  const std::string clean = localpath::Clean(folder);
  if (auto held = holds_private(clean, localpath::Clean(runner.config().private_root)); !held) return std::unexpected(held.error());
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(clean, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    if (status.type() != fs::file_type::not_found) return GitFail(base::Error{ec.message(), "EIO"});
    if (missing == Missing::kRefuse) return GitFail(kInvalidDirectory, "작업 폴더의 전체 경로가 필요합니다.");
  } else if (status.type() != fs::file_type::directory) {
    return GitFail(kUnsafeDirectory, "연결된 폴더 대신 실제 작업 폴더를 선택하세요.");
  }
  auto resolved = localpath::Resolve(clean);
  if (!resolved) return GitFail(resolved.error());
  auto private_resolved = localpath::Resolve(runner.config().private_root);
  if (!private_resolved) return GitFail(private_resolved.error());
  if (auto held = holds_private(*resolved, *private_resolved); !held) return std::unexpected(held.error());
  return *resolved;
}

GitResult<RunOutput> Git(Runner& runner, const base::Context& context, const std::string& folder,
                         std::vector<std::string> arguments, std::vector<int> accepted) {
  RunRequest request;
  request.folder = folder;
  request.arguments = std::move(arguments);
  request.accepted_exit_codes = std::move(accepted);
  return runner.Run(context, request);
}

GitResult<bool> Repository(Runner& runner, const base::Context& context, const std::string& folder,
                           LocalConfig* local_config) {
  const fs::path dot_git = fs::path(folder) / ".git";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dot_git, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return GitFail(base::Error{ec.message(), "EIO"});
  if (status.type() != fs::file_type::directory) {
    return GitFail(kUnsafeGitDirectory, "연결된 Git 작업 트리 대신 독립 저장소 폴더를 선택하세요.");
  }
  if (fs::symlink_status(dot_git / "commondir", ec).type() != fs::file_type::not_found) {
    return GitFail(kUnsafeGitDirectory, "다른 저장소와 Git 내부 폴더를 공유하는 작업 트리는 사용할 수 없습니다.");
  }
  // A borrowed object store lets another repository's settings
  // (core.alternateRefsCommand) run at every fetch.
  if (fs::symlink_status(dot_git / "objects/info/alternates", ec).type() != fs::file_type::not_found) {
    return GitFail(kUnsafeGitDirectory, "다른 저장소와 Git 개체를 공유하는 저장소는 사용할 수 없습니다.");
  }
  const fs::file_status config = fs::symlink_status(dot_git / "config", ec);
  if (config.type() == fs::file_type::not_found) return GitFail(base::Error{"Git 설정 파일이 없습니다.", "ENOENT"});
  if (config.type() != fs::file_type::regular) {
    return GitFail(kUnsafeGitDirectory, "Git 설정 파일은 이 저장소 안의 실제 파일이어야 합니다.");
  }
  auto listed = Git(runner, context, folder, {"config", "--local", "--no-includes", "--null", "--list"});
  if (!listed) return std::unexpected(listed.error());
  LocalConfig values;
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    const std::size_t line = entry.find('\n');
    const std::string_view key = entry.substr(0, line);
    const std::string lower = Lower(key);
    if (!key.empty() && RE2::FullMatch(lower, UnsafeKeyPattern())) {
      return GitFail(kUnsafeGitConfig, "외부 명령이나 인증을 바꾸는 저장소 설정은 이 앱에서 사용할 수 없습니다.",
                     base::Json::Object({{"key", base::Json(key)}}));
    }
    // A key given without "=" has no value line: empty, as `--get` prints it.
    values[std::string(key)] = line == std::string_view::npos ? "" : std::string(entry.substr(line + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  auto top = Git(runner, context, folder, {"rev-parse", "--show-toplevel"});
  if (!top) {
    if (top.error().code != kGitCommand) return std::unexpected(top.error());
    return GitFail(kUnsafeGitDirectory, "선택한 폴더와 Git 작업 폴더가 일치하지 않습니다.");
  }
  auto top_resolved = localpath::Resolve(TrimSpace(top->out));
  if (!top_resolved || *top_resolved != folder) {
    return GitFail(kUnsafeGitDirectory, "Git 작업 파일을 다른 폴더로 돌리는 저장소는 사용할 수 없습니다.");
  }
  // The listing above is the whole local configuration: the remote is read
  // from it rather than by another Git process.
  if (auto origin = values.find("remote.origin.url"); origin != values.end()) {
    if (const std::string_view url = TrimSpace(origin->second); !url.empty()) {
      auto valid = ValidateDataRemote(url);
      if (!valid) return std::unexpected(valid.error());
    }
  }
  if (local_config != nullptr) *local_config = std::move(values);
  return true;
}

GitStatus LocalRemoteGuard(Runner& runner, const base::Context& context, std::string_view address) {
  std::string path(address);
  if (address.starts_with("file://")) {
    auto url = ParseUrl(address);
    if (!url) return GitFail(kInvalidRemote, kBadRemote);
    path = url->path;
  }
  std::error_code ec;
  if (path.empty() || path.front() != '/' || !fs::is_directory(path, ec)) return {};
  auto origin = Git(runner, context, path, {"config", "--get", "remote.origin.url"}, {0, 1});
  if (!origin || TrimSpace(origin->out).empty()) return {};
  auto valid = ValidateDataRemote(TrimSpace(origin->out));
  if (!valid && valid.error().code == kDistributionRepository) return std::unexpected(valid.error());
  return {};
}

GitStatus Workspace(const std::string& folder) {
  bool found = false;
  for (const char* name : {"api-workspace.yaml", "api-workspace.yml", "api-workspace.json"}) {
    std::error_code ec;
    if (fs::symlink_status(fs::path(folder) / name, ec).type() == fs::file_type::regular) found = true;
  }
  if (!found) return GitFail(kNotApiWorkspace, "Corvane 작업 공간 파일이 있는 폴더를 선택하세요.");
  return SafeWorking(folder);
}

GitStatus SafeWorking(const std::string& folder) {
  const fs::path root = folder;
  std::error_code ec;
  for (const char* name : {"requests", "environments", "folders"}) {
    fs::file_status status;
    if (IsDir(root / name, &status)) {
      for (const fs::directory_entry& child : fs::directory_iterator(root / name, ec)) {
        const std::string relative = std::string(name) + "/" + child.path().filename().string();
        if (IsManagedPath(relative) && child.symlink_status(ec).type() != fs::file_type::regular) {
          return GitFail(kUnsafeManagedFile, "자료 파일의 심볼릭 링크나 폴더는 허용하지 않습니다.");
        }
      }
      if (ec) return GitFail(base::Error{ec.message(), "EIO"});
    } else if (status.type() != fs::file_type::not_found) {
      return GitFail(kUnsafeManagedFile, "자료 폴더의 심볼릭 링크는 허용하지 않습니다.");
    }
  }
  for (const char* name : {"api-workspace.json", "api-workspace.yaml", "api-workspace.yml", "README.md", ".gitignore"}) {
    const fs::file_status status = fs::symlink_status(root / name, ec);
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular) {
      return GitFail(kUnsafeManagedFile, "자료 파일의 심볼릭 링크는 허용하지 않습니다.");
    }
  }
  fs::file_status protos;
  if (IsDir(root / "protos", &protos)) {
    for (auto it = fs::recursive_directory_iterator(root / "protos", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::file_type type = it->symlink_status(ec).type();
      if (type == fs::file_type::symlink) {
        return GitFail(kUnsafeManagedFile, "프로토콜 자료 폴더의 심볼릭 링크는 허용하지 않습니다.");
      }
      if (type != fs::file_type::directory && type != fs::file_type::regular) {
        return GitFail(kUnsafeManagedFile, "프로토콜 자료 파일은 일반 파일이어야 합니다.");
      }
    }
    if (ec) return GitFail(base::Error{ec.message(), "EIO"});
  } else if (protos.type() == fs::file_type::symlink) {
    return GitFail(kUnsafeManagedFile, "프로토콜 자료 폴더의 심볼릭 링크는 허용하지 않습니다.");
  } else if (protos.type() != fs::file_type::not_found) {
    return GitFail(kUnsafeManagedFile, "프로토콜 자료 파일은 일반 파일이어야 합니다.");
  }
  return {};
}

GitStatus SafeManaged(Runner& runner, const base::Context& context, const std::string& folder,
                      std::string_view revision) {
  std::vector<std::string> args = revision.empty() ? std::vector<std::string>{"ls-files", "--stage", "-z"}
                                                   : std::vector<std::string>{"ls-tree", "-rz", std::string(revision)};
  auto listed = Git(runner, context, folder, std::move(args));
  if (!listed) return std::unexpected(listed.error());
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    const std::size_t tab = entry.find('\t');
    if (tab != std::string_view::npos) {
      const std::string_view head = entry.substr(0, tab);
      const std::string_view path = entry.substr(tab + 1);
      const std::string_view mode = head.substr(0, head.find(' '));
      if ((mode == "120000" || mode == "160000") && (IsManagedPath(path) || IsManagedAncestor(path))) {
        return GitFail(kUnsafeManagedFile, "자료 파일의 심볼릭 링크나 하위 저장소는 허용하지 않습니다.",
                       base::Json::Object({{"path", base::Json(path)}}));
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return SafeWorking(folder);
}

std::unique_lock<std::mutex> LockWorkspace(std::string_view folder) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
  // Linux file systems are case-sensitive: the cleaned path is the key.
  const std::string key = localpath::Clean(folder);
  std::mutex* lock = nullptr;
  {
    std::lock_guard<std::mutex> guard(table_mutex);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  return std::unique_lock<std::mutex>(*lock);
}

}  // namespace corvane::gitsync
