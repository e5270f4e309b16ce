// The command line: `run` a workspace headlessly, and the conventions every
// command shares (one JSON value per line on standard output, errors as
// {"error": ...} on standard error, exit codes 0, 1 and 2).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace corvane::command {

struct Outcome {
  bool handled = false;  // false: the caller starts the desktop window
  int exit_code = 0;
};

// Runs the command named by the first argument with the process's streams;
// an interrupt or termination signal cancels the command's context.
Outcome Run(const std::vector<std::string>& arguments);

// The same with explicit streams and context.
Outcome RunWith(const base::Context& context, const std::vector<std::string>& arguments, std::FILE* out,
                std::FILE* err);

// The private data folder of the desktop application: CORVANE_USER_DATA when
// set, else "Corvane" in the user's configuration folder; empty when unknown.
std::string PrivateRoot();

// The id of the item of document[list_key] whose id equals value, else of the
// one item whose name equals it.
base::Result<std::string> SelectId(const base::Json& document, std::string_view list_key, std::string_view value);

// 0 when the job is done without error and every result passed (those the
// view still holds and, through `failed`, those it dropped); else 1.
int ExecutionExit(const base::Json& job_view);

// One JSON value on one line on `out`.
void Output(std::FILE* out, const base::Json& value);
// {"error": message} on `err`; returns exit code 1.
int Failure(std::FILE* err, std::string_view message);

}  // namespace corvane::command
