// Whether a run-history entry still holds the response as it was received,
// so that save_response can write it. Entries read back from history.json
// are previews: their body is clipped at 200,000 bytes and a binary body is
// only its text decoding. Such entries carry the mark below from the moment
// they are restored, and save_response refuses them rather than write a
// preview as if it were the response.
#pragma once

#include <string_view>

#include "base/json.h"

namespace corvane::app {

// The key of the mark: true on an entry whose body is not the received bytes.
inline constexpr std::string_view kClippedKey = "clipped";

inline constexpr std::string_view kClippedResponseMessage =
    "기록에서 복원된 응답은 미리보기만 남아 있어 파일로 저장할 수 없습니다. 요청을 다시 실행한 뒤 저장하세요";

// An entry read from history.json, marked when its body cannot be the
// received bytes: a clipped body, a body with replacement characters (bytes
// that were not UTF-8), or a body decoded from another character set.
base::Json MarkRestoredEntry(const base::Json& entry);

// True when save_response must refuse the entry: it carries the mark, or it
// holds no bytes (no bodyBase64) and its body ends in the clip marker.
bool IsClippedEntry(const base::Json& entry);

}  // namespace corvane::app
