/*
 * Tests how the core keeps its private state files: recovery.json holds the whole unsaved
 * document, recovery.journal holds appended edit records, and history.json holds clipped run
 * previews. Each test builds cores on a temporary folder, edits through Call, and then copies,
 * truncates, damages or fails the state files, or kills a forked process, before a fresh core
 * restores from them. The scripted disk tests number each file operation of a fold and fail it, or
 * kill the process before it, one operation at a time. TrimHistory and PreviewResult are checked
 * directly for their limits.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/test_support.h"
#include "app/persist.h"
#include "app/safety.h"
#include "platform/os.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "platform/credential_store_memory.h"
#include "testing/temp_dir.h"
#include "platform/os_fake.h"

namespace corvane::app {
namespace {

// Every Open builds a new core on the same root_, so a second Open in a test acts as a restart.
class PersistTest : public ::testing::Test {
 protected:

  std::unique_ptr<App> Open() { return OpenCore(TestOptions(root_)); }
  Json Call(App& app, std::string_view method, std::string_view params) { return MustCallCore(app, method, params); }
  // Reads a state file with a limit of 1 << 26 bytes (64 MiB), far above any file these tests
  // write.
  Json ReadState(const std::string& name) { return *base::ReadJson(*platform::ReadFile(root_ + "/" + name, 1 << 26)); }

  // Removed with read-only folders inside after the test.
  testing::TempDir dir_{"corvane-persist"};
  std::string root_ = dir_.path();
};

// The dispatch alone writes recovery.json before any Close. Its directory is empty because no
// folder is bound, and the file mode is 0600, readable and writable by its owner only.
TEST_F(PersistTest, UnsavedEditsComeBackAfterARestart) {
  {
    auto app = Open();
    Call(*app, "dispatch", R"({"command":{"type":"update_workspace","args":{"name":"복구될 이름"}}})");
    Json recovery = ReadState("recovery.json");
    EXPECT_EQ(recovery.Get("workspace").Get("name").AsString(), "복구될 이름");
    EXPECT_TRUE(recovery.Get("dirty").AsBool());
    EXPECT_EQ(recovery.Get("directory").AsString(), "");
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/recovery.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    app->Close();
  }
  auto again = Open();
  Json state = again->Snapshot();
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "복구될 이름");
  EXPECT_TRUE(state.Get("dirty").AsBool());
}

// Each case makes recovery.json unusable: text that is not JSON, a workspace whose schema is the
// string "1", a dirty flag that is not a bool, and a file one byte over kRecoveryFileLimit. In
// every case the core starts with the default workspace, names the file in recoveryError, and
// moves the file aside unchanged.
TEST_F(PersistTest, UnusableStateFilesAreSetAsideAndReported) {
  const std::string oversized(kRecoveryFileLimit + 1, ' ');
  const std::string cases[] = {
      "not json",
      R"({"workspace":{"schema":"1"},"dirty":true})",
      R"({"workspace":{},"dirty":"yes"})",
      oversized,
  };
  for (const auto& text : cases) {
    // Set-aside copies are deleted within the loop, so each round finds only its own copy.
    std::ofstream(root_ + "/recovery.json", std::ios::trunc) << text;
    auto app = Open();
    Json state = app->Snapshot();
    EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "나의 API 작업공간") << text.substr(0, 40);
    const std::string& error = state.Get("recoveryError").AsString();
    EXPECT_NE(error.find("recovery.json"), std::string::npos) << error;
    // The unreadable file is kept beside, with its content, for the user.
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("recovery.json.unreadable-")) {
        kept = kept || *platform::ReadFile(entry.path().string(), 1 << 26) == text;
        std::filesystem::remove(entry.path());
      }
    }
    EXPECT_TRUE(kept) << text.substr(0, 40);
  }
  // A missing file is no problem at all.
  std::filesystem::remove(root_ + "/recovery.json");
  std::filesystem::remove(root_ + "/history.json");
  EXPECT_EQ(Open()->Snapshot().Get("recoveryError").AsString(), "");
}

// The child makes five add_folder edits and then SIGKILLs itself, so neither Close's fold nor any
// destructor runs. The parent checks the child died by a signal and not by a failing _exit code,
// then expects all five folders back.
TEST_F(PersistTest, EditsSurviveAKilledProcess) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto app = App::New(TestOptions(root_));
    if (!app) ::_exit(3);
    for (int i = 0; i < 5; ++i) {
      if (!(*app)->Call(base::Context::Background(), "dispatch",
                        *base::ReadJson(R"({"command":{"type":"add_folder","args":{"folder":{"name":"죽기 전 폴더"}}}})"))) {
        ::_exit(4);
      }
    }
    ::kill(::getpid(), SIGKILL);  // no Close, no destructors
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto app = Open();
  Json state = app->Snapshot();
  EXPECT_EQ(state.Get("workspace").Get("folders").size(), 5u);
  EXPECT_TRUE(state.Get("dirty").AsBool());
}

// --- The edit journal ---------------------------------------------------

Json SetName(std::string name) {
  // Builds dispatch parameters that rename the workspace, the edit the journal tests use as a
  // marker.
  return Json::Object({{"command", Json::Object({{"type", "update_workspace"},
                                                 {"args", Json::Object({{"name", std::move(name)}})}})}});
}
// Request ids "r0", "r1", and so on match those AddRequests creates, so these edits change
// existing requests.
Json SetUrl(int request, std::string url) {
  Json patch = Json::Object({{"url", std::move(url)}});
  return Json::Object({{"command", Json::Object({{"type", "update_request"},
                                                 {"args", Json::Object({{"id", "r" + std::to_string(request)},
                                                                        {"patch", patch}})}})}});
}
// All requests are added by a single batch command, so they arrive in one dispatch.
// description_bytes sizes the document: 200 requests of 4000 bytes each give 800,000 bytes of
// descriptions.
Json AddRequests(int count, std::size_t description_bytes) {
  std::vector<Json> commands;
  for (int i = 0; i < count; ++i) {
    Json request = Json::Object({{"id", "r" + std::to_string(i)}, {"name", "요청 " + std::to_string(i)},
                                 {"description", std::string(description_bytes, 'd')}});
    commands.push_back(Json::Object({{"type", "add_request"}, {"args", Json::Object({{"request", request}})}}));
  }
  return Json::Object({{"command", Json::Object({{"type", "batch"}, {"commands", Json::Array(commands)}})}});
}

// A missing file counts as 0 bytes, so journal growth can be measured before the journal exists.
std::size_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// What a crash at this moment would leave: the state files as they are now.
void CopyStateFiles(const std::string& from, const std::string& to) {
  // Absent files are skipped and existing ones overwritten, so the copy matches the source's
  // current set of files.
  std::filesystem::create_directories(to);
  for (const char* name : {"recovery.json", "recovery.journal", "history.json"}) {
    if (std::filesystem::exists(from + "/" + name)) {
      std::filesystem::copy_file(from + "/" + name, to + "/" + name, std::filesystem::copy_options::overwrite_existing);
    }
  }
}

class JournalTest : public PersistTest {
 protected:
  Json Dispatch(App& app, const Json& params) { return MustCallCore(app, "dispatch", params).Get("workspace"); }
  // The document a new core finds in `folder`.
  Json Restored(const std::string& folder) {
    // Each call starts a fresh core on the folder and expects it to restore with no recovery
    // error.
    auto made = App::New(TestOptions(folder));
    EXPECT_TRUE(made);
    if (!made) return Json();
    Json state = (*made)->Snapshot();
    EXPECT_EQ(state.Get("recoveryError").AsString(), "") << folder;
    return state.Get("workspace");
  }
  std::string Journal() const { return root_ + "/recovery.journal"; }
};

TEST_F(JournalTest, SmallEditsAppendSmallRecordsAndComeBackWithoutAFold) {
  auto app = Open();
  Dispatch(*app, AddRequests(200, 4000));  // about 0.9 MB of document
  std::size_t document_bytes = FileSize(root_ + "/recovery.json");
  ASSERT_GT(document_bytes, 800'000u);
  struct stat before {};
  ASSERT_EQ(::stat((root_ + "/recovery.json").c_str(), &before), 0);

  Json last;
  for (int i = 0; i < 30; ++i) {
    std::size_t journal_before = FileSize(Journal());
    last = Dispatch(*app, SetUrl(i * 7 % 200, "https://example.com/edit/" + std::to_string(i)));
    // size_t subtraction means a journal reset by a fold would wrap to a huge number, so this
    // check fails on a fold too.
    EXPECT_LT(FileSize(Journal()) - journal_before, 400u) << "one field of one request";
  }
  last = Dispatch(*app, Json::Object({{"command", Json::Object({{"type", "undo"}})}}));
  last = Dispatch(*app, Json::Object({{"command", Json::Object({{"type", "remove_request"}, {"args", Json::Object({{"id", "r5"}})}})}}));
  struct stat after {};
  ASSERT_EQ(::stat((root_ + "/recovery.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "recovery.json is not rewritten for small edits";
  ASSERT_EQ(::stat(Journal().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);

  CopyStateFiles(root_, root_ + "/crashed");
  EXPECT_EQ(Restored(root_ + "/crashed"), last);
  // The restored core starts its own journal: its next edit folds, so a torn
  // tail left by the crash can never sit before a new record.
  {
    auto again = App::New(TestOptions(root_ + "/crashed"));
    last = Dispatch(**again, SetName("다시 시작한 뒤"));
    CopyStateFiles(root_ + "/crashed", root_ + "/crashed-twice");
  }
  EXPECT_EQ(Restored(root_ + "/crashed-twice"), last);
}

// Truncating the journal at every length from the end of the previous record up to its full size
// must restore the earlier document; only the complete file gives the last edit.
TEST_F(JournalTest, ATornLastRecordGivesTheStateBeforeIt) {
  auto app = Open();
  Dispatch(*app, AddRequests(20, 100));
  Json before_last = Dispatch(*app, SetName("마지막 앞"));
  std::size_t intact = FileSize(Journal());
  Json last = Dispatch(*app, SetUrl(3, "https://example.com/last"));
  std::size_t whole = FileSize(Journal());
  ASSERT_GT(whole, intact);
  for (std::size_t cut = intact; cut <= whole; ++cut) {
    std::string folder = root_ + "/cut-" + std::to_string(cut);
    CopyStateFiles(root_, folder);
    ASSERT_EQ(::truncate((folder + "/recovery.journal").c_str(), static_cast<off_t>(cut)), 0);
    EXPECT_EQ(Restored(folder), cut == whole ? last : before_last) << cut;
    std::filesystem::remove_all(folder);
  }
  // A damaged byte inside the last record: the same as a torn one.
  std::string folder = root_ + "/damaged";
  CopyStateFiles(root_, folder);
  {
    std::fstream journal(folder + "/recovery.journal", std::ios::in | std::ios::out | std::ios::binary);
    // The fifth byte from the end lies inside the last record, so that record is damaged while all
    // earlier ones stay intact.
    journal.seekp(static_cast<std::streamoff>(whole - 5));
    journal.put('#');
  }
  EXPECT_EQ(Restored(folder), before_last);
}

// A fold writes recovery.json, then a new journal. Every state a crash can
// leave on the way (old pair, new recovery.json with the old journal, new
// pair, temporary files beside) restores the same document.
TEST_F(JournalTest, EveryStepOfAFoldRestoresTheSameDocument) {
  auto app = Open();
  Dispatch(*app, AddRequests(20, 100));
  Json last;
  for (int i = 0; i < 5; ++i) last = Dispatch(*app, SetUrl(i, "https://example.com/" + std::to_string(i)));
  CopyStateFiles(root_, root_ + "/old");
  app->Close();  // folds
  CopyStateFiles(root_, root_ + "/new");
  // Close folded: the journal was started over and holds almost nothing.
  EXPECT_LT(FileSize(root_ + "/new/recovery.journal"), 100u) << "the fold started an empty journal";

  CopyStateFiles(root_ + "/old", root_ + "/mixed");
  std::filesystem::copy_file(root_ + "/new/recovery.json", root_ + "/mixed/recovery.json",
                             std::filesystem::copy_options::overwrite_existing);
  // A partial temporary file, named like a killed writer's leftover, must not disturb restoring
  // from the mixed state.
  std::ofstream(root_ + "/mixed/recovery.json.0000.tmp") << "{\"workspace\":";  // a killed writer's leftover
  for (const char* state : {"old", "mixed", "new"}) EXPECT_EQ(Restored(root_ + "/" + state), last) << state;
}

// The journal grows until it holds more than the document, then folds.
TEST_F(JournalTest, TheJournalIsFoldedOnceItOutgrowsTheDocument) {
  auto app = Open();
  Dispatch(*app, AddRequests(5, 100));
  Json last;
  std::size_t largest = 0;
  for (int i = 0; i < 12; ++i) {
    // Each edit carries 200 KB: past the 1 MiB floor after a few.
    last = Dispatch(*app, Json::Object({{"command", Json::Object({{"type", "update_request"},
        {"args", Json::Object({{"id", "r1"}, {"patch", Json::Object({{"description", std::string(200'000, 'a' + i)}})}})}})}}));
    largest = std::max(largest, FileSize(Journal()));
  }
  EXPECT_LE(largest, kJournalFoldFloor);
  EXPECT_GT(largest, 500'000u);
  CopyStateFiles(root_, root_ + "/crashed");
  EXPECT_EQ(Restored(root_ + "/crashed"), last);
}

// A process killed at random moments while it edits: small edits (journal
// appends) and large ones (folds) alternate. Every edit it acknowledged
// comes back.
TEST_F(JournalTest, EveryAcknowledgedEditSurvivesAKillAtAnyMoment) {
  int most_acked = 0;
  for (int round = 0; round < 24; ++round) {
    std::string folder = root_ + "/round-" + std::to_string(round);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      auto app = App::New(TestOptions(folder));
      if (!app) ::_exit(3);
      auto ctx = base::Context::Background();
      if (!(*app)->Call(ctx, "dispatch", AddRequests(10, 1000))) ::_exit(4);
      for (int i = 1;; ++i) {
        Json params = i % 5 == 0 ? Json::Object({{"command", Json::Object({{"type", "update_request"},
                                       {"args", Json::Object({{"id", "r2"}, {"patch", Json::Object({{"description", std::string(300'000, 'x')}, {"name", "edit " + std::to_string(i)}})}})}})}})
                                 : SetUrl(i % 10, "https://example.com/" + std::to_string(i));
        // Only an applied edit is acknowledged.
        if (!(*app)->Call(ctx, "dispatch", params)) ::_exit(6);
        if (!(*app)->Call(ctx, "dispatch", SetName("edit " + std::to_string(i)))) ::_exit(6);
        if (::write(acks[1], &i, sizeof i) != sizeof i) ::_exit(5);
      }
    }
    ::close(acks[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (round * 37) % 400));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    int acked = 0;
    // The child is dead, so its write end is closed, and the loop reads until end of file, keeping
    // the last acknowledged i.
    for (int i = 0; ::read(acks[0], &i, sizeof i) == sizeof i;) acked = i;
    ::close(acks[0]);
    Json doc = Restored(folder);
    std::string name = doc.Get("name").AsString();
    // The restored name may exceed the last acknowledgement by one, since a rename can land on
    // disk before its ack is written.
    ASSERT_TRUE(name.starts_with("edit ") || acked == 0) << name;
    int restored = name.starts_with("edit ") ? std::stoi(name.substr(5)) : 0;
    EXPECT_GE(restored, acked) << "round " << round;
    EXPECT_LE(restored, acked + 1) << "round " << round;
    // For an edit number that is not a multiple of five, request 1 + n mod 10 must hold its URL:
    // restored 13 means requests[4] ends in "/13".
    if (restored % 5 != 0) {
      // The edit before the acknowledged rename is there too (index 0 is the new workspace's own request).
      EXPECT_EQ(doc.Get("requests").Items()[1 + restored % 10].Get("url").AsString(),
                "https://example.com/" + std::to_string(restored)) << round;
    }
    most_acked = std::max(most_acked, acked);
    std::filesystem::remove_all(folder);
  }
  // More than 10 acknowledgements means the large edits at i = 5 and 10 ran, so some rounds were
  // killed around folds.
  EXPECT_GT(most_acked, 10) << "the kills came late enough for folds to happen";
}

// The private state files get the workspace save's fault tests: each disk
// operation of a fold fails in turn, or the process is killed right before
// it. The method succeeds regardless, and a restart finds the old or the new
// document, never a mix or nothing.
class StateFileFaultTest : public JournalTest {
 protected:
  // A core on `folder` with an edited document; returns that document.
  Json Prepare(const std::string& folder, std::shared_ptr<platform::ScriptedOs> disk, std::unique_ptr<App>& app) {
    Options options = TestOptions(folder);
    options.file_system = disk;
    auto made = App::New(std::move(options));
    EXPECT_TRUE(made);
    app = std::move(*made);
    Dispatch(*app, AddRequests(5, 100));
    // The rename sits only in the journal, so the next persist has to fold.
    return Dispatch(*app, SetName("기록된 이름"));  // in the journal only
  }
  // discardChanges replaces the document, so the call performs a whole persist whose file
  // operations the scripted disk numbers.
  static Json NewWorkspace(App& app) {
    auto r = app.Call(base::Context::Background(), "new_workspace",
                      Json::Object({{"name", "새 작업공간"}, {"discardChanges", true}}));
    EXPECT_TRUE(r) << "a failed persist never fails the method";
    return r ? *r : Json();
  }
};

// Clearing ops makes k count only new_workspace's operations, and the hook fails the k-th one.
// When fewer than k operations happen, nothing failed and the loop ends. Each failure must appear
// in recoveryError and leave either the old or the new document. Once the hook is removed, two
// more edits must restore exactly.
TEST_F(StateFileFaultTest, AFailingStepLeavesTheOldOrTheNewDocument) {
  std::size_t k = 1;
  for (;; ++k) {
    std::string folder = root_ + "/fail-" + std::to_string(k);
    auto disk = std::make_shared<platform::ScriptedOs>();
    std::unique_ptr<App> app;
    Json old_doc = Prepare(folder, disk, app);
    disk->ops.clear();
    disk->before = [&](const platform::ScriptedOs::Op&, std::size_t n) {
      return n == k ? base::Status(base::Fail("디스크 오류(시험)")) : base::Ok();
    };
    Json state = NewWorkspace(*app);
    if (disk->ops.size() < k) break;  // past the last operation
    SCOPED_TRACE(::testing::Message() << "operation " << k << ": " << disk->ops[k - 1].kind << " " << disk->ops[k - 1].path);
    EXPECT_NE(state.Get("recoveryError").AsString().find("디스크 오류(시험)"), std::string::npos);
    CopyStateFiles(folder, folder + "-crashed");
    Json restored = Restored(folder + "-crashed");
    EXPECT_TRUE(restored == old_doc || restored == state.Get("workspace")) << restored.Get("name").AsString();
    // The next persist starts over with a whole write and a fresh journal.
    disk->before = nullptr;
    Json latest = Dispatch(*app, SetName("고친 뒤"));
    latest = Dispatch(*app, SetName("고친 뒤 한 번 더"));
    CopyStateFiles(folder, folder + "-later");
    EXPECT_EQ(Restored(folder + "-later"), latest);
  }
  // At least three rounds ran, so at least two operations were failed.
  EXPECT_GE(k, 3u) << "recovery.json and the journal were each failed once";
}

// The child raises SIGKILL just before operation k. A child that exits normally means k went past
// the last operation, which ends the loop.
TEST_F(StateFileFaultTest, AKillBeforeAnyStepLeavesTheOldOrTheNewDocument) {
  for (std::size_t k = 1;; ++k) {
    std::string folder = root_ + "/kill-" + std::to_string(k);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto disk = std::make_shared<platform::ScriptedOs>();
      std::unique_ptr<App> app;
      Json old_doc = Prepare(folder, disk, app);
      disk->ops.clear();
      disk->before = [&](const platform::ScriptedOs::Op&, std::size_t n) {
        if (n == k) ::raise(SIGKILL);
        return base::Ok();
      };
      std::string names = old_doc.Get("name").AsString() + "\n" + NewWorkspace(*app).Get("workspace").Get("name").AsString();
      if (::write(pipe_fds[1], names.data(), names.size()) < 0) ::_exit(4);
      ::_exit(0);  // finished before operation k
    }
    ::close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_fds[0]);
    if (WIFEXITED(status)) {
      EXPECT_GE(k, 3u);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::string name = Restored(folder).Get("name").AsString();
    EXPECT_TRUE(name == "기록된 이름" || name == "새 작업공간") << "killed before operation " << k << ": " << name;
  }
}

// The first core's destruction closes it with the renamed document saved. History-only startup
// must still read history.json yet keep the default workspace.
TEST_F(PersistTest, HistoryOnlyStartupLeavesThePreviousDocumentUnread) {
  {
    auto app = Open();
    Call(*app, "dispatch", R"({"command":{"type":"update_workspace","args":{"name":"이전 실행"}}})");
  }
  std::ofstream(root_ + "/history.json") << R"([{"id":"h1","requestId":"r","status":200}])";
  Options options = TestOptions(root_);
  options.startup_recovery = StartupRecovery::kHistoryOnly;
  auto made = App::New(std::move(options));
  ASSERT_TRUE(made);
  Json state = (*made)->Snapshot();
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "나의 API 작업공간");
  EXPECT_EQ(state.Get("history").size(), 1u);
  EXPECT_EQ(state.Get("recoveryError").AsString(), "");
}

// A non-empty folder at the state file's path makes replacing it fail even for root. The edit
// still applies and returns, with the failure shown in recoveryError.
TEST_F(PersistTest, WriteFailuresShowInRecoveryErrorAndMethodsStillSucceed) {
  auto app = Open();
  // A folder where the state file should be makes every replacement fail,
  // also for root, who ignores permission bits.
  ASSERT_EQ(::mkdir((root_ + "/recovery.json").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root_ + "/recovery.json/x").c_str(), 0700), 0);
  Json state = Call(*app, "dispatch", R"({"command":{"type":"update_workspace","args":{"name":"x"}}})");
  EXPECT_EQ(state.Get("workspace").Get("name").AsString(), "x");
  EXPECT_NE(state.Get("recoveryError").AsString(), "");
}

// With no private_root given, the folder comes from CORVANE_USER_DATA, which is unset again right
// after New. The persist that new_workspace triggers still lands there, and the nested folder is
// created with mode 0700.
TEST_F(PersistTest, UserDataVariableChoosesTheFolder) {
  std::string chosen = root_ + "/from-env/nested";
  ::setenv("CORVANE_USER_DATA", chosen.c_str(), 1);
  auto made = App::New(Options{.credential_store = std::make_shared<platform::MemoryCredentialStore>()});
  ::unsetenv("CORVANE_USER_DATA");
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->Call(base::Context::Background(), "new_workspace", Json::Object({{"discardChanges", true}})));
  std::ifstream in(chosen + "/recovery.json");
  EXPECT_TRUE(in.good());
  struct stat st {};
  ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A run result with every field a preview touches, including bodyBase64, which previews drop.
Json FakeResult(int n, const std::string& body) {
  return Json::Object({{"id", "res-" + std::to_string(n)}, {"requestId", "r"}, {"status", 200}, {"body", body},
                       {"bodyBase64", "eA=="}, {"headers", Json::Array()}, {"tests", Json::Array()},
                       {"extracted", Json::Object()}});
}

// Of 25 results given newest first, 20 are kept and res-25 stays first. A 300,000-byte body of
// three-byte characters is clipped on a character boundary, so it stays valid UTF-8, ends with the
// marker, and stays within the limit plus the marker and three bytes.
TEST(Safety, HistoryIsBoundedAndPreviewsClipAtCharacterBoundaries) {
  std::vector<Json> history;
  for (int i = 25; i > 0; --i) history.push_back(FakeResult(i, "b"));
  auto trimmed = TrimHistory(history);
  ASSERT_EQ(trimmed.size(), 20u);
  EXPECT_EQ(trimmed[0].Get("id").AsString(), "res-25");

  std::string korean;
  for (int i = 0; i < 100'000; ++i) korean += "가";  // 300,000 bytes
  Json preview = PreviewResult(kHistoryFileBody, FakeResult(1, korean));
  const std::string& body = preview.Get("body").AsString();
  EXPECT_TRUE(base::IsValidUtf8(body));
  EXPECT_TRUE(body.ends_with("\n[미리보기 일부]"));
  EXPECT_LE(body.size(), kHistoryFileBody + 3 + base::kClipMarker.size());
  EXPECT_EQ(preview.Get("bodyBase64").AsString(), "");

  // Of 250 tests, 200 are kept. Long strings are clipped with the marker, while numbers such as
  // actual stay as they are.
  Json big_test = Json::Object({{"name", std::string(1500, 'n')}, {"expected", std::string(5000, 'e')}, {"actual", 1}});
  Json with_tests = FakeResult(1, "").With("tests", Json::Array(std::vector<Json>(250, big_test)));
  Json p = PreviewResult(10, with_tests);
  ASSERT_EQ(p.Get("tests").size(), 200u);
  EXPECT_TRUE(p.Get("tests").Items()[0].Get("expected").AsString().ends_with("[미리보기 일부]"));
  EXPECT_EQ(p.Get("tests").Items()[0].Get("actual").AsNumber(), 1);
}

// A history.json with 25 entries of 250,000-byte bodies is rewritten by the next persist as 20
// clipped previews, newest first.
TEST_F(PersistTest, HistoryFileHoldsPreviewsNewestFirst) {
  std::vector<Json> entries;
  for (int i = 25; i > 0; --i) entries.push_back(FakeResult(i, std::string(250'000, 'x')));
  ASSERT_TRUE(platform::WriteFileAtomic(root_ + "/history.json", base::WriteJson(Json::Array(entries))));
  auto app = Open();
  Call(*app, "new_workspace", R"({"discardChanges":true})");
  Json history = ReadState("history.json");
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.Items()[0].Get("id").AsString(), "res-25");
  EXPECT_TRUE(history.Items()[0].Get("body").AsString().ends_with("[미리보기 일부]"));
  EXPECT_EQ(history.Items()[0].Get("bodyBase64").AsString(), "");
}

}  // namespace
}  // namespace corvane::app
