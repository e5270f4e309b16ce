/*
 * Runs the Git program for the service inside an environment and an argument list that the code
 * builds itself. The Runner constructor settles the private root. Prepare runs DoPrepare once: it
 * writes the empty hook folder and configuration files, finds the Git binary, builds the filtered
 * and sorted environment, checks the version and remembers any failure. Run copies that
 * environment and, for http(s) remotes, adds per-call Basic credentials through GIT_CONFIG_*
 * variables. It puts fixed -c overrides and an optional author identity before the request's
 * arguments, runs the process under a time limit and output cap, removes secrets from the captured
 * output and maps each outcome to a coded error.
 */
#include "gitsync/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "platform/process.h"

// The process environment, read in DoPrepare as the base of the sealed environment.
extern char** environ;

namespace corvane::gitsync {
namespace {

namespace fs = std::filesystem;

// Used to compare environment names without regard to case, so git_trace is dropped just like
// GIT_TRACE.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ASCII lower-casing byte by byte; the unsigned char cast keeps bytes above 127 valid arguments
// for tolower.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// Strips the six ASCII whitespace characters from both ends without copying; the result points
// into the caller's text, which must outlive it.
std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Uses XDG_CONFIG_HOME only when it is absolute, otherwise HOME/.config when HOME is absolute,
// otherwise the system temp folder; with HOME=/home/u and no XDG this gives
// /home/u/.config/Corvane/data-git-private.
std::string DefaultPrivateRoot() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".config";
  } else {
    base = fs::temp_directory_path();
  }
  return (base / "Corvane" / "data-git-private").string();
}

// Returns the first absolute dir/name that is executable, or an empty string; empty and relative
// PATH entries are skipped, and an unset PATH falls back to a fixed three-folder list.
std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // The last entry has no colon after it, so it is checked before the loop ends.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// Host of an http(s) URL, lower-cased, without user information, port or brackets.
std::string UrlHost(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    return Lower(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return Lower(rest.substr(0, rest.find(':')));
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool ContainsAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// Skips past each inserted replacement, so a replacement that contains the searched text cannot
// match again; an empty pattern would never advance, hence the early return.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

using namespace std::string_view_literals;
// The explicit length of 3 keeps the leading NUL, which a plain literal would treat as the end of
// the string.
constexpr std::string_view kNulCrLf("\0\r\n", 3);

// Parses "git version 2.39.5" (any suffix) into (major, minor).
bool VersionAtLeast(std::string_view text, int major, int minor) {
  text = Trim(text);
  constexpr std::string_view kPrefix = "git version ";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  // Reads the major and then the minor number; each must start with a digit, and one dot after it
  // is skipped. "git version 2.39.5" gives {2, 39}, which meets 2.31; "2.20.1" gives {2, 20} and
  // fails.
  int parts[2] = {0, 0};
  for (int& part : parts) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
    while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
      part = part * 10 + (text.front() - '0');
      text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  }
  return parts[0] > major || (parts[0] == major && parts[1] >= minor);
}

}  // namespace

// Settles private_root before anything uses it: the default when empty, made absolute and
// lexically normalised when possible, then stripped of trailing slashes except a lone "/". So
// "/tmp/x/" becomes "/tmp/x", and Run's root + "/empty-hooks" gets no doubled slash.
Runner::Runner(Config config) : config_(std::move(config)) {
  if (config_.private_root.empty()) config_.private_root = DefaultPrivateRoot();
  std::error_code ec;
  const fs::path absolute = fs::absolute(config_.private_root, ec);
  if (!ec) config_.private_root = absolute.lexically_normal().string();
  while (config_.private_root.size() > 1 && config_.private_root.back() == '/') config_.private_root.pop_back();
}

// call_once makes concurrent first callers wait for the single DoPrepare. A failure is kept in
// setup_, so later calls return it without retrying; success leaves setup_ empty.
GitStatus Runner::Prepare() {
  std::call_once(once_, [this] {
    GitStatus status = DoPrepare();
    if (!status) setup_ = status.error();
  });
  if (setup_) return std::unexpected(*setup_);
  return {};
}

GitStatus Runner::DoPrepare() {
  const fs::path root = config_.private_root;
  std::error_code ec;
  // Creates the private root together with the empty hook folder that core.hooksPath points at.
  fs::create_directories(root / "empty-hooks", ec);
  if (ec) return GitFail(base::Error{"Git 개인 폴더를 만들 수 없습니다: " + ec.message(), "EIO"});
  ::chmod(root.c_str(), 0700);
  ::chmod((root / "empty-hooks").c_str(), 0700);
  // Both files are removed and recreated empty on each preparation, so GIT_CONFIG_GLOBAL and
  // core.attributesFile add no settings.
  for (const char* name : {"empty.gitconfig", "empty.attributes"}) {
    const fs::path file = root / name;
    fs::remove(file, ec);
    std::ofstream out(file, std::ios::trunc);
    if (!out) return GitFail(base::Error{"Git 개인 파일을 쓸 수 없습니다: " + file.string(), "EIO"});
    out.close();
    ::chmod(file.c_str(), 0600);
  }

  // The binary is chosen in this order: the explicit executable, then git_directory/bin/git, then
  // the first git on PATH; whichever is chosen must be executable.
  binary_ = config_.git_executable;
  if (binary_.empty() && !config_.git_directory.empty()) binary_ = config_.git_directory + "/bin/git";
  if (binary_.empty()) binary_ = FindOnPath("git");
  if (binary_.empty() || access(binary_.c_str(), X_OK) != 0) return GitFail(kGitExecution, kNoGitMessage);

  std::string exec_path;
  if (!config_.git_directory.empty()) {
    const fs::path core = fs::path(config_.git_directory) / "libexec" / "git-core";
    if (fs::is_directory(core, ec)) exec_path = core.string();
  }

  // Names are kept as they are (Linux environment names are case-sensitive:
  // http_proxy and HTTP_PROXY differ); Git's own variables go, whatever case.
  std::vector<std::string> env;
  // The null check on environ covers a process with no environment. GCM_ and SSH_ASKPASS are
  // dropped along with GIT_. PATH is left out only when a bundled Git folder supplies a
  // replacement below.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    const std::string name = Upper(item.substr(0, item.find('=')));
    if (name.starts_with("GIT_") || name.starts_with("GCM_") || name == "SSH_ASKPASS") continue;
    if (config_.git_directory.empty() || name != "PATH") env.emplace_back(item);
  }
  const std::vector<std::pair<std::string, std::string>> sealed = {
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", (root / "empty.gitconfig").string()},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_ASKPASS", ""},
      {"SSH_ASKPASS", ""},
      {"GIT_SSH_COMMAND", "ssh -oBatchMode=yes -oPermitLocalCommand=no"},
      {"GIT_MERGE_AUTOEDIT", "no"},
      // Only these transports: refuses ext::, fd:: and other helpers a remote
      // or a repository setting could name.
      {"GIT_ALLOW_PROTOCOL", "file:http:https:ssh"},
      // File names are names, never patterns: "*" or "[a]" in a legal data
      // file name must not stage or check out other files.
      {"GIT_LITERAL_PATHSPECS", "1"},
      {"LC_ALL", "C"},
  };
  // Added after filtering, so each sealed name appears once; this includes SSH_ASKPASS, which the
  // filter removed first.
  for (const auto& [name, value] : sealed) env.push_back(name + "=" + value);
  if (!exec_path.empty()) env.push_back("GIT_EXEC_PATH=" + exec_path);
  // The bundled bin folder goes ahead of the caller's PATH, so programs that Git runs by name are
  // found there first.
  if (!config_.git_directory.empty()) {
    const char* previous = std::getenv("PATH");
    std::string path = config_.git_directory + "/bin";
    if (previous != nullptr && previous[0] != '\0') path += std::string(":") + previous;
    env.push_back("PATH=" + path);
  }
  // Sorted once so that environment() is ordered; Run copies this list and appends its per-call
  // variables after it.
  std::sort(env.begin(), env.end());
  env_ = std::move(env);

  // Version probe with the sealed environment, a 30 s limit and 4 KiB of output. A failed launch
  // or a non-zero exit reports kCannotRunGitMessage; an old or unparseable version reports
  // kNoGitMessage.
  platform::ProcessOptions version;
  version.program = binary_;
  version.arguments = {"--version"};
  version.environment = env_;
  version.output_limit = 4096;
  version.on_overflow = platform::OverflowAction::kDiscard;
  const auto ran = platform::RunProcess(base::Context::WithTimeout(base::Context(), std::chrono::seconds(30)), version);
  if (!ran || ran->exit_code != 0) return GitFail(kGitExecution, kCannotRunGitMessage);
  if (!VersionAtLeast(ran->out, kMinGitMajor, kMinGitMinor)) return GitFail(kGitExecution, kNoGitMessage);
  return {};
}

// The name is checked untrimmed for length and forbidden characters but must not trim to empty, so
// "   " fails. The email needs exactly one '@', no angle brackets, whitespace or NUL, and at most
// 254 bytes. Empty inputs become Corvane and kPlaceholderEmail.
GitResult<std::vector<std::string>> AuthorArgs(std::string_view name, std::string_view email) {
  const std::string display(Trim(name.empty() ? std::string_view("Corvane") : name));
  const std::string_view mail = email.empty() ? kPlaceholderEmail : email;
  const bool name_ok = name.size() <= 160 && !display.empty() && !ContainsAny(name, "<>\r\n"sv) &&
                       name.find('\0') == std::string_view::npos;
  const bool mail_ok = mail.size() <= 254 && std::count(mail.begin(), mail.end(), '@') == 1 &&
                       !ContainsAny(mail, std::string_view("<> \t\r\n\0", 8));
  if (!name_ok || !mail_ok) return GitFail(kInvalidAuthor, kAuthorMessage);
  return std::vector<std::string>{"-c", "user.name=" + display, "-c", "user.email=" + std::string(mail)};
}

GitResult<RunOutput> Runner::Run(const base::Context& parent, const RunRequest& request) {

  // Preparation failures, whether remembered or new, end the run before its time limit starts.
  if (GitStatus prepared = Prepare(); !prepared) return std::unexpected(prepared.error());
  const base::Context context = base::Context::WithTimeout(parent, config_.time_limit);
  // A copy, so one call's credential variables never reach the shared env_ used by other calls.
  std::vector<std::string> env = env_;
  std::vector<std::string> secrets;

  const std::string& url = request.remote_url;
  const bool https = StartsWithNoCase(url, "https://");
  const bool http = StartsWithNoCase(url, "http://");
  // Credentials are requested only for http or https remotes, matched without regard to case, and
  // only when a callback is set; the key falls back to the folder.
  if ((https || http) && config_.credentials) {
    const std::string& key = request.credential_key.empty() ? request.folder : request.credential_key;
    auto credential = config_.credentials(context, key, url);
    if (!credential) return GitFail(kGitAuth, kAuthMessage);
    // An empty password adds no header and no secrets, so the run goes ahead without
    // authentication.
    if (!credential->password.empty()) {
      // Basic credentials over plain http would travel readable; only a
      // loopback server is exempt.
      if (http && !IsLoopbackHost(UrlHost(url))) return GitFail(kInsecureRemote, kInsecureRemoteMessage);
      // An empty username becomes git, so "" with "s3cret" is encoded as "git:s3cret".
      std::string user = credential->username.empty() ? "git" : credential->username;
      // A CR, LF or NUL would break the header value or the environment string that carries it.
      if (ContainsAny(user, kNulCrLf) || ContainsAny(credential->password, kNulCrLf)) {
        return GitFail(kInvalidCredential, kCredentialMessage);
      }
      const std::string encoded = base::Base64Encode(user + ":" + credential->password);
      const std::string header = "Authorization: Basic " + encoded;
      // The header is scoped to the URL, and redirects are not followed: Git
      // would otherwise re-base the remote on the redirect target and send the
      // header there.
      env.push_back("GIT_CONFIG_COUNT=2");
      env.push_back("GIT_CONFIG_KEY_0=http." + url + ".extraHeader");
      env.push_back("GIT_CONFIG_VALUE_0=" + header);
      env.push_back("GIT_CONFIG_KEY_1=http." + url + ".followRedirects");
      env.push_back("GIT_CONFIG_VALUE_1=false");
      // Each form is scrubbed from the captured output: the raw password, the full header and its
      // Base64 part.
      secrets = {credential->password, header, encoded};
    }
  }

  const std::string root = config_.private_root;
  // Fixed overrides come first, then the author identity, then the request's arguments, so every
  // -c comes before the subcommand, as Git requires.
  std::vector<std::string> args = {
      "-c", "core.hooksPath=" + root + "/empty-hooks",
      "-c", "credential.helper=",
      "-c", "core.fsmonitor=false",
      "-c", "core.attributesFile=" + root + "/empty.attributes",
      "-c", "core.autocrlf=false",
      "-c", "core.safecrlf=false",
      "-c", "merge.autoStash=false",
      "-c", "submodule.recurse=false",
      "-c", "commit.gpgSign=false",
      "-c", "tag.gpgSign=false",
      "-c", "push.gpgSign=false",
      "-c", "merge.verifySignatures=false",
      // An empty GIT_ASKPASS lets Git fall back to this key, which a
      // repository's own configuration could name.
      "-c", "core.askPass=",
  };
  if (request.author) {
    auto author = AuthorArgs(request.author->name, request.author->email);
    if (!author) return std::unexpected(author.error());
    args.insert(args.end(), author->begin(), author->end());
  }
  args.insert(args.end(), request.arguments.begin(), request.arguments.end());

  platform::ProcessOptions options;
  options.program = binary_;
  options.arguments = std::move(args);
  options.environment = std::move(env);
  options.directory = request.folder;
  // Each stream is capped at kOutputLimit; an overflow is discarded, flagged and reported below.
  options.output_limit = kOutputLimit;
  options.on_overflow = platform::OverflowAction::kDiscard;
  // The test with a grandchild holding the pipes expects a timed-out run to finish within 2.5 s
  // past the limit.
  options.drain_after_exit = std::chrono::milliseconds(2000);
  auto ran = platform::RunProcess(context, options);

  RunOutput output;
  if (ran) {
    output.exit_code = ran->exit_code;
    output.out = std::move(ran->out);
    output.err = std::move(ran->err);
    // Redaction happens before any error is built, so the stderr copied into messages and details
    // is already scrubbed.
    for (const std::string& secret : secrets) {
      ReplaceAll(output.out, secret, "[REDACTED]");
      ReplaceAll(output.err, secret, "[REDACTED]");
    }
  }
  // Checked in this order: an output overflow wins over the deadline, and a done context, whether
  // timed out or cancelled, wins over a launch failure.
  if (ran && (ran->out_exceeded || ran->err_exceeded)) return GitFail(kGitOutputLimit, kOutputLimitMessage);
  if (context.Done()) return GitFail(kGitTimeout, kTimeoutMessage);
  if (!ran) return GitFail(kGitExecution, kCannotRunGitMessage);
  const std::vector<int>& accepted = request.accepted_exit_codes;
  // An empty accepted list means only exit 0; otherwise any listed code passes, so {0, 1} accepts
  // 1.
  const bool ok = accepted.empty() ? output.exit_code == 0
                                   : std::find(accepted.begin(), accepted.end(), output.exit_code) != accepted.end();
  if (ok) return output;
  // The message is stderr trimmed, so "  fatal: no  \n" becomes "fatal: no"; with empty stderr it
  // names the exit code, such as (128). The details hold the exit code and the full scrubbed
  // stderr.
  const std::string_view trimmed = Trim(output.err);
  std::string message = trimmed.empty() ? "Git 작업이 완료되지 않았습니다 (" + std::to_string(output.exit_code) + ")."
                                        : std::string(trimmed);
  return GitFail(kGitCommand, message,
                 base::Json::Object({{"exitCode", base::Json(output.exit_code)}, {"stderr", base::Json(output.err)}}));
}

}  // namespace corvane::gitsync
