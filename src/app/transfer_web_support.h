// For the tests that drive the imports and exports through the web service:
// the built executable started as `corvane serve` on loopback, with a root
// and a private data folder of the test's own, and its /rpc called over HTTP.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/json_reader.h"
#include "process.h"

namespace corvane::app::web_testing {

using base::Json;

class ServedCore {
 public:
  // Starts the service; started() tells whether its start-up line came.
  ServedCore(const std::string& root, const std::string& data_dir) {
    process_ = std::make_unique<testing::Process>(
        CORVANE_TRANSFER_EXECUTABLE,
        std::vector<std::string>{"serve", "--root", root, "--port", "0", "--data-dir", data_dir},
        std::map<std::string, std::string>{
            {"CORVANE_SERVER_TOKEN", "\x01unset"}, {"http_proxy", "\x01unset"}, {"HTTP_PROXY", "\x01unset"}});
    std::string line = process_->ReadLine(std::chrono::seconds(60));
    auto started = base::ReadJson(line);
    if (!started) {
      ADD_FAILURE() << "no start-up line: " << line << process_->Finish().err;
      process_.reset();
      return;
    }
    url_ = started->Get("url").AsString() + "/rpc";
    std::ifstream in(started->Get("tokenFile").AsString());
    std::getline(in, token_);
  }
  ~ServedCore() { Stop(); }
  ServedCore(const ServedCore&) = delete;
  ServedCore& operator=(const ServedCore&) = delete;

  bool started() const { return process_ != nullptr; }

  // Interrupts the service and waits for it to close its core.
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGINT);
    auto end = process_->Finish();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    process_.reset();
  }

  // One /rpc call: the answer's `result`, or a failure naming the error.
  Json Result(const std::string& method, const Json& params) {
    Json answer = Call(method, params);
    EXPECT_TRUE(answer.Has("result")) << method << ": " << base::WriteJson(answer);
    return answer.Get("result");
  }
  // One /rpc call: the answer's `error`, empty when it succeeded.
  std::string Error(const std::string& method, const Json& params) {
    return Call(method, params).Get("error").AsString();
  }

  // The whole answer object of one /rpc call, which must be status 200.
  Json Call(const std::string& method, const Json& params) {
    std::string body = base::WriteJson(Json::Object({{"method", method}, {"params", params}}));
    std::string reply;
    long status = 0;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    std::string auth = "Authorization: Bearer " + token_;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
      static_cast<std::string*>(out)->append(data, size * n);
      return size * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    EXPECT_EQ(status, 200) << method << ": " << reply;
    auto answer = base::ReadJson(reply);
    return answer ? *answer : Json();
  }

 private:
  std::unique_ptr<testing::Process> process_;
  std::string url_;
  std::string token_;
};

}  // namespace corvane::app::web_testing
