// Benchmark baseline: the same engine, bare. Reads a script file, runs it in a
// fresh runtime and exits, with no libraries, no worker protocol and no
// confinement: what one script costs at the least.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "quickjs.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JSValue value = JS_Eval(ctx, source.c_str(), source.size(), "script.js", JS_EVAL_TYPE_GLOBAL);
  int code = JS_IsException(value) ? 1 : 0;
  JS_FreeValue(ctx, value);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  std::fputs(code == 0 ? "ok\n" : "error\n", stdout);
  return code;
}
