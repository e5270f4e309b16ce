// The user-facing texts of loading and saving workspace folders, worded as
// users see them. Texts with "{}" are fmt patterns.
#pragma once

#include <string_view>

namespace corvane::workspace {

// Reading a folder.
inline constexpr std::string_view kLinkedFileMessage = "연결된 파일은 공유 작업공간에 사용할 수 없습니다";
inline constexpr std::string_view kBoundedReadMessage = "작업공간 파일은 각각 최대 2MiB, 합계 최대 32MiB여야 합니다";
inline constexpr std::string_view kTooManyEntriesMessage = "작업공간 항목이 너무 많습니다";
inline constexpr std::string_view kFileTooLargeMessage = "작업공간 파일은 각각 최대 2MiB여야 합니다";
inline constexpr std::string_view kTotalTooLargeMessage = "작업공간 파일 합계는 최대 32MiB입니다";
inline constexpr std::string_view kNoWorkspaceFileMessage = "선택한 폴더에 api-workspace.yaml이 없습니다";
inline constexpr std::string_view kIdMismatchMessage = "파일 이름과 항목 ID가 다릅니다";
inline constexpr std::string_view kContentTooLargeMessage = "작업공간 파일은 각각 최대 2MiB입니다";

// Saving.
inline constexpr std::string_view kOpenExistingFirstMessage = "기존 작업공간을 먼저 열어주세요";
inline constexpr std::string_view kChooseNewFolderMessage = "요청 파일이 없는 새 폴더를 선택하세요";
inline constexpr std::string_view kChangedSinceLoadMessage =
    "다른 프로그램이나 동기화가 파일을 변경했습니다. 다시 열거나 다른 폴더에 저장하세요";
inline constexpr std::string_view kSaveFileTooLargeMessage = "저장할 작업공간 파일은 각각 최대 2MiB입니다";
inline constexpr std::string_view kSaveTotalTooLargeMessage = "저장할 작업공간 파일 합계는 최대 32MiB입니다";
inline constexpr std::string_view kWriteSyncPattern = "백업/저장 파일을 디스크에 기록하지 못했습니다 ({}): {}";
inline constexpr std::string_view kChangedWhilePreparingMessage =
    "저장 준비 중 작업공간 파일이 변경됐습니다. 다시 열거나 다른 폴더에 저장하세요";
inline constexpr std::string_view kTargetChangedMessage = "다른 프로그램이 대상 파일을 변경했습니다";
inline constexpr std::string_view kChangedWhileApplyingMessage = "저장 적용 중 작업공간 파일이 변경됐습니다";
inline constexpr std::string_view kRollbackFailedPattern =
    "저장과 원상 복구가 완료되지 않았습니다. 복구 백업을 보관했습니다: {}: {}";
// A staged file that does not read back as the value it was written from.
inline constexpr std::string_view kReadBackFailedPattern = "저장할 파일을 다시 읽지 못했습니다 ({}): {}";
inline constexpr std::string_view kReadBackDiffersPattern = "저장할 파일을 다시 읽은 값이 원래 값과 다릅니다: {}";
inline constexpr std::string_view kSaveCancelledMessage = "저장이 취소됐습니다";

// Transaction folders a load left alone; "{}" is the list of their names.
inline constexpr std::string_view kForeignTransactionPattern =
    "이 컴퓨터의 Corvane이 시작하지 않은 저장 작업 폴더가 있어 손대지 않았습니다: {}. 내용을 확인한 뒤 직접 지우세요";
inline constexpr std::string_view kUnsettledTransactionPattern =
    "중단된 저장을 자동으로 되돌릴 수 없어 그대로 두었습니다: {}. backup 폴더를 확인한 뒤 직접 정리하세요";

// Roll-back failures, collected one per line; "{}" first is the file's name.
inline constexpr std::string_view kRollbackPathPattern = "{}: {}";
inline constexpr std::string_view kRollbackOutsideChangePattern = "{} 복구 전 외부 변경 감지: {}";
inline constexpr std::string_view kRollbackBackupReadPattern = "{} 백업 읽기: {}";
inline constexpr std::string_view kRollbackBackupChangedPattern = "{} 복구 백업의 내용이 변경됐습니다";
inline constexpr std::string_view kRollbackRestorePattern = "{} 복구: {}";
inline constexpr std::string_view kRollbackDeletePattern = "{} 삭제 복구: {}";

}  // namespace corvane::workspace
