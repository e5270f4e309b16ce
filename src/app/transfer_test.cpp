// Imports and exports through the core: private values end in the credential
// store and nowhere on disk, a failing import leaves stored values alone, the
// portable export reads back as the same document, and every written path
// passes the export checks. The credential store here is the in-memory one;
// tests/keyring runs the same flow against a real Secret Service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "app/test_support.h"
#include "app/transfer.h"
#include "base/json_reader.h"
#include "model/model.h"
#include "testing/temp_dir.h"
#include "vault/vault.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Distinct marker values so FilesHolding can search every file on disk for them without false
// matches.
constexpr std::string_view kGlobalSecret = "glob-secret-6f1c2a";
constexpr std::string_view kEnvSecret = "env-secret-93bd07";

// Files under `folder` (recursively) whose bytes contain `text`.
std::vector<std::string> FilesHolding(const std::string& folder, std::string_view text) {
  // Only regular files are read, and their paths are collected. An empty result means no file
  // holds the text.
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    if (testing::ReadFile(item.path()).find(text) != std::string::npos) found.push_back(item.path());
  }
  return found;
}

// A workspace document with one environment holding a declared private
// value (no value in the document, as validation requires).
Json Workspace(std::string id, std::string environment_id) {
  // The pair is declared secret with an empty value; its real value reaches the core only through
  // the import's secrets list.
  Json secret_pair = Json::Object({{"key", "password"}, {"value", ""}, {"enabled", true}, {"secret", true}});
  Json environment = Json::Object(
      {{"id", std::move(environment_id)}, {"name", "운영"}, {"values", Json::Array({std::move(secret_pair)})}});
  return model::New("가져온 작업공간").With("id", std::move(id)).With("environments", Json::Array({environment}));
}

// An empty scope is workspace-wide, as the secretNames entry for "token" shows.
Json Secret(std::string scope, std::string key, std::string value) {
  return Json::Object({{"scope", std::move(scope)}, {"key", std::move(key)}, {"value", std::move(value)}});
}

// The in-memory store is shared with the core through the options. This lets tests read stored
// values directly and count the store's calls.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace folder is created up front so save_workspace has somewhere to write.
    fs::create_directories(workspace_dir_);
    Options options = TestOptions(root_);
    options.credential_store = store_;
    app_ = OpenCore(options);
    ASSERT_TRUE(app_);
  }

  // The stored value of a private name, or the store's error message.
  std::string Stored(std::string_view workspace, std::string_view scope, std::string_view key) {
    // Absent values come back as the store's error message, so tests compare against
    // kCredentialNotFoundMessage.
    auto value = store_->Read(base::Context::Background(), vault::kRequestSecretsService,
                              vault::EntryId(workspace, scope, key));
    return value ? *value : value.error().message;
  }

  Json ImportParams(Json workspace, std::vector<Json> secrets, Json source = Json()) {
    // discardChanges lets RequireClean pass. A null source makes WritePrivateSource write nothing.
    return Json::Object({{"workspace", std::move(workspace)},
                         {"secrets", Json::Array(std::move(secrets))},
                         {"source", std::move(source)},
                         {"discardChanges", true}});
  }

  // Saves the open document into the workspace folder.
  void SaveToFolder() { MustCallCore(*app_, "save_workspace", Json::Object({{"directory", workspace_dir_}})); }

  testing::TempDir top_{"corvane-transfer"};
  std::string root_ = top_.Path("data");
  std::string workspace_dir_ = top_.Path("workspace");
  // The same store object lives in the fixture and in the core's options.
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<App> app_;
};

TEST_F(TransferTest, ImportedWorkspaceKeepsItsPrivateValuesInTheStoreOnly) {
  Json source = Json::Object({{"info", "원본 컬렉션"}, {"item", Json::Array({"GET /health"})}});
  // Imports two values, one workspace-wide and one scoped to env-1, along with source material
  // that must be kept privately.
  Json snapshot = MustCallCore(*app_, "import_workspace",
                               ImportParams(Workspace("ws-1", "env-1"),
                                            {Secret("", "token", std::string(kGlobalSecret)),
                                             Secret("env-1", "password", std::string(kEnvSecret))},
                                            source));
  EXPECT_EQ(snapshot.Get("workspace").Get("id").AsString(), "ws-1");
  // The import installs a new document: it is dirty, it has no directory yet, and the undo history
  // is cleared.
  EXPECT_TRUE(snapshot.Get("dirty").AsBool());
  EXPECT_EQ(snapshot.Get("directory").AsString(), "");
  EXPECT_FALSE(snapshot.Get("canUndo").AsBool());
  EXPECT_EQ(base::WriteJson(snapshot.Get("secretNames")),
            R"([{"key":"token","scope":"","workspace":"ws-1"},{"key":"password","scope":"env-1","workspace":"ws-1"}])");
  EXPECT_EQ(Stored("ws-1", "", "token"), kGlobalSecret);
  EXPECT_EQ(Stored("ws-1", "env-1", "password"), kEnvSecret);

  // The imported material is kept privately, exactly, owner-only.
  std::vector<fs::path> sources;
  // Exactly one source file is expected, named by a generated id with ".json".
  for (const auto& item : fs::directory_iterator(root_ + "/private-imports")) sources.push_back(item.path());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].extension(), ".json");
  EXPECT_EQ(testing::ReadFile(sources[0]), base::WriteJson(source));
  struct stat info {};
  ASSERT_EQ(::stat(sources[0].c_str(), &info), 0);
  // The file is owner-only (0600), and the folder matches the 0700 that WritePrivateSource creates
  // it with.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ + "/private-imports").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // No value reaches a file: not the saved folder, the state files, the
  // secret index, the export.
  SaveToFolder();
  // The export is written inside top_, so the scan below covers it too.
  MustCallCore(*app_, "export_portable", Json::Object({{"path", top_.Path("portable.json")}}));
  // The core is closed before the scan so its state files are written out.
  app_->Close();
  // The scan covers the whole temporary tree: data root, workspace folder and export. Neither
  // value may appear in any file.
  for (std::string_view value : {kGlobalSecret, kEnvSecret}) {
    EXPECT_EQ(FilesHolding(top_.path(), value), std::vector<std::string>{}) << value;
  }
}

// The first import stores "old-value". Every case below then tries to replace it and add "token",
// and must fail with both unchanged.
TEST_F(TransferTest, FailedImportLeavesStoredValuesAsTheyWere) {
  MustCallCore(*app_, "import_workspace",
               ImportParams(Workspace("ws-1", "env-1"), {Secret("env-1", "password", "old-value")}));
  // The revision is recorded to prove that no failing case installs its document.
  long long revision = MustCallCore(*app_, "get_state", Json()).Get("revision").AsNumber();

  struct Case {
    std::string name;
    Json params;
    std::string message;
    // Arrange defaults to doing nothing; only the link case prepares the disk.
    std::function<void()> arrange = [] {};
  };
  std::vector<Json> new_secrets = {Secret("env-1", "password", "new-value"), Secret("", "token", "t")};
  // Each case lists the new password first, so a partial store would show as "new-value". The
  // source is 33,554,431 characters, and its JSON text adds two quotes to make 33,554,433, one
  // byte past the limit. A 2561-byte value passes the vault but exceeds the store's 2560. A bare
  // string is not an object, so it reads with an empty key.
  Case cases[] = {
      {"source over 32 MiB", ImportParams(Workspace("ws-1", "env-1"), new_secrets, Json(std::string(33'554'431, 'x'))),
       "원본이 너무 큽니다"},
      {"a later value over the vault's limit",
       ImportParams(Workspace("ws-1", "env-1"), {new_secrets[0], Secret("", "token", std::string(4001, 'v'))}),
       std::string(vault::kLimitsMessage)},
      {"a later value the credential store refuses",
       ImportParams(Workspace("ws-1", "env-1"), {new_secrets[0], Secret("", "token", std::string(2561, 'v'))}),
       "운영체제 비밀값 저장소에 저장하지 못했습니다: 운영체제 비밀값 저장소는 2560바이트가 넘는 값을 저장할 수 "
       "없습니다"},
      {"an entry without a name", ImportParams(Workspace("ws-1", "env-1"), {new_secrets[0], Json("token")}),
       std::string(vault::kLimitsMessage)},
      {"an invalid document", ImportParams(Workspace("ws-1", "env-1").With("schema", 2), new_secrets),
       model::Validate(Workspace("ws-1", "env-1").With("schema", 2)).error().message},
      {"the source folder is a link", ImportParams(Workspace("ws-1", "env-1"), new_secrets, Json("원본")),
       "개인 원본 폴더는 실제 폴더여야 합니다",
       [this] {
         // private-imports becomes a link to a real folder, so the examined entry is not a folder
         // and the import stops before writing.
         fs::create_directories(top_.Path("elsewhere"));
         fs::create_directory_symlink(top_.Path("elsewhere"), root_ + "/private-imports");
       }},
  };
  for (auto& c : cases) {
    // This is the last case, so the link it creates affects no other case.
    c.arrange();
    auto r = CallCore(*app_, "import_workspace", c.params);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // The old value is untouched and "token" was never stored, so the store refused nothing
    // partway.
    EXPECT_EQ(Stored("ws-1", "env-1", "password"), "old-value") << c.name;
    EXPECT_EQ(Stored("ws-1", "", "token"), platform::kCredentialNotFoundMessage) << c.name;
    EXPECT_EQ(MustCallCore(*app_, "get_state", Json()).Get("revision").AsNumber(), revision) << c.name;
  }
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(top_.Path("elsewhere")));
}

// The freshly opened core counts as having unsaved changes. Only a boolean true discards them: the
// string "true" is refused too.
TEST_F(TransferTest, ImportWorkspaceRefusesToDropUnsavedChanges) {
  Json params = ImportParams(Workspace("ws-1", "env-1"), {}).Without("discardChanges");
  EXPECT_EQ(ErrorOfCore(*app_, "import_workspace", params),
            "저장하지 않은 변경이 있습니다. 먼저 저장하거나 discardChanges:true를 명시하세요");
  EXPECT_EQ(ErrorOfCore(*app_, "import_workspace", params.With("discardChanges", "true")),
            "저장하지 않은 변경이 있습니다. 먼저 저장하거나 discardChanges:true를 명시하세요");
}

// The three given ids collide differently. One matches a request id in the document, "gone-env"
// has a stored value but no environment, and "fresh" is free. Only the first two get new ids.
TEST_F(TransferTest, ImportedEnvironmentsGetFreeIdsAndTheirValuesFollow) {
  Json state = MustCallCore(*app_, "get_state", Json());
  std::string workspace_id = state.Get("workspace").Get("id").AsString();
  std::string request_id = state.Get("workspace").Get("requests").Items()[0].Get("id").AsString();
  // An environment id whose private values are still stored counts as used.
  MustCallCore(*app_, "set_secret", Json::Object({{"scope", "gone-env"}, {"key", "k"}, {"value", "v"}}));

  Json environments = Json::Array({
      Json::Object({{"id", request_id}, {"name", "요청과 같은 ID"}, {"values", Json::Array()}}),
      Json::Object({{"id", "gone-env"}, {"name", "값이 남은 ID"}, {"values", Json::Array()}}),
      Json::Object({{"id", "fresh"}, {"name", "새 ID"}, {"values", Json::Array()}, {"color", "red"}}),
  });
  // Secrets name the given ids and are stored under the ids the map assigns.
  Json result = MustCallCore(
      *app_, "import_environments",
      Json::Object({{"environments", environments},
                    {"secrets", Json::Array({Secret(request_id, "token", "t1"), Secret("fresh", "token", "t2")})}}));
  const Json& id_map = result.Get("environmentIdMap");
  std::string renamed = id_map.Get(request_id).AsString();
  // The replacement id comes from model::ID, and it must be a valid identifier.
  EXPECT_NE(renamed, request_id);
  EXPECT_TRUE(model::IsIdentifier(renamed));
  EXPECT_NE(id_map.Get("gone-env").AsString(), "gone-env");
  EXPECT_EQ(id_map.Get("fresh").AsString(), "fresh");
  // importedEnvironmentIds follow the input order, not the map's sorted order.
  EXPECT_EQ(result.Get("importedEnvironmentIds"),
            Json::Array({Json(renamed), id_map.Get("gone-env"), Json("fresh")}));
  const Json& imported = result.Get("workspace").Get("environments");
  ASSERT_EQ(imported.size(), 3u);
  // Fields beyond id, name and values are kept on the imported environment.
  EXPECT_EQ(imported.Items()[2].Get("color").AsString(), "red");
  EXPECT_EQ(Stored(workspace_id, renamed, "token"), "t1");
  EXPECT_EQ(Stored(workspace_id, "fresh", "token"), "t2");
  // The previous document goes onto the undo list, and undo brings back the workspace with no
  // environments.
  EXPECT_TRUE(result.Get("canUndo").AsBool());
  EXPECT_EQ(MustCallCore(*app_, "dispatch", Json::Object({{"command", Json::Object({{"type", "undo"}})}}))
                .Get("workspace")
                .Get("environments")
                .size(),
            0u);
}

// Every case must fail before anything is stored: the store has zero calls, the revision stays 0,
// and no private-imports folder exists.
TEST_F(TransferTest, ImportEnvironmentsChecksEverythingBeforeStoring) {
  Json env = Json::Object({{"id", "e1"}, {"name", "환경"}, {"values", Json::Array()}});
  // 2001 is one past the 2000-environment limit.
  std::vector<Json> many(2001, env);
  struct Case {
    Json params;
    std::string message;
  };
  // The cases are: an empty list, too many environments, the id "a b", a duplicated given id,
  // secrets as an object, a scope naming no imported environment, a repeated scope and key, a
  // 201-byte key over the vault limit, and an oversized source. The source case carries this
  // method's own message.
  const Case cases[] = {
      {Json::Object({{"environments", Json::Array()}}), "가져올 환경 목록을 확인하세요"},
      {Json::Object({{"environments", Json::Array(many)}}), "가져올 환경 목록을 확인하세요"},
      {Json::Object({{"environments", Json::Array({env.With("id", "a b")})}}), "가져올 환경 ID를 확인하세요"},
      {Json::Object({{"environments", Json::Array({env, env})}}), "가져올 환경의 ID가 중복됩니다"},
      {Json::Object({{"environments", Json::Array({env})}, {"secrets", Json::Object()}}),
       "가져올 개인 비밀값 목록을 확인하세요"},
      {Json::Object({{"environments", Json::Array({env})},
                     {"secrets", Json::Array({Secret("e1", "ok", "1"), Secret("other", "k", "v")})}}),
       "가져올 개인 비밀값의 환경·이름·값을 확인하세요"},
      {Json::Object({{"environments", Json::Array({env})},
                     {"secrets", Json::Array({Secret("e1", "k", "1"), Secret("e1", "k", "2")})}}),
       "가져올 개인 비밀값의 환경·이름·값을 확인하세요"},
      {Json::Object({{"environments", Json::Array({env})},
                     {"secrets", Json::Array({Secret("e1", "ok", "1"), Secret("e1", std::string(201, 'k'), "v")})}}),
       "가져올 개인 비밀값의 환경·이름·값을 확인하세요"},
      {Json::Object({{"environments", Json::Array({env})},
                     {"secrets", Json::Array({Secret("e1", "ok", "1")})},
                     {"source", std::string(33'554'431, 'x')}}),
       "개인 원본은 최대 32MB입니다"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOfCore(*app_, "import_environments", c.params), c.message);
  }
  EXPECT_EQ(store_->calls(), 0u);
  Json state = MustCallCore(*app_, "get_state", Json());
  EXPECT_EQ(state.Get("workspace").Get("environments").size(), 0u);
  EXPECT_EQ(state.Get("revision").AsNumber(), 0);
  EXPECT_FALSE(fs::exists(root_ + "/private-imports"));
}

// The name contains <, & and >, which the export escapes.
TEST_F(TransferTest, PortableExportReadsBackAsTheSameDocument) {
  Json original = Workspace("ws-export", "env-x").With("name", "<내보내기 & 확인>");
  MustCallCore(*app_, "import_workspace", ImportParams(original, {}));
  std::string target = top_.Path("portable.json");
  EXPECT_EQ(MustCallCore(*app_, "export_portable", Json::Object({{"path", target}})).Get("path").AsString(), target);

  std::string text = testing::ReadFile(target);
  // Two-space indentation, with "environments" as the first member.
  EXPECT_TRUE(text.starts_with("{\n  \"environments\": [\n    {\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_NE(text.find("\\u003c내보내기 \\u0026 확인\\u003e"), std::string::npos);
  auto read = base::ReadJson(text);
  ASSERT_TRUE(read);
  // The exported text reads back as exactly the imported document.
  EXPECT_EQ(*read, original);

  // Re-importing the export into a fresh workspace yields the same document.
  MustCallCore(*app_, "new_workspace", Json::Object({{"discardChanges", true}}));
  Json back = MustCallCore(*app_, "import_workspace", ImportParams(*read, {}));
  EXPECT_EQ(back.Get("workspace"), original);

  // An existing file is replaced only when asked.
  EXPECT_EQ(ErrorOfCore(*app_, "export_portable", Json::Object({{"path", target}})), kOverwriteMessage);
  // The string "true" is not the flag, so the existing file is still protected.
  EXPECT_EQ(ErrorOfCore(*app_, "export_portable", Json::Object({{"path", target}, {"overwrite", "true"}})),
            kOverwriteMessage);
  // After a rename, an overwrite with a boolean true replaces the file with the new name.
  MustCallCore(*app_, "dispatch", RenameParams("바뀐 이름"));
  MustCallCore(*app_, "export_portable", Json::Object({{"path", target}, {"overwrite", true}}));
  EXPECT_EQ(base::ReadJson(testing::ReadFile(target))->Get("name").AsString(), "바뀐 이름");
  // No temporary file is left behind anywhere in the tree.
  for (const auto& item : fs::recursive_directory_iterator(top_.path())) {
    EXPECT_FALSE(item.path().string().ends_with(".tmp")) << item.path();
  }
}

// The folder is saved first so the workspace folder is known to ProtectExport.
TEST_F(TransferTest, ExportPathsStayAwayFromPrivateAndSharedFiles) {
  SaveToFolder();
  fs::create_directories(workspace_dir_ + "/docs");
  testing::WriteFile(top_.Path("real.json"), "{}");
  // link.json points at real.json. Exporting through it must be refused and leave real.json as it
  // was.
  fs::create_symlink(top_.Path("real.json"), top_.Path("link.json"));
  fs::create_directories(top_.Path("folder.json"));
  struct Case {
    std::string path;
    std::string message;  // empty: allowed
  };
  // docs and top-level files are free. requests, and the files the Git service manages, are
  // shared. The missing protos/deeper folder fails when opened, before the shared check. Folders,
  // the link, the trailing slash and paths under root_ are refused, and the blank path fails the
  // raw check.
  const Case cases[] = {
      {workspace_dir_ + "/docs/out.json", ""},
      {workspace_dir_ + "/out.json", ""},
      {workspace_dir_ + "/requests/out.json", std::string(kSharedFileMessage)},
      {workspace_dir_ + "/protos/deeper/out.proto", "open"},  // a missing folder: the open error
      {workspace_dir_ + "/api-workspace.yaml", std::string(kSharedFileMessage)},
      {workspace_dir_ + "/.gitignore", std::string(kSharedFileMessage)},
      {workspace_dir_ + "/README.md", std::string(kSharedFileMessage)},
      {workspace_dir_ + "/requests", std::string(kNotRealFileMessage)},
      {workspace_dir_, std::string(kNotRealFileMessage)},
      {root_ + "/out.json", std::string(kPrivateFolderMessage)},
      {root_ + "/secret-index.json", std::string(kPrivateFolderMessage)},
      {top_.Path("link.json"), std::string(kNotRealFileMessage)},
      {top_.Path("folder.json"), std::string(kNotRealFileMessage)},
      {top_.Path("out/"), std::string(kNotRealFileMessage)},
      {"   ", "파일 경로를 확인하세요"},
  };
  for (const auto& c : cases) {
    std::string error = ErrorOfCore(*app_, "export_portable", Json::Object({{"path", c.path}, {"overwrite", true}}));
    if (c.message == "open") {
      EXPECT_NE(error, "") << c.path;
    } else {
      EXPECT_EQ(error, c.message) << c.path;
    }
  }
  // The link case wrote nothing into its target.
  EXPECT_EQ(testing::ReadFile(top_.Path("real.json")), "{}");
  // A shared file inside the protos folder is refused as well, once it exists.
  fs::create_directories(workspace_dir_ + "/protos");
  EXPECT_EQ(ErrorOfCore(*app_, "export_portable", Json::Object({{"path", workspace_dir_ + "/protos/x.json"}})),
            kSharedFileMessage);
}

// The secret index is placed inside the server root to check that it stays refused there.
TEST(TransferPaths, SecretIndexElsewhereAndServerRoot) {
  testing::TempDir top("corvane-transfer-root");
  fs::create_directories(top.Path("srv/sub"));
  Options options = TestOptions(top.Path("data"));
  options.secret_index = top.Path("srv/index.json");
  options.server_root = top.Path("srv");
  auto app = OpenCore(options);
  ASSERT_TRUE(app);
  struct Case {
    std::string path;
    std::string message;
  };
  // A path under srv is allowed, but the index itself is refused. Paths outside srv are refused,
  // including "srv/../out.json" once cleaned.
  const Case cases[] = {
      {top.Path("srv/sub/out.json"), ""},
      {top.Path("srv/index.json"), std::string(kSecretIndexMessage)},
      {top.Path("out.json"), std::string(kOutsideServerRootMessage)},
      {top.Path("srv/../out.json"), std::string(kOutsideServerRootMessage)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOfCore(*app, "export_portable", Json::Object({{"path", c.path}})), c.message) << c.path;
  }
}

TEST_F(TransferTest, ImportProtoAddsOneNewFileToTheProtosFolder) {
  Json params = Json::Object({{"name", "greeter.proto"}, {"content", "syntax = \"proto3\";"}});
  // import_proto requires a saved workspace directory.
  EXPECT_EQ(ErrorOfCore(*app_, "import_proto", params), "작업공간을 먼저 폴더에 저장하세요");
  SaveToFolder();
  long long generation = MustCallCore(*app_, "get_state", Json()).Get("generation").AsNumber();
  EXPECT_EQ(MustCallCore(*app_, "import_proto", params).Get("path").AsString(), "greeter.proto");
  EXPECT_EQ(testing::ReadFile(workspace_dir_ + "/protos/greeter.proto"), "syntax = \"proto3\";");
  // A successful import bumps the generation by exactly one.
  EXPECT_EQ(MustCallCore(*app_, "get_state", Json()).Get("generation").AsNumber(), generation + 1);

  // Never over an existing file.
  std::string again = ErrorOfCore(*app_, "import_proto", params.With("content", "replaced"));
  // WriteNew refuses an existing file. The error carries the system's "File exists" text, and the
  // content stays as it was.
  EXPECT_NE(again.find("File exists"), std::string::npos) << again;
  EXPECT_EQ(testing::ReadFile(workspace_dir_ + "/protos/greeter.proto"), "syntax = \"proto3\";");

  // Refused names: separators, "..", wrong case, an extra suffix, a backslash, a drive colon, a
  // line break, an empty name and a trailing slash.
  for (std::string name : {"nested/a.proto", "../a.proto", "a.PROTO", "a.proto.txt", "a\\b.proto", "c:a.proto",
                           "a\nb.proto", "", "a.proto/"}) {
    EXPECT_EQ(ErrorOfCore(*app_, "import_proto", params.With("name", name)), "proto 파일 이름/크기를 확인하세요")
        << name;
  }
  // 1,048,577 bytes is one past the limit, and the 1,048,576 bytes just below it is accepted.
  EXPECT_EQ(ErrorOfCore(*app_, "import_proto",
                        params.With("name", "big.proto").With("content", std::string(1'048'577, 'x'))),
            "proto 파일 이름/크기를 확인하세요");
  EXPECT_EQ(MustCallCore(*app_, "import_proto", params.With("name", "max.proto").With("content", std::string(1'048'576, 'x')))
                .Get("path")
                .AsString(),
            "max.proto");
}

// protos is a link to a folder elsewhere, which is refused with the linked-folder message and
// leaves the target empty.
TEST_F(TransferTest, ImportProtoRefusesALinkedProtosFolder) {
  SaveToFolder();
  fs::create_directories(top_.Path("elsewhere"));
  fs::create_directory_symlink(top_.Path("elsewhere"), workspace_dir_ + "/protos");
  EXPECT_EQ(ErrorOfCore(*app_, "import_proto", Json::Object({{"name", "a.proto"}, {"content", ""}})),
            "연결된 proto 폴더는 사용할 수 없습니다");
  EXPECT_TRUE(fs::is_empty(top_.Path("elsewhere")));
}

}  // namespace
}  // namespace corvane::app
