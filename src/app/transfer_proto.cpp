// import_proto: adds one proto file to the workspace's "protos" folder.
#include "app/folder.h"
#include "app/methods.h"
#include "app/transfer.h"

namespace corvane::app {

namespace {

constexpr std::size_t kMaxProtoBytes = 1'048'576;
constexpr std::string_view kProtosFolder = "protos";
constexpr std::string_view kLinkedProtosMessage = "연결된 proto 폴더는 사용할 수 없습니다";

// A bare file name ending in ".proto" (exact case), with no separator, drive
// colon, NUL or line break.
bool IsProtoFileName(std::string_view name) {
  constexpr std::string_view kRefused("\\/:\0\r\n", 6);
  return name.ends_with(".proto") && name.find_first_of(kRefused) == std::string_view::npos;
}

}  // namespace

base::Result<Json> ImportProto(Core& core, const base::Context&, const Json& params) {
  std::string directory;
  {
    std::lock_guard lock(core.mu);
    directory = core.directory;
  }
  if (directory.empty()) return base::Fail("작업공간을 먼저 폴더에 저장하세요");
  TRY_ASSIGN(platform::Dir folder, OpenCheckedDir(core, directory));
  const std::string& name = TextParam(params, "name");
  const std::string& content = TextParam(params, "content");
  if (!IsProtoFileName(name) || content.size() > kMaxProtoBytes) {
    return base::Fail("proto 파일 이름/크기를 확인하세요");
  }
  platform::Os& os = FileSystemOf(core);
  auto info = platform::Examine(folder, kProtosFolder);
  if (info && info->kind != platform::FileInfo::Kind::kFolder) return base::Fail(std::string(kLinkedProtosMessage));
  if (!info && info.error().code != platform::kNotFoundCode) return base::Fail(info.error());
  // Proto files are shared workspace files: they keep the user's usual modes.
  if (!info) TRY(os.MakeFolder(folder, kProtosFolder, 0777));
  auto protos = platform::OpenFolderAt(folder, kProtosFolder);
  if (!protos && protos.error().code == platform::kLinkCode) return base::Fail(std::string(kLinkedProtosMessage));
  if (!protos) return base::Fail(protos.error());
  // Created new, never over an existing file; removed again when writing fails.
  auto written = os.WriteNew(*protos, name, content, 0666, platform::ModeBits::kLessUmask);
  if (!written && written.error().code != platform::kUnwrittenCode) return base::Fail(written.error());
  {
    std::lock_guard lock(core.mu);
    core.generation++;
  }
  if (!written) return base::Fail(written.error());
  return Json::Object({{"path", name}});
}

}  // namespace corvane::app
