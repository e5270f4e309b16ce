// The desktop window for real: GTK and WebKit under a virtual screen, the
// embedded page, the binding, the quit flow and the navigation lock-down,
// driven the way the local bridge drives a window in automation mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>

#include "base/json_reader.h"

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

// A shell call that waits for a dialog, made on a thread of its own.
std::future<base::Result<Json>> CallAsync(TestWindow& window, std::string method, Json params) {
  return std::async(std::launch::async, [&window, method = std::move(method), params = std::move(params)] {
    return window.Call(method, params);
  });
}

TEST(DesktopDialogs, ExportAndImportHoldTheirSizeLimitsAfterTheDialog) {
  auto window = TestWindow::Open();
  ASSERT_TRUE(window);
  ::corvane::testing::TempDir files("corvane-desktop-files");
  constexpr std::size_t kExportLimit = 41'943'040;
  constexpr std::size_t kImportLimit = 33'554'432;

  // Cancelled: null, nothing written.
  auto cancelled = CallAsync(*window, "write_export", Json::Object({{"name", "a.json"}, {"content", "{}"}}));
  ASSERT_TRUE(AnswerFileDialog("파일 내보내기", std::nullopt));
  auto none = cancelled.get();
  ASSERT_TRUE(none) << ErrorOf(none);
  EXPECT_TRUE(none->IsNull());

  // One byte over the limit fails after the user chose a file, which stays unwritten.
  auto over = CallAsync(*window, "write_export",
                        Json::Object({{"name", "big.json"}, {"content", std::string(kExportLimit + 1, 'x')}}));
  ASSERT_TRUE(AnswerFileDialog("파일 내보내기", files.Path("big.json")));
  EXPECT_EQ(ErrorOf(over.get()), kExportSizeMessage);
  struct stat info {};
  EXPECT_NE(::stat(files.Path("big.json").c_str(), &info), 0);

  // Exactly the limit is written whole, owner-only.
  auto fits = CallAsync(*window, "write_export",
                        Json::Object({{"name", "full.json"}, {"content", std::string(kExportLimit, 'y')}}));
  ASSERT_TRUE(AnswerFileDialog("파일 내보내기", files.Path("full.json")));
  auto written = fits.get();
  ASSERT_TRUE(written) << ErrorOf(written);
  EXPECT_EQ(written->Get("path"), Json(files.Path("full.json")));
  ASSERT_EQ(::stat(files.Path("full.json").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), kExportLimit);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Import: one byte over the limit fails; a file at the limit and a small
  // one come back whole with their base names.
  files.Write("over.json", std::string(kImportLimit + 1, ' '));
  auto too_big = CallAsync(*window, "pick_import", Json::Object());
  ASSERT_TRUE(AnswerFileDialog("요청·명세 가져오기", files.Path("over.json")));
  EXPECT_EQ(ErrorOf(too_big.get()), kImportSizeMessage);

  files.Write("limit.json", std::string(kImportLimit, ' '));
  auto at_limit = CallAsync(*window, "pick_import", Json::Object());
  ASSERT_TRUE(AnswerFileDialog("요청·명세 가져오기", files.Path("limit.json")));
  auto whole = at_limit.get();
  ASSERT_TRUE(whole) << ErrorOf(whole);
  EXPECT_EQ(whole->Get("text").AsString().size(), kImportLimit);

  files.Write("요청.yaml", "name: 한글\n");
  auto small = CallAsync(*window, "pick_import", Json::Object());
  ASSERT_TRUE(AnswerFileDialog("요청·명세 가져오기", files.Path("요청.yaml")));
  auto picked = small.get();
  ASSERT_TRUE(picked) << ErrorOf(picked);
  EXPECT_EQ(picked->Get("name"), Json("요청.yaml"));
  EXPECT_EQ(picked->Get("text"), Json("name: 한글\n"));

  auto no_import = CallAsync(*window, "pick_import", Json::Object());
  ASSERT_TRUE(AnswerFileDialog("요청·명세 가져오기", std::nullopt));
  auto nothing = no_import.get();
  ASSERT_TRUE(nothing) << ErrorOf(nothing);
  EXPECT_TRUE(nothing->IsNull());
}

TEST(DesktopWindow, OpensWhereItWasLeftFittedToTheScreenAndRemembersIt) {
  // Remembered partly off the 1600x1000 screen and taller than it.
  auto window = TestWindow::Open({}, R"({"height":5000,"maximized":false,"width":1200,"x":2000,"y":-300})");
  ASSERT_TRUE(window);
  const Rect fitted{400, 0, 1200, 1000};
  // Where the X server put it, not only what the window asked for.
  std::optional<ScreenFrame> frame;
  EXPECT_TRUE(Eventually(
      [&] {
        frame = CorvaneWindowFrame();
        return frame == ScreenFrame{fitted.x, fitted.y, fitted.width, fitted.height};
      },
      30s))
      << (frame ? std::to_string(frame->x) + "," + std::to_string(frame->y) + " " + std::to_string(frame->width) +
                      "x" + std::to_string(frame->height)
                : "no window");
  window->SaveScreenshot("window-restored");

  ::corvane::testing::TempDir folder("corvane-desktop-ws");
  ASSERT_TRUE(window->Call("save_workspace", Json::Object({{"directory", folder.path()}})));
  ASSERT_TRUE(window->Call("__kiv_test_request_close"));
  ASSERT_TRUE(window->WaitClosed(20s));
  std::string path = window->data().Path(std::string("private/") + kWindowStateFile);
  auto saved = LoadWindowState(window->data().Path("private"));
  ASSERT_TRUE(saved) << window->data().Read(std::string("private/") + kWindowStateFile);
  EXPECT_EQ(saved->frame, fitted);
  EXPECT_FALSE(saved->maximized);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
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
