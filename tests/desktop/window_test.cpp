// The desktop window for real: GTK and WebKit under a virtual screen, the
// embedded page, the binding, the quit flow and the navigation lock-down,
// driven the way the local bridge drives a window in automation mode.
#include <gtest/gtest.h>

#include <atomic>

#include "server/server.h"
#include "test_window.h"
#include "workspace/workspace.h"

namespace corvane::desktop::testing {
namespace {

using namespace std::chrono_literals;

std::string ErrorOf(const base::Result<Json>& r) { return r ? "" : r.error().message; }

Json RenameCommand(std::string_view name) {
  return Json::Object(
      {{"command", Json::Object({{"type", "update_workspace"}, {"args", Json::Object({{"name", name}})}})}});
}

TEST(DesktopWindow, ShowsThePageAndAnswersItsCallsThroughTheCore) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  window->SaveScreenshot("window-open");
  EXPECT_EQ(*window->Eval("document.title"), Json("Corvane"));
  EXPECT_EQ(*window->Eval("location.href"), Json("corvane://app/"));

  // A page call reaches the core: a rename made from the page is in the core.
  auto renamed = window->Eval(
      "window.go.main.Frontend.Call('dispatch', JSON.stringify({command:{type:'update_workspace',"
      "args:{name:'페이지에서 바꾼 이름'}}})).then(text => JSON.parse(text).workspace.name)");
  ASSERT_TRUE(renamed) << ErrorOf(renamed);
  EXPECT_EQ(*renamed, Json("페이지에서 바꾼 이름"));
  EXPECT_EQ(window->core().Snapshot().Get("workspace").Get("name"), Json("페이지에서 바꾼 이름"));

  // Failures reject with the plain message text; parameters must be an object.
  EXPECT_EQ(*window->Eval("window.go.main.Frontend.Call('copy_text', '[1]').catch(e => typeof e)"), Json("string"));
  auto unknown = window->Eval("window.go.main.Frontend.Call('no_such_method', 'null').catch(e => e)");
  ASSERT_TRUE(unknown) << ErrorOf(unknown);
  EXPECT_EQ(*unknown, Json(window->core()
                               .Call(base::Context::Background(), "no_such_method", Json::Object())
                               .error()
                               .message));

  // The binding cannot be replaced by the page.
  EXPECT_EQ(*window->Eval("(() => { try { window.go = 1 } catch {} return typeof window.go.main.Frontend.Call })()"),
            Json("function"));
}

TEST(DesktopWindow, StatusIsTruthfulAndAutomationNeedsTestMode) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  auto status = window->Call("__kiv_status");
  ASSERT_TRUE(status) << ErrorOf(status);
  EXPECT_EQ(status->Get("product"), Json("corvane"));
  EXPECT_EQ(status->Get("platform"), Json("linux"));
  EXPECT_EQ(status->Get("visible"), Json(true));
  EXPECT_EQ(status->Get("ready"), Json(true));
  EXPECT_EQ(status->Get("dirty"), Json(true));  // a new workspace is unsaved

  // An expression that throws answers the thrown value's text.
  EXPECT_EQ(ErrorOf(window->Eval("(() => { throw new Error('깨짐') })()")), "Error: 깨짐");
  EXPECT_EQ(ErrorOf(window->Call("__quit_choice", Json::Object({{"id", "x"}, {"choice", "later"}}))),
            kBadChoiceMessage);

  // The same window without automation mode refuses every automation method.
  Frontend plain(window->core(), window->host(), base::Context::Background(), FrontendOptions{});
  for (std::string_view method : {"__kiv_test_eval", "__kiv_test_result", "__kiv_test_quit_answer",
                                  "__kiv_test_quit_status", "__kiv_test_request_close", "__kiv_test_screenshot"}) {
    auto r = plain.Call(base::Context::Background(), method, Json::Object({{"expression", "1"}}));
    EXPECT_EQ(ErrorOf(r), kUnsupportedMessage) << method;
  }
  // Names the shell does not know reach the core unchanged.
  auto state = plain.Call(base::Context::Background(), "get_state", Json::Object());
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->Has("revision"));
}

// A loopback server that counts what reaches it.
struct CountingServer {
  std::shared_ptr<std::atomic<int>> hits = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<server::Server> server;
  CountingServer() {
    auto started = server::Server::Start("127.0.0.1:0", server::Options{},
                                         [hits = hits](const base::Context&, const server::Request&) {
                                           ++*hits;
                                           return server::Response::WithBody(200, "text/html", "<p>elsewhere</p>");
                                         });
    if (started) server = std::move(*started);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server->port()) + "/"; }
};

TEST(DesktopWindow, StaysOnItsOwnPages) {
  CountingServer elsewhere;
  ASSERT_TRUE(elsewhere.server);
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  std::string url = elsewhere.Url();

  // A frame of another origin, a new window and a navigation of the page.
  ASSERT_TRUE(window->Eval("(() => { const f = document.createElement('iframe'); f.id = 'probe'; f.src = '" + url +
                           "'; document.body.appendChild(f); return true })()"));
  EXPECT_EQ(*window->Eval("window.open('" + url + "') === null"), Json(true));
  ASSERT_TRUE(window->Eval("(() => { location.href = '" + url + "'; return true })()"));
  // A dropped file navigates like this.
  ASSERT_TRUE(window->Eval("(() => { location.href = 'file:///etc/hostname'; return true })()"));

  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(*window->Eval("location.href"), Json("corvane://app/"));
  EXPECT_EQ(elsewhere.hits->load(), 0);
  // A frame of the app's own page gets neither content nor the binding.
  ASSERT_TRUE(window->Eval(
      "(() => { const f = document.createElement('iframe'); f.id = 'own'; f.src = 'corvane://app/'; "
      "document.body.appendChild(f); return true })()"));
  std::this_thread::sleep_for(1000ms);
  auto framed = window->Eval("(() => { try { return typeof document.getElementById('own').contentWindow.go } "
                             "catch (e) { return 'blocked' } })()");
  ASSERT_TRUE(framed) << ErrorOf(framed);
  EXPECT_NE(*framed, Json("object"));
}

struct QuitStatus {
  bool pending = false;
  bool approved = false;
  int attempts = 0;
  std::vector<std::string> warnings;
};

QuitStatus ReadQuitStatus(TestWindow& window) {
  auto status = window.Call("__kiv_test_quit_status");
  EXPECT_TRUE(status) << ErrorOf(status);
  QuitStatus out;
  if (!status) return out;
  out.pending = status->Get("pending").AsBool();
  out.approved = status->Get("approved").AsBool();
  out.attempts = static_cast<int>(status->Get("attempts").AsNumber());
  for (const Json& w : status->Get("warnings").Items()) out.warnings.push_back(w.AsString());
  return out;
}

// Waits until the `attempts`-th quit attempt has started and ended (a close
// request reaches the window asynchronously).
bool Settled(TestWindow& window, int attempts) {
  return Eventually(
      [&] {
        QuitStatus status = ReadQuitStatus(window);
        return status.attempts == attempts && !status.pending;
      },
      30s);
}

TEST(DesktopQuit, CleanWorkspaceClosesWithoutAQuestion) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  ::corvane::testing::TempDir folder("corvane-desktop-ws");
  ASSERT_TRUE(window->Call("save_workspace", Json::Object({{"directory", folder.path()}})));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  EXPECT_TRUE(window->WaitClosed(20s));
  QuitStatus status = ReadQuitStatus(*window);
  EXPECT_TRUE(status.approved);
  EXPECT_EQ(status.attempts, 1);
  EXPECT_TRUE(status.warnings.empty());
}

TEST(DesktopQuit, DirtyWorkspaceIsSavedIntoItsFolder) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  ::corvane::testing::TempDir folder("corvane-desktop-ws");
  ASSERT_TRUE(window->Call("save_workspace", Json::Object({{"directory", folder.path()}})));
  ASSERT_TRUE(window->Call("dispatch", RenameCommand("종료 전에 저장")));
  ASSERT_TRUE(window->Call("__kiv_test_quit_answer", Json::Object({{"answer", "save"}})));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  EXPECT_TRUE(window->WaitClosed(20s));
  auto loaded = workspace::Load(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->document.Get("name"), Json("종료 전에 저장"));
}

TEST(DesktopQuit, DiscardDropsTheUnsavedEdit) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  ::corvane::testing::TempDir folder("corvane-desktop-ws");
  ASSERT_TRUE(window->Call("dispatch", RenameCommand("저장된 이름")));
  ASSERT_TRUE(window->Call("save_workspace", Json::Object({{"directory", folder.path()}})));
  ASSERT_TRUE(window->Call("dispatch", RenameCommand("버릴 이름")));
  ASSERT_TRUE(window->Call("__kiv_test_quit_answer", Json::Object({{"answer", "discard"}})));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  EXPECT_TRUE(window->WaitClosed(20s));
  Json snapshot = window->core().Snapshot();
  EXPECT_EQ(snapshot.Get("workspace").Get("name"), Json("저장된 이름"));
  EXPECT_EQ(snapshot.Get("dirty"), Json(false));
}

TEST(DesktopQuit, CancelInThePageKeepsTheWindowAndTwoClicksAskOnce) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  // No automation answer: the page's own question is asked.
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  ASSERT_TRUE(window->EvalEventually("!!document.querySelector('[role=alertdialog]')"));
  window->SaveScreenshot("quit-question");
  EXPECT_EQ(*window->Eval("document.querySelectorAll('[role=alertdialog]').length"), Json(1));
  // The dialog's frame may be in the page a moment before its buttons.
  const char* kCancel = "[...document.querySelectorAll('[role=alertdialog] button')]"
                        ".find(b => b.textContent.trim() === '취소')";
  ASSERT_TRUE(window->EvalEventually(std::string("!!") + kCancel));
  ASSERT_TRUE(window->Eval(std::string(kCancel) + ".click() ?? true"));
  ASSERT_TRUE(Settled(*window, 1));
  QuitStatus status = ReadQuitStatus(*window);
  EXPECT_FALSE(status.approved);
  EXPECT_TRUE(status.warnings.empty());
  EXPECT_FALSE(window->WaitClosed(500ms));
  EXPECT_EQ(window->Call("__kiv_status")->Get("dirty"), Json(true));

  // An answer with an old question's id changes nothing.
  EXPECT_TRUE(window->Call("__quit_choice", Json::Object({{"id", "old"}, {"choice", "discard"}})));
  EXPECT_FALSE(window->WaitClosed(500ms));
}

TEST(DesktopQuit, PageThatCannotFlushKeepsTheWindowWithAWarning) {
  FrontendOptions options;
  options.flush_wait = 2s;
  auto window = TestWindow::Open(options);
  ASSERT_TRUE(window);

  // A page that never acknowledges.
  ASSERT_TRUE(window->Eval("(() => { window.__apiFlush = () => new Promise(() => {}); return true })()"));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  ASSERT_TRUE(Settled(*window, 1));
  // A page without its editor.
  ASSERT_TRUE(window->Eval("(() => { delete window.__apiFlush; return true })()"));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  ASSERT_TRUE(Settled(*window, 2));

  QuitStatus status = ReadQuitStatus(*window);
  EXPECT_FALSE(status.approved);
  EXPECT_EQ(status.attempts, 2);
  ASSERT_EQ(status.warnings.size(), 2u);
  EXPECT_EQ(status.warnings[0], kFlushTimeoutWarning);
  EXPECT_EQ(status.warnings[1], std::string(kFlushFailedWarning) +
                                    "\n\nError: 편집 화면을 불러오는 중입니다. 잠시 후 다시 종료하세요.");
  EXPECT_FALSE(window->WaitClosed(500ms));
}

}  // namespace
}  // namespace corvane::desktop::testing
