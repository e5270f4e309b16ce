// The documentation folder: built under a temporary name beside the target,
// through folder handles that never follow a link, and renamed into place.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "apidocs/apidocs.h"
#include "apidocs/generator.h"
#include "apidocs/page.h"
#include "apidocs/viewer.h"
#include "base/crypto.h"
#include "httprunner/json_text.h"
#include "localpath/localpath.h"
#include "platform/os.h"

namespace corvane::apidocs {

namespace {

constexpr std::string_view kTempPrefix = ".api-docs-";
// What a static web server needs to read the folder; the umask still applies.
constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0644;

std::string_view ParentOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// The process's file mode creation mask, read without changing it (umask(2)
// would change it for every thread for a moment). 022 when unknown.
unsigned CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
  }
  return 022;
}

// lstat, with "missing" covering a parent that is a file as well: the
// parent check says which.
enum class Entry { kMissing, kFolder, kLink, kOther };
base::Result<Entry> Look(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Entry::kMissing;
    return base::Fail(localpath::SystemError("lstat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return Entry::kLink;
  return S_ISDIR(st.st_mode) ? Entry::kFolder : Entry::kOther;
}

// The files of the folder, in writing order.
base::Result<std::vector<std::pair<std::string_view, std::string>>> Contents(const Json& document) {
  std::vector<std::pair<std::string_view, std::string>> files;
  files.emplace_back("index.html", IndexPage(document));
  files.emplace_back("openapi.json", httprunner::WriteJsonIndented(document));
  for (std::string_view name : {"swagger-ui-bundle.js", "swagger-ui.css", "LICENSE", "NOTICE"}) {
    std::string_view data;
    for (const ViewerFile& file : ViewerFiles()) {
      if (file.name == name) data = file.data;
    }
    if (data.empty()) return base::Fail("문서 뷰어 파일을 찾지 못했습니다: " + std::string(name));
    files.emplace_back(name, std::string(data));
  }
  files.emplace_back("README.txt", std::string(ReadmeText()));
  return files;
}

// Writes the files into a new temporary folder in `parent` and renames it to
// `name`; the temporary folder is removed on every failure.
base::Status Build(const platform::Dir& parent, const std::string& name,
                   const std::vector<std::pair<std::string_view, std::string>>& files) {
  platform::Os& os = platform::RealOs();
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    TRY_ASSIGN(std::string random, base::SecureRandomBytes(8));
    temp = std::string(kTempPrefix) + base::HexLower(random);
    // Owner-only while it is incomplete; opened to readers just before the rename.
    auto made = os.MakeFolder(parent, temp, 0700);
    if (made) break;
    if (made.error().code != "EEXIST" || attempt == 4) return made;
  }
  auto written = [&]() -> base::Status {
    TRY_ASSIGN(platform::Dir folder, platform::OpenFolderAt(parent, temp));
    for (const auto& [file, bytes] : files) {
      TRY(os.WriteNew(folder, file, bytes, kFileMode, platform::ModeBits::kLessUmask));
    }
    if (fchmod(folder.fd(), kFolderMode & ~CurrentUmask()) != 0) {
      return base::Fail(platform::SystemError("chmod", folder.path(), errno));
    }
    TRY(os.SyncFolder(folder, ""));
    // An empty folder at the target is replaced in the same step; a folder
    // that gained entries meanwhile, or anything else there, makes it fail.
    if (auto renamed = os.Rename(parent, temp, parent, name); !renamed) {
      return base::Fail("문서 폴더를 만들지 못했습니다: " + renamed.error().message);
    }
    return base::Ok();
  }();
  if (!written) {
    platform::RemoveTree(parent, temp);
    return written;
  }
  (void)os.SyncFolder(parent, "");
  return base::Ok();
}

}  // namespace

base::Status CheckParents(std::string_view folder) {
  std::string path(folder);
  while (path != "/") {
    path = std::string(ParentOf(path));
    TRY_ASSIGN(Entry entry, Look(path));
    if (entry == Entry::kLink) return base::Fail("심볼릭 링크 아래에는 문서를 내보낼 수 없습니다");
    if (entry == Entry::kOther) return base::Fail("문서 상위 경로가 폴더가 아닙니다");
  }
  return base::Ok();
}

Json Report::ToJson() const {
  std::vector<Json> names;
  for (std::string_view name : kDocsFiles) names.emplace_back(name);
  return Json::Object({{"directory", directory},
                       {"files", Json::Array(std::move(names))},
                       {"issues", Json::Array(issues)},
                       {"operations", operations}});
}

base::Result<Report> Export(const Json& workspace, std::string_view target) {
  if (localpath::IsBlank(target)) return base::Fail("문서를 저장할 새 폴더를 선택하세요");
  const std::string cleaned = localpath::Clean(target);
  if (cleaned == "/") return base::Fail("드라이브 루트에 문서를 내보낼 수 없습니다");
  TRY_ASSIGN(Entry entry, Look(cleaned));
  if (entry == Entry::kLink || entry == Entry::kOther) return base::Fail("새 문서 폴더를 선택하세요");
  // The path as given is what must hold no link: resolving it first would
  // hide the very links this check is for.
  TRY(CheckParents(cleaned));
  if (entry == Entry::kFolder) {
    TRY_ASSIGN(platform::Dir existing, platform::OpenFolder(cleaned));
    TRY_ASSIGN(std::vector<std::string> names, platform::List(existing, "", 1));
    if (!names.empty()) return base::Fail("기존 파일이 있는 폴더에는 덮어쓰지 않습니다. 새 폴더를 선택하세요");
  }
  TRY_ASSIGN(std::string resolved, localpath::Resolve(cleaned));

  TRY_ASSIGN(OpenApiResult generated, OpenAPI(workspace, ""));
  TRY_ASSIGN(auto files, Contents(generated.document));

  // Missing parents are created without following any link.
  TRY_ASSIGN(platform::Dir parent, platform::OpenFolder(std::string(ParentOf(resolved)), platform::Create::kYes,
                                                        kFolderMode));
  std::string name = resolved.substr(resolved.rfind('/') + 1);
  TRY(Build(parent, name, files));
  return Report{.directory = resolved,
                .issues = std::move(generated.issues),
                .operations = CountOperations(generated.document)};
}

}  // namespace corvane::apidocs
