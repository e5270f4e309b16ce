// The object bound into the page as window.go.main.Frontend: the shell's own
// methods (clipboard, file dialogs, window control, the quit handshake,
// automation mode) and, for every other name, the application core. The
// same Call answers the local bridge, so other processes reach exactly this
// table.
//
// Closing goes through a quit attempt: the page flushes its pending input,
// and a workspace with unsaved changes is saved or discarded at the user's
// word; only an approved attempt lets the window close.
//
// Thread-safety: Call runs on the window's worker threads and the bridge's
// request tasks at once. `mu_` guards the fields below it and is never held
// while waiting for the page, the user or the core.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/json.h"
#include "desktop/host.h"
#include "desktop/slot.h"

namespace corvane::desktop {

using base::Json;

enum class TestMode { kOff, kOn };

// Messages of the shell that callers and tests compare against.
inline constexpr std::string_view kUnsupportedMessage = "지원하지 않는 작업입니다";
inline constexpr std::string_view kBadChoiceMessage = "종료 선택을 확인하세요";
inline constexpr std::string_view kEvalTimeoutMessage = "화면 검사 응답 지연";
inline constexpr std::string_view kExportSizeMessage = "내보내기 크기를 확인하세요";
inline constexpr std::string_view kImportSizeMessage = "가져오기 파일은 최대 32MiB입니다";
inline constexpr std::string_view kFlushTimeoutWarning =
    "입력 반영이 아직 완료되지 않아 종료를 취소했어요. 작업을 확인한 뒤 다시 종료하세요.";
inline constexpr std::string_view kFlushFailedWarning = "입력을 반영하지 못해 종료를 취소했어요. 작업은 열린 상태로 유지됩니다.";

// Texts are read leniently: a missing or non-text parameter is empty text.
inline const std::string& TextParam(const Json& params, std::string_view key) { return params.Get(key).AsString(); }

struct FrontendOptions {
  TestMode test_mode = TestMode::kOff;
  std::string executable;  // the running program, reported by __kiv_status
  // How long the page gets to acknowledge a flush, and an evaluation to answer.
  std::chrono::milliseconds flush_wait{10'000};
  std::chrono::milliseconds eval_wait{12'000};
  // Between an approved attempt and the window's close.
  std::chrono::milliseconds quit_delay{200};
};

class Frontend {
 public:
  // `core` and `host` outlive the Frontend. `window` ends when the window
  // is gone: waits for the page or the user end with it.
  Frontend(app::App& core, Host& host, base::Context window, FrontendOptions options);
  // Ends the window context and waits for a running quit attempt.
  ~Frontend();
  Frontend(const Frontend&) = delete;
  Frontend& operator=(const Frontend&) = delete;

  // The page's call: `params_text` is a JSON object ("null" for none); the
  // answer is the result as JSON text, or the error's message.
  base::Result<std::string> CallText(const base::Context& context, std::string_view method,
                                     std::string_view params_text);
  // The method table of the shell, with parameters as a JSON value.
  base::Result<Json> Call(const base::Context& context, std::string_view method, const Json& params);

  // The window's close hook: true keeps the window open while a quit attempt
  // runs (or starts one), false lets it close.
  bool BeforeClose();
  // Lets the next close through without asking anything: for an end the
  // user cannot answer (a termination signal, the session ending). Unsaved
  // work stays in the recovery file.
  void ApproveWithoutAsking();

  // The __kiv_status object.
  Json Status();

 private:
  struct QuitAttempt {
    Slot<bool> done;  // carries `accepted`
  };
  struct FlushAttempt {
    std::string id;
    Slot<std::string> outcome;  // the page's error text; empty when it flushed
  };
  struct Question {
    std::string id;
    Slot<std::string> choice;
  };
  struct Evaluation {
    Slot<Json> result;
  };
  struct Method;
  static const Method* FindShellMethod(std::string_view name);

  std::shared_ptr<QuitAttempt> RequestQuit();
  bool PrepareQuit();
  bool AnswerDirtyWorkspace(const Json& snapshot);
  base::Result<std::string> ChooseQuit();
  void QuitError(std::string message);

  // The shell's methods; each reads its parameters leniently.
  base::Result<Json> CopyText(const base::Context&, const Json& params);
  base::Result<Json> ShowWindow(const base::Context&, const Json& params);
  base::Result<Json> PickExport(const base::Context&, const Json& params);
  base::Result<Json> WriteExport(const base::Context&, const Json& params);
  base::Result<Json> PickImport(const base::Context&, const Json& params);
  base::Result<Json> PickDirectory(const base::Context&, const Json& params);
  base::Result<Json> KivStatus(const base::Context&, const Json& params);
  base::Result<Json> FlushAck(const base::Context&, const Json& params);
  base::Result<Json> QuitChoice(const base::Context&, const Json& params);
  base::Result<Json> PrepareMaintenance(const base::Context&, const Json& params);
  base::Result<Json> TestEval(const base::Context&, const Json& params);
  base::Result<Json> TestResult(const base::Context&, const Json& params);
  base::Result<Json> TestQuitAnswer(const base::Context&, const Json& params);
  base::Result<Json> TestQuitStatus(const base::Context&, const Json& params);
  base::Result<Json> TestRequestClose(const base::Context&, const Json& params);
  base::Result<Json> TestScreenshot(const base::Context&, const Json& params);

  app::App& core_;
  Host& host_;
  const base::Context window_;
  const FrontendOptions options_;

  std::mutex mu_;
  bool quitting_ = false;
  std::shared_ptr<FlushAttempt> flush_;
  std::shared_ptr<QuitAttempt> quit_attempt_;
  std::shared_ptr<Question> quit_choice_;
  std::map<std::string, std::shared_ptr<Evaluation>> test_results_;
  std::string test_answer_;
  std::vector<std::string> test_warnings_;
  int test_quit_attempts_ = 0;
  bool approved_ = false;  // the last finished attempt was approved
  // The task of the latest quit attempt; joined before the next one starts
  // and by the destructor.
  std::thread quit_task_;
};

}  // namespace corvane::desktop
