// Helpers for the workspace tests: scratch folders, files and documents.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/model.h"
#include "platform/os_fake.h"
#include "testing/temp_dir.h"
#include "workspace/folder.h"
#include <functional>

namespace corvane::workspace::test_support {

using base::Json;

// A scratch folder under /tmp, canonical, removed after the test.
class ScratchTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return scratch_dir_.Path(relative); }

  testing::TempDir scratch_dir_{"corvane-ws"};
  const std::string scratch_ = scratch_dir_.path();
};

using testing::ReadFile;
using testing::WriteFile;

inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in `folder` that start with the transaction prefix.
inline std::vector<std::string> TransactionFolders(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    auto name = e.path().filename().string();
    if (name.starts_with(kTransactionPrefix)) out.push_back(e.path().string());
  }
  return out;
}

// A request with a fixed id and a few pairs.
inline Json Request(const std::string& id, const std::string& name) {
  return model::Request()
      .With("id", Json(id))
      .With("name", Json(name))
      .With("headers", Json::Array({Json::Object({{"key", "Accept"}, {"value", "application/json"}})}));
}

// A document with fixed ids: requests r1..rN, one folder and one environment.
inline Json Document(int requests = 3) {
  std::vector<Json> list;
  for (int i = 1; i <= requests; ++i) list.push_back(Request("r" + std::to_string(i), "요청 " + std::to_string(i)));
  return model::New("테스트 작업공간")
      .With("id", Json("ws1"))
      .With("requests", Json::Array(std::move(list)))
      .With("folders", Json::Array({Json::Object({{"id", "f1"}, {"name", "폴더"}, {"parentId", Json()}})}))
      .With("environments", Json::Array({Json::Object({{"id", "e1"}, {"name", "개발"}, {"values", Json::Array()}})}));
}

// The document with request `id` changed by `patch` (members replaced).
inline Json WithRequest(const Json& document, const std::string& id, const Json& patch) {
  std::vector<Json> list;
  for (const auto& r : document.Get("requests").Items()) {
    Json item = r;
    if (r.Get("id").AsString() == id) {
      for (const auto& [k, v] : patch.Members()) item = item.With(k, v);
    }
    list.push_back(item);
  }
  return document.With("requests", Json::Array(std::move(list)));
}

// The real operating system, recording each operation that changes the disk
// and running a hook before it (platform/os_fake.h).
using ScriptedFileSystem = platform::ScriptedOs;

}  // namespace corvane::workspace::test_support
