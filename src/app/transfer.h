// Moving data in and out of the core: the imports of a workspace or of
// environments with their private values, the portable export, saving a
// response body and adding a proto file. Internal to the app module; the
// handlers are rows of TransferMethods().
#pragma once

#include <string>
#include <string_view>

#include "app/core.h"
#include "base/context.h"
#include "platform/os.h"

namespace corvane::app {

// Messages that callers and tests compare against.
inline constexpr std::string_view kNotRealFileMessage = "내보낼 실제 파일 경로를 선택하세요";
inline constexpr std::string_view kOverwriteMessage = "기존 파일을 바꾸려면 overwrite:true가 필요합니다";
inline constexpr std::string_view kOutsideServerRootMessage = "서버 작업 폴더 밖에 내보낼 수 없습니다";
inline constexpr std::string_view kPrivateFolderMessage = "개인 설정·기록 파일에는 내보낼 수 없습니다";
inline constexpr std::string_view kSecretIndexMessage = "개인 비밀값 색인 파일에는 내보낼 수 없습니다";
inline constexpr std::string_view kSharedFileMessage =
    "공유 작업 파일에는 내보낼 수 없습니다. 별도 파일이나 폴더를 선택하세요";

// Refuses an export target inside the private data folder, at or inside the
// secret index, or among the shared files of the workspace folder. `path` is
// canonical. Every export (files and documentation folders) goes through it.
base::Status ProtectExport(Core& core, const std::string& path);

// The disk operations of this core (a test may pass a fake).
platform::Os& FileSystemOf(const Core& core);

enum class Overwrite { kRefuse, kAllow };

// An export target that passed every check: its folder, opened without
// following any link, and the file's name in it. Writing goes through the
// handle, so the folder written is the folder checked.
struct ExportTarget {
  platform::Dir folder;
  std::string name;
  std::string path;  // canonical, for the answer
};

// The export path check: the target must be a regular file or absent (never
// a link), an existing file needs Overwrite::kAllow, it must lie inside the
// server root when the core has one, and never in the private data folder,
// the secret index or the shared files of the workspace folder.
base::Result<ExportTarget> CheckedExport(Core& core, std::string_view path, Overwrite overwrite);

// Keeps the private import material (`source` of an import's parameters,
// when present and not null) in "private-imports" of the private data folder
// as <new id>.json: at most 33,554,432 bytes of JSON (else `too_large`), the
// folder a real folder created owner-only, the file written atomically.
base::Status WritePrivateSource(const Core& core, const Json& params, std::string_view too_large);

base::Result<Json> ImportWorkspace(Core& core, const base::Context& context, const Json& params);
base::Result<Json> ImportEnvironments(Core& core, const base::Context& context, const Json& params);
base::Result<Json> ExportPortable(Core& core, const base::Context& context, const Json& params);
base::Result<Json> SaveResponse(Core& core, const base::Context& context, const Json& params);
base::Result<Json> ImportProto(Core& core, const base::Context& context, const Json& params);

}  // namespace corvane::app
