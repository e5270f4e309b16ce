// The credential store of a build made without any platform store: every call
// fails, so private values are refused rather than kept anywhere else.
#include "platform/credential_store.h"

namespace corvane::platform {
namespace {

constexpr std::string_view kNoStoreDetail = "이 빌드에는 운영체제 비밀값 저장소 지원이 없습니다";

class NoCredentialStore final : public CredentialStore {
 protected:
  base::Result<std::string> DoRead(const base::Context&, std::string_view, std::string_view) override {
    return base::Fail(CredentialStoreUnavailableError(kNoStoreDetail));
  }
  base::Status DoWrite(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    return base::Fail(CredentialStoreUnavailableError(kNoStoreDetail));
  }
  base::Status DoDelete(const base::Context&, std::string_view, std::string_view) override {
    return base::Fail(CredentialStoreUnavailableError(kNoStoreDetail));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> NewSystemCredentialStore() { return std::make_unique<NoCredentialStore>(); }

}  // namespace corvane::platform
