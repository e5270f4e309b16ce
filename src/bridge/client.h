// The local app bridge, client side: one method call to the running desktop
// application of a private data folder, starting the application when needed,
// and the maintenance marker that makes clients hold off while an installer
// works. Used by the `rpc`, `mcp` and `maintenance` commands.
#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::bridge {

// The code of errors that mean "no application is listening": no connection
// file, a record whose process has ended, or a refused connection.
inline constexpr std::string_view kUnavailableCode = "BRIDGE_UNAVAILABLE";

inline constexpr std::string_view kRecordShapeMessage = "앱 연결 정보 형식/크기를 확인하세요";
inline constexpr std::string_view kRecordMessage = "앱 연결 정보를 확인하세요";
inline constexpr std::string_view kNotRunningMessage = "실행 중인 Corvane 앱이 없습니다";
inline constexpr std::string_view kResponseTooLargeMessage = "앱 응답이 너무 큽니다";
inline constexpr std::string_view kNoExecutableMessage =
    "Corvane 설치 위치를 찾지 못했습니다. 앱을 한 번 열거나 CORVANE_EXECUTABLE을 설정하세요";
inline constexpr std::string_view kStartWaitMessage = "Corvane 시작을 기다리는 중입니다. 앱 화면을 확인하세요";
inline constexpr std::string_view kExitedMessage = "Corvane 앱이 시작하지 못하고 종료되었습니다";
inline constexpr std::string_view kMaintenanceUnreadable = "유지관리 상태를 읽을 수 없습니다";
inline constexpr std::string_view kMaintenanceActive = "Corvane 설치·업데이트·제거 중입니다. 완료 후 다시 요청하세요";

// One call: reads and checks native-bridge.json in `root` (which, like the
// file, must belong to this user and be writable by nobody else), checks that
// the recorded process is alive and this user's, and posts {"method",
// "params"} to it directly (never through a proxy). Bounded by `context` and
// by 90 seconds (900 for `__kiv_prepare_maintenance`). The application's own
// errors come back with their text.
base::Result<base::Json> Request(const base::Context& context, std::string_view root, std::string_view method,
                                 const base::Json& params = base::Json());

// True when `error` means that no application is listening.
bool Unavailable(const base::Error& error);

// Fails while `root`/maintenance.json holds an `expires` time still to come,
// or when the marker cannot be read.
base::Status CheckMaintenance(std::string_view root);

struct EnsureTimes {
  std::chrono::milliseconds start_wait{35000};  // from the start to giving up
  std::chrono::milliseconds poll_interval{200};
  std::chrono::milliseconds probe{3000};  // one `__kiv_status` probe
};

// The application's status object: from the running application, or after
// starting `executable` (with CORVANE_USER_DATA set to `root`, in a session
// of its own) and waiting for its bridge to answer. Honours the maintenance
// marker before starting and while waiting; ends the wait early when the
// started process exits without answering.
base::Result<base::Json> Ensure(const base::Context& context, std::string_view root, std::string_view executable,
                                const EnsureTimes& times = {});

}  // namespace corvane::bridge
