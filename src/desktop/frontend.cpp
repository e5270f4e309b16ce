// The shell's method table and the quit flow of the bound front-end object.
#include "desktop/frontend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "base/version.h"
#include "platform/fd.h"
#include "platform/os.h"

namespace corvane::desktop {

namespace {

// 40 MiB (40 × 1,048,576 bytes) of export content, checked against the page's text after the user
// has chosen a path.
constexpr std::size_t kMaxExportBytes = 41'943'040;
// 32 MiB, the bound that kImportSizeMessage names.
constexpr std::size_t kMaxImportBytes = 33'554'432;

// Quotes the text as a JSON string literal, so the id can sit inside the generated script as a
// string.
std::string JsonText(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

// The page evaluates an automation expression and hands its value (or what
// it threw) back through the binding under `id`.
std::string EvalScript(std::string_view expression, std::string_view id) {
  // The expression goes raw inside an async arrow, so a synchronous throw and a rejected promise
  // both reach .catch and come back as {id, error}. A value comes back as {id, value}, which
  // TestResult routes by id.
  std::string quoted = JsonText(id);
  return "Promise.resolve().then(async()=>{return (" + std::string(expression) +
         ")}).then(value=>window.go.main.Frontend.Call('__kiv_test_result',JSON.stringify({id:" + quoted +
         ",value}))).catch(error=>window.go.main.Frontend.Call('__kiv_test_result',JSON.stringify({id:" + quoted +
         ",error:String(error)})));";
}

// Reads errno when called, so it must follow the failing system call before anything else can
// change errno.
base::Error Errno(std::string_view op, const std::string& path) { return platform::SystemError(op, path, errno); }

base::Status WriteWhole(const std::string& path, std::string_view content) {
  // Creates the file with mode 0600 or truncates an existing one; the mode applies only to a newly
  // created file.
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return base::Fail(Errno("open", path));
  // Loops because write may take fewer bytes than asked. EINTR retries; any other error stops with
  // the path in the message.
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(Errno("write", path));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close is reported too, since the data may not have reached the file.
  if (fd.Close() != 0) return base::Fail(Errno("close", path));
  return base::Ok();
}

base::Result<std::string> ReadImport(const std::string& path) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::Fail(Errno("open", path));
  struct stat info {};
  // fstat on the opened descriptor, so the type and size checked belong to the same file that is
  // then read.
  if (::fstat(fd.get(), &info) != 0) return base::Fail(Errno("stat", path));
  // Directories, FIFOs and devices are refused before any read.
  if (!S_ISREG(info.st_mode)) return base::Fail(std::string(platform::kFileShapeMessage));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes) return base::Fail(std::string(kImportSizeMessage));
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(Errno("read", path));
    if (n == 0) break;
    // A file that grows while read is held to the same bound.
    if (text.size() + static_cast<std::size_t>(n) > kMaxImportBytes) return base::Fail(std::string(kImportSizeMessage));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

enum class Availability { kAlways, kTestMode };

struct Frontend::Method {
  std::string_view name;
  Availability availability;
  base::Result<Json> (Frontend::*handler)(const base::Context&, const Json&);
};

// A linear scan of a fixed table built once. Any name not in it gives nullptr, which Call forwards
// to the core, so a shell name hides a core method of the same name.
const Frontend::Method* Frontend::FindShellMethod(std::string_view name) {
  static const Method kMethods[] = {
      {"copy_text", Availability::kAlways, &Frontend::CopyText},
      {"__kiv_show", Availability::kAlways, &Frontend::ShowWindow},
      {"pick_export", Availability::kAlways, &Frontend::PickExport},
      {"write_export", Availability::kAlways, &Frontend::WriteExport},
      {"pick_import", Availability::kAlways, &Frontend::PickImport},
      {"pick_directory", Availability::kAlways, &Frontend::PickDirectory},
      {"__kiv_status", Availability::kAlways, &Frontend::KivStatus},
      {"__flush_ack", Availability::kAlways, &Frontend::FlushAck},
      {"__quit_choice", Availability::kAlways, &Frontend::QuitChoice},
      {"__kiv_prepare_maintenance", Availability::kAlways, &Frontend::PrepareMaintenance},
      {"__kiv_test_eval", Availability::kTestMode, &Frontend::TestEval},
      {"__kiv_test_result", Availability::kTestMode, &Frontend::TestResult},
      {"__kiv_test_quit_answer", Availability::kTestMode, &Frontend::TestQuitAnswer},
      {"__kiv_test_quit_status", Availability::kTestMode, &Frontend::TestQuitStatus},
      {"__kiv_test_request_close", Availability::kTestMode, &Frontend::TestRequestClose},
      {"__kiv_test_screenshot", Availability::kTestMode, &Frontend::TestScreenshot},
  };
  for (const Method& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

Frontend::Frontend(app::App& core, Host& host, base::Context window, FrontendOptions options)
    : core_(core), host_(host), window_(std::move(window)), options_(std::move(options)) {}

Frontend::~Frontend() {
  // Cancelling first ends the quit task's waits on the page or the user, so the join that follows
  // does not sit out their timeouts.
  window_.Cancel();
  if (quit_task_.joinable()) quit_task_.join();
}

base::Result<std::string> Frontend::CallText(const base::Context& context, std::string_view method,
                                             std::string_view params_text) {
  // The count of values is bounded by the text's length before parsing. "null" becomes an empty
  // object, while an array, a number or a string is refused.
  TRY_ASSIGN(Json params, base::ReadJson(params_text, base::JsonReadOptions{
                                                          .max_values = base::UntrustedValueBound(params_text.size())}));
  if (params.IsNull()) params = Json::Object();
  if (!params.IsObject()) return base::Fail("요청 매개변수는 JSON 객체여야 합니다");
  TRY_ASSIGN(Json result, Call(context, method, params));
  return base::WriteJson(result);
}

base::Result<Json> Frontend::Call(const base::Context& context, std::string_view method, const Json& params) {
  const Method* row = FindShellMethod(method);
  if (!row) return core_.Call(context, method, params);
  // Outside automation mode, test-only methods answer as unsupported rather than falling through
  // to the core.
  if (row->availability == Availability::kTestMode && options_.test_mode != TestMode::kOn) {
    return base::Fail(std::string(kUnsupportedMessage));
  }
  // Bridge callers may pass any JSON, so non-object parameters become an empty object, and
  // TextParam then reads every text as empty.
  return (this->*row->handler)(context, params.IsObject() ? params : Json::Object());
}

Json Frontend::Status() {
  Json snapshot = core_.Snapshot();
  // "dirty" comes from the core's snapshot and "visible" from the host on each call, so the status
  // written at start-up holds only that moment.
  return Json::Object({
      {"product", "corvane"},
      {"name", base::kProgramName},
      {"version", base::kProgramVersion},
      {"executable", options_.executable},
      {"pid", static_cast<long long>(::getpid())},
      {"platform", "linux"},
      {"dirty", snapshot.Get("dirty").AsBool()},
      {"visible", host_.Visible()},
      {"ready", true},
  });
}

// ---- shell methods ----

base::Result<Json> Frontend::CopyText(const base::Context&, const Json& params) {
  TRY(host_.SetClipboard(TextParam(params, "text")));
  return Json(true);
}

base::Result<Json> Frontend::ShowWindow(const base::Context&, const Json&) {
  host_.Show();
  return Json(true);
}

base::Result<Json> Frontend::PickExport(const base::Context& context, const Json& params) {
  // Returns the chosen path as text, or empty text when the user cancels.
  TRY_ASSIGN(std::string path, host_.SaveDialog(context, "내보내기", TextParam(params, "name")));
  return Json(path);
}

base::Result<Json> Frontend::WriteExport(const base::Context& context, const Json& params) {
  TRY_ASSIGN(std::string path, host_.SaveDialog(context, "파일 내보내기", TextParam(params, "name")));
  // Cancelling gives a null result and writes nothing. The size is checked only after a path is
  // chosen, so oversized content still shows the dialog first.
  if (path.empty()) return Json();
  const std::string& content = TextParam(params, "content");
  if (content.size() > kMaxExportBytes) return base::Fail(std::string(kExportSizeMessage));
  TRY(WriteWhole(path, content));
  return Json::Object({{"path", path}});
}

base::Result<Json> Frontend::PickImport(const base::Context& context, const Json&) {
  TRY_ASSIGN(std::string path,
             host_.OpenFileDialog(context, "요청·명세 가져오기", "API 자료", "*.json;*.yaml;*.yml;*.proto;*.curl;*.txt"));
  // Cancelling gives a null result; otherwise the answer holds the file's base name and whole
  // text, up to 32 MiB.
  if (path.empty()) return Json();
  TRY_ASSIGN(std::string text, ReadImport(path));
  return Json::Object({{"name", BaseName(path)}, {"text", std::move(text)}});
}

base::Result<Json> Frontend::PickDirectory(const base::Context& context, const Json&) {
  TRY_ASSIGN(std::string path, host_.FolderDialog(context, "작업 폴더 선택", CreateFolders::kYes));
  return Json(path);
}

base::Result<Json> Frontend::KivStatus(const base::Context&, const Json&) { return Status(); }

// ---- automation mode ----

base::Result<Json> Frontend::TestEval(const base::Context& context, const Json& params) {
  // A fresh id for each evaluation keeps concurrent evaluations apart in test_results_.
  std::string id = base::NewUuid();
  auto evaluation = std::make_shared<Evaluation>();
  {
    std::lock_guard lock(mu_);
    test_results_[id] = evaluation;
  }
  host_.RunScript(EvalScript(TextParam(params, "expression"), id));
  // Waits at most eval_wait (12 s by default) with mu_ released, so TestResult can put the answer.
  // The entry is erased whether or not an answer came, so a late result finds no id and is
  // dropped.
  auto answer = evaluation->result.Wait(base::Context::WithCancel(context),
                                        base::Context::Clock::now() + options_.eval_wait);
  {
    std::lock_guard lock(mu_);
    test_results_.erase(id);
  }
  if (!answer) return base::Fail(std::string(kEvalTimeoutMessage));
  // A non-empty error text from the page becomes the failure; otherwise the answer's "value" is
  // returned.
  if (const Json& error = answer->Get("error"); error.IsString() && !error.AsString().empty()) {
    return base::Fail(error.AsString());
  }
  return answer->Get("value");
}

base::Result<Json> Frontend::TestResult(const base::Context&, const Json& params) {
  std::shared_ptr<Evaluation> evaluation;
  {
    std::lock_guard lock(mu_);
    auto it = test_results_.find(TextParam(params, "id"));
    if (it != test_results_.end()) evaluation = it->second;
  }
  // The Put happens outside mu_. An unknown or expired id is ignored and still answers true, so
  // the page's script never sees an error.
  if (evaluation) evaluation->result.Put(params);
  return Json(true);
}

base::Result<Json> Frontend::TestQuitAnswer(const base::Context&, const Json& params) {
  std::lock_guard lock(mu_);
  test_answer_ = TextParam(params, "answer");
  return Json(true);
}

base::Result<Json> Frontend::TestQuitStatus(const base::Context&, const Json&) {
  std::lock_guard lock(mu_);
  // Copies the warnings while the lock is held, so the whole answer reflects one moment.
  std::vector<Json> warnings(test_warnings_.begin(), test_warnings_.end());
  // "pending" is true while a quit attempt is in flight, and "approved" reports quitting_.
  return Json::Object({{"pending", quit_attempt_ != nullptr},
                       {"approved", quitting_},
                       {"attempts", test_quit_attempts_},
                       {"warnings", Json::Array(std::move(warnings))}});
}

base::Result<Json> Frontend::TestRequestClose(const base::Context&, const Json&) {
  TRY(host_.RequestClose());
  return Json(true);
}

// Writes a PNG of the screen to `path`, for a driver that checks what a user sees.
base::Result<Json> Frontend::TestScreenshot(const base::Context& context, const Json& params) {
  TRY(host_.Screenshot(context, TextParam(params, "path")));
  return Json(true);
}

}  // namespace corvane::desktop
