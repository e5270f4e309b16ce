/*
 * Drives the in-memory store through its base class's Read, Write and Delete. Values must
 * round-trip byte for byte and be overwritten per (service, user). Over-long or malformed names
 * and values must be refused with the platform codes before they reach the store. Ended contexts
 * and an injected failure must each come back with their own code and message.
 */
#include "platform/credential_store_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

const base::Context kBackground;

TEST(MemoryCredentialStore, WriteReadOverwriteDelete) {
  MemoryCredentialStore store;
  // The length argument 6 keeps the embedded NUL and the bytes after it; building the string from
  // the literal alone would stop at the NUL.
  const std::string binary("a\0b\xED\x95\x9C", 6);  // NUL and Korean bytes are kept as is
  ASSERT_TRUE(store.Write(kBackground, "svc", "user", "first"));
  // Overwrites "first", so the read below must return `binary`.
  ASSERT_TRUE(store.Write(kBackground, "svc", "user", binary));
  // Same user under another service is a separate entry.
  ASSERT_TRUE(store.Write(kBackground, "other", "user", "separate"));
  EXPECT_EQ(store.Read(kBackground, "svc", "user").value(), binary);
  EXPECT_EQ(store.Read(kBackground, "other", "user").value(), "separate");

  ASSERT_TRUE(store.Delete(kBackground, "svc", "user"));
  auto missing = store.Read(kBackground, "svc", "user");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kCredentialNotFound);
  EXPECT_EQ(missing.error().message, kCredentialNotFoundMessage);
  // A second delete of the same key fails with not found rather than succeeding quietly.
  auto again = store.Delete(kBackground, "svc", "user");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, kCredentialNotFound);
}

TEST(MemoryCredentialStore, LimitsMatchThePlatformStore) {
  struct Case {
    const char* name;
    std::string service;
    std::string user;
    std::string value;
    std::string_view code;  // empty: accepted
  };
  // Each limit is tested at its edge: a value of 2560 bytes passes and 2561 fails, a service of
  // 511 bytes passes and 512 fails.
  const Case cases[] = {
      {"value at the limit", "svc", "u", std::string(2560, 'v'), ""},
      {"value one byte over", "svc", "u", std::string(2561, 'v'), kCredentialTooLong},
      {"service of 511 bytes", std::string(511, 's'), "u", "v", ""},
      {"service of 512 bytes", std::string(512, 's'), "u", "v", kCredentialTooLong},
      {"NUL in the user", "svc", std::string("a\0b", 3), "v", kCredentialStoreFailed},
      {"invalid UTF-8 in the service", "sv\xFF", "u", "v", kCredentialStoreFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, so calls() counts only this case's write.
    MemoryCredentialStore store;
    auto written = store.Write(kBackground, c.service, c.user, c.value);
    if (c.code.empty()) {
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_EQ(store.Read(kBackground, c.service, c.user).value(), c.value);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().code, c.code);
      // The refusal has to come before DoWrite, which would count the call.
      EXPECT_EQ(store.calls(), 0u) << "a refused call must not reach the store";
    }
  }
  // The over-long value is checked once more for its message, not only its code.
  MemoryCredentialStore store;
  EXPECT_EQ(store.Write(kBackground, "svc", "u", std::string(2561, 'v')).error().message,
            kCredentialValueTooLongMessage);
}

TEST(MemoryCredentialStore, EndedContextAndInjectedFailure) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.Write(kBackground, "svc", "u", "v"));

  base::Context cancelled = base::Context::WithCancel(kBackground);
  cancelled.Cancel();
  // The entry exists, yet the cancelled context alone makes the read fail.
  auto read = store.Read(cancelled, "svc", "u");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kCredentialCancelled);
  EXPECT_EQ(read.error().message, kCredentialCancelledMessage);

  // A zero timeout, once waited on, gives a context already past its deadline, so the write is
  // refused with the deadline message.
  base::Context expired = base::Context::WithTimeout(kBackground, std::chrono::milliseconds(0));
  expired.WaitFor(std::chrono::seconds(1));
  EXPECT_EQ(store.Write(expired, "svc", "u", "x").error().message, kCredentialDeadlineMessage);

  // The injected error's detail is appended to the standard message in parentheses, as the
  // expectation below shows.
  store.FailWith(CredentialStoreUnavailableError("no bus"));
  auto failed = store.Read(kBackground, "svc", "u");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, kCredentialStoreUnavailable);
  EXPECT_EQ(failed.error().message, std::string(kCredentialStoreUnavailableMessage) + " (no bus)");
  // Clearing the failure makes the value written at the start readable again, since the failed
  // read did not touch it.
  store.FailWith(std::nullopt);
  EXPECT_EQ(store.Read(kBackground, "svc", "u").value(), "v");
}

}  // namespace
}  // namespace corvane::platform
