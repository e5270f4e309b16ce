// The quit flow of the bound front-end object: one attempt at a time, the
// page's flush handshake, and the save/discard/cancel question for a
// workspace with unsaved changes. Every failure declines and leaves the
// window and the workspace as they were.
#include "base/crypto.h"
#include "desktop/frontend.h"

namespace corvane::desktop {

namespace {

// Yields text as a quoted JSON string literal, so an id can be pasted into script source as is.
std::string JsonText(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

// Rejection text when the page has not registered its flush hook yet.
constexpr std::string_view kNoEditorYet = "편집 화면을 불러오는 중입니다. 잠시 후 다시 종료하세요.";

// The page blurs the focused field, flushes twice with one turn of its event
// loop between (a blur may queue one more edit), and acknowledges.
std::string FlushScript(std::string_view id) {
  std::string quoted = JsonText(id);
  // Success and failure both answer through __flush_ack with the same id; the error text becomes
  // the flush outcome.
  return "Promise.resolve().then(async()=>{if(typeof window.__apiFlush!=='function')throw new Error('" +
         std::string(kNoEditorYet) +
         "');document.activeElement?.blur();await window.__apiFlush();await new Promise(resolve=>setTimeout(resolve,0));"
         "await window.__apiFlush();}).then(()=>window.go.main.Frontend.Call('__flush_ack',JSON.stringify({id:" +
         quoted + "}))).catch(error=>window.go.main.Frontend.Call('__flush_ack',JSON.stringify({id:" + quoted +
         ",error:String(error)})));";
}

// A page that cannot ask answers "cancel" at once.
std::string ChooseScript(std::string_view id) {
  std::string quoted = JsonText(id);
  return "if(typeof window.__apiChooseClose==='function'){window.__apiChooseClose(" + quoted +
         ")}else{window.go.main.Frontend.Call('__quit_choice',JSON.stringify({id:" + quoted + ",choice:'cancel'}))}";
}

// Only these three answers may reach a waiting question.
bool IsChoice(std::string_view choice) { return choice == "save" || choice == "discard" || choice == "cancel"; }

}  // namespace

// The first close starts an attempt and keeps the window open; once one is accepted, quitting_
// lets the close that RequestQuit sends through host_.Quit pass.
bool Frontend::BeforeClose() {
  {
    std::lock_guard lock(mu_);
    if (quitting_) return false;
  }
  RequestQuit();
  return true;
}

// The next close then passes with no flush and no question.
void Frontend::ApproveWithoutAsking() {
  std::lock_guard lock(mu_);
  quitting_ = true;
}

// Overlapping requests share one attempt: a second close or PrepareMaintenance gets the running
// QuitAttempt and waits on the same answer.
std::shared_ptr<Frontend::QuitAttempt> Frontend::RequestQuit() {
  std::unique_lock lock(mu_);
  if (quit_attempt_) return quit_attempt_;
  auto attempt = std::make_shared<QuitAttempt>();
  quit_attempt_ = attempt;
  ++test_quit_attempts_;
  // The previous attempt's task has finished its work (it cleared
  // quit_attempt_ before signalling); joining it is only its last steps.
  std::thread previous = std::move(quit_task_);
  // Runs on its own thread: BeforeClose comes on the window thread, and PrepareQuit waits for page
  // answers that need that thread free.
  quit_task_ = std::thread([this, attempt, previous = std::move(previous)]() mutable {
    if (previous.joinable()) previous.join();
    bool accepted = PrepareQuit();
    {
      std::lock_guard inner(mu_);
      // An accepted attempt stays in quit_attempt_, so later requests get its answer instead of a
      // new attempt; a declined one is cleared only if still current.
      if (accepted) {
        quitting_ = true;
      } else if (quit_attempt_ == attempt) {
        quit_attempt_ = nullptr;
      }
    }
    attempt->done.Put(accepted);
    // The close sent here comes back through BeforeClose, which now declines since quitting_ is
    // set, so the window closes.
    if (accepted && !window_.WaitFor(options_.quit_delay)) host_.Quit();
  });
  return attempt;
}

bool Frontend::PrepareQuit() {
  auto flush = std::make_shared<FlushAttempt>();
  // A fresh id, so a late acknowledgement from an earlier flush does not match.
  flush->id = base::NewUuid();
  {
    std::lock_guard lock(mu_);
    flush_ = flush;
  }
  host_.RunScript(FlushScript(flush->id));
  // Outcome: nullopt on timeout or window end, an empty string on success, otherwise the page's
  // error text.
  auto outcome = flush->outcome.Wait(window_, base::Context::Clock::now() + options_.flush_wait);
  {
    std::lock_guard lock(mu_);
    if (flush_ == flush) flush_ = nullptr;
  }
  // A closed window declines without a warning.
  if (window_.Done()) return false;
  if (!outcome) {
    QuitError(std::string(kFlushTimeoutWarning));
    return false;
  }
  if (!outcome->empty()) {
    QuitError(std::string(kFlushFailedWarning) + "\n\n" + *outcome);
    return false;
  }
  Json snapshot = core_.Snapshot();
  // A clean workspace quits without asking.
  if (!snapshot.Get("dirty").AsBool()) return true;
  return AnswerDirtyWorkspace(snapshot);
}

bool Frontend::AnswerDirtyWorkspace(const Json& snapshot) {
  std::string answer;
  if (options_.test_mode == TestMode::kOn) {
    std::lock_guard lock(mu_);
    // A preset test answer is used once and cleared; empty means ask the page.
    answer = std::exchange(test_answer_, std::string());
  }
  if (answer.empty()) {
    auto chosen = ChooseQuit();
    if (!chosen) return false;
    answer = *chosen;
  }
  if (answer == "save") {
    std::string directory = snapshot.Get("directory").AsString();
    if (directory.empty()) {
      // A workspace without a folder needs one chosen; cancelling or an empty path declines.
      auto picked = host_.FolderDialog(window_, "작업공간 저장 폴더", CreateFolders::kYes);
      if (!picked || picked->empty()) return false;
      directory = *picked;
    }
    auto saved = core_.Call(window_, "save_workspace", Json::Object({{"directory", directory}}));
    if (!saved) {
      QuitError(saved.error().message);
      return false;
    }
    return true;
  }
  if (answer == "discard") {
    auto discarded = core_.Call(window_, "discard_changes", Json::Object({{"confirmed", true}}));
    if (!discarded) {
      QuitError(discarded.error().message);
      return false;
    }
    return true;
  }
  // "cancel" declines.
  return false;
}

base::Result<std::string> Frontend::ChooseQuit() {
  auto question = std::make_shared<Question>();
  question->id = base::NewUuid();
  {
    std::lock_guard lock(mu_);
    quit_choice_ = question;
  }
  // The question is asked in the page: the window must be on screen first.
  host_.Show();
  host_.RunScript(ChooseScript(question->id));
  // No deadline: only an answer or the window's end stops the wait.
  auto choice = question->choice.Wait(window_);
  {
    std::lock_guard lock(mu_);
    if (quit_choice_ == question) quit_choice_ = nullptr;
  }
  if (!choice) return base::Fail(std::string(window_.EndMessage()));
  return *choice;
}

void Frontend::QuitError(std::string message) {
  // Test mode collects warnings instead of showing dialogs.
  if (options_.test_mode == TestMode::kOn) {
    std::lock_guard lock(mu_);
    test_warnings_.push_back(std::move(message));
    return;
  }
  host_.Warn(std::move(message));
}

base::Result<Json> Frontend::FlushAck(const base::Context&, const Json& params) {
  std::shared_ptr<FlushAttempt> flush;
  {
    std::lock_guard lock(mu_);
    // Acknowledgements with an unknown or stale id are dropped; true is returned either way, so
    // the page's call always resolves.
    if (flush_ && flush_->id == TextParam(params, "id")) flush = flush_;
  }
  if (flush) flush->outcome.Put(TextParam(params, "error"));
  return Json(true);
}

base::Result<Json> Frontend::QuitChoice(const base::Context&, const Json& params) {
  const std::string& choice = TextParam(params, "choice");
  // Checked before matching the id, so a bad choice fails even for a stale question.
  if (!IsChoice(choice)) return base::Fail(std::string(kBadChoiceMessage));
  std::shared_ptr<Question> question;
  {
    std::lock_guard lock(mu_);
    if (quit_choice_ && quit_choice_->id == TextParam(params, "id")) question = quit_choice_;
  }
  if (question) question->choice.Put(choice);
  return Json(true);
}

base::Result<Json> Frontend::PrepareMaintenance(const base::Context& context, const Json&) {
  std::shared_ptr<QuitAttempt> attempt = RequestQuit();
  auto accepted = attempt->done.Wait(context);
  // The message comes from whichever context ended, the caller's or the window's.
  if (!accepted) return base::Fail(std::string(context.Done() ? context.EndMessage() : window_.EndMessage()));
  return Json::Object({{"accepted", *accepted}});
}

}  // namespace corvane::desktop
