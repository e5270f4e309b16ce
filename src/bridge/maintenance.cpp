/*
 * Clears the way for an installer by getting the running application to exit. It probes the bridge
 * for status, checks the pid the application reports, and asks it to prepare for maintenance. It
 * then waits for that process to end. An empty outcome lets the installer proceed,
 * kMaintenanceDeclined means the application refused, and kMaintenanceFailed carries the reason.
 */
#include "bridge/maintenance.h"

#include <chrono>

#include "base/json.h"
#include "bridge/client.h"
#include "bridge/instance.h"
#include "bridge/process_watch.h"

namespace corvane::bridge {

namespace {

using namespace std::chrono_literals;

MaintenanceOutcome Failed(std::string_view message) { return {kMaintenanceFailed, std::string(message)}; }

}  // namespace

MaintenanceOutcome RunMaintenance(const base::Context& context, std::string_view data_folder) {
  // A short 3 s probe; any failure, not only an unavailable one, leads to the lock check below.
  auto status = Request(base::Context::WithTimeout(context, 3s), data_folder, "__kiv_status");
  if (!status) {
    // Only the window's process holds the lock, so neither this command nor
    // any other command process is taken for the application.
    if (LockHolderPid(data_folder) > 0) {
      // Something holds the lock but the bridge did not answer, so the process can be neither
      // asked nor watched from here.
      return Failed("Corvane가 실행 중이지만 연결에 응답하지 않습니다. 작업을 저장하고 앱을 직접 종료하세요");
    }
    return {};
  }
  const base::Json& pid_value = status->Get("pid");
  // The product must match and the pid must be at least 1 before the cast below is used.
  if (status->Get("product") != base::Json("corvane") || !pid_value.IsNumber() || pid_value.AsNumber() < 1) {
    return Failed("앱 프로세스 정보를 확인하지 못했습니다");
  }
  const long pid = static_cast<long>(pid_value.AsNumber());
  // A process already gone needs nothing more; one this check cannot watch stops the installer
  // before anything is asked of it.
  switch (ExamineProcess(pid)) {
    case ProcessState::kGone:
      return {};
    case ProcessState::kForeign:
      return Failed("앱 프로세스 종료를 확인할 준비를 하지 못했습니다");
    case ProcessState::kOurs:
      break;
  }
  // No extra timeout is added here; Request bounds this method to 900 seconds within the context.
  auto answer = Request(context, data_folder, "__kiv_prepare_maintenance", base::Json::Object());
  if (!answer) return Failed("앱 종료 준비 요청이 완료되지 않았습니다");
  if (answer->Get("accepted") != base::Json(true)) return {kMaintenanceDeclined, {}};
  // Acceptance alone is not enough: the installer proceeds only once the reported pid has really
  // ended within 30 s.
  auto ended = WaitForExit(context, pid, 30s);
  if (!ended || *ended != WaitOutcome::kEnded) {
    return Failed("앱의 실제 프로세스가 종료되지 않았습니다. 설치/제거를 중단합니다");
  }
  return {};
}

}  // namespace corvane::bridge
