// Sends N sequential GETs through Execute, each with one check and one
// extraction, the way a collection run does. Used by run.sh beside curl.
//
//   corvane_bench_http <base-url> <count>   (requests <base-url>?i=0 .. i=count-1)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "httprunner/httprunner.h"

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <base-url> <count>\n", argv[0]);
    return 2;
  }
  std::string base = argv[1];
  int count = std::atoi(argv[2]);
  httprunner::ExecuteInput in;
  in.request.id = "bench";
  in.request.method = "GET";
  in.request.tests = {{"status", "", "", base::Json(200), {}, {}}};
  in.request.extract = {{"$.id", "id", {}}};
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    in.request.url = base + "?i=" + std::to_string(i);
    auto r = httprunner::Execute({}, in);
    if (!r || !r->error.empty() || r->tests.empty() || !r->tests[0].passed || !r->extracted.contains("id")) ++failed;
  }
  if (failed > 0) {
    std::fprintf(stderr, "%d of %d requests failed\n", failed, count);
    return 1;
  }
  return 0;
}
