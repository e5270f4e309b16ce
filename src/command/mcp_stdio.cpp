/*
 * Runs the MCP session over two file descriptors. ServeStdio reads the input in chunks, cuts the
 * buffer at line feeds and hands each line to Session::Handle on the reader thread. Handle decodes
 * the line and then does one of three things: writes an error, answers at once through
 * HandleMessage, or starts a tools/call on its own thread. A running call is held twice under mu_:
 * running_ maps its id text to its cancellable context, and tasks_ keeps its thread until Reap or
 * Finish joins it. Every answer goes through Write, whose lock keeps each line whole.
 */
#include "command/mcp_stdio.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fd.h"

namespace corvane::command::mcp {

namespace {

using base::Json;

constexpr std::size_t kReadChunk = 64 * 1024;

// Everything the reader and the call tasks share.
class Session {
 public:
  Session(const base::Context& server, const StdioOptions& options) : server_(server), options_(options) {}

  // Writes one answer as a single line under write_mu_, looping over partial writes and retrying
  // EINTR. On any other failure, or a zero-byte write, the rest of the line is dropped.
  void Write(const Json& message) {
    std::string line = base::WriteJson(message);
    line.push_back('\n');
    std::lock_guard lock(write_mu_);
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(options_.output_fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the client has gone; nothing more can reach it
      done += static_cast<std::size_t>(n);
    }
  }

  void Handle(std::string_view line) {
    Decoded decoded = Decode(line);
    switch (decoded.problem) {
      case DecodeProblem::kNone:
        break;
      case DecodeProblem::kNotAnObject:
      case DecodeProblem::kTrailingData:
        // Unparseable input, or text after the object: no id can be trusted, so the parse error
        // carries a null id.
        Write(ErrorMessage(Json(), kParseError, kInvalidMessage));
        return;
      case DecodeProblem::kNotJsonRpc:
        // Well-formed JSON with a bad envelope: an invalid request, answered
        // with its id when it has a usable one.
        Write(ErrorMessage(decoded.message.id, kInvalidRequest, kInvalidMessage));
        return;
      case DecodeProblem::kInvalidId:
        Write(ErrorMessage(Json(), kInvalidRequest, kInvalidMessage));
        return;
    }
    const Message& message = decoded.message;
    if (message.method == "notifications/cancelled") {
      Cancel(IdKey(message.params.Get("requestId")));
      // A cancellation that carries an id falls through and is also handled as a request.
      if (!message.has_id) return;
    }
    if (!message.has_id) return;
    if (message.method == "tools/call") {
      // Tool calls run on their own thread, so the reader stays free to read cancellations for
      // them.
      StartCall(message);
      return;
    }
    // Everything else is answered on the reader thread with the session's context; a null answer
    // means there is nothing to write.
    Json answer = HandleMessage(server_, message, options_.connection);
    if (!answer.IsNull()) Write(answer);
  }

  // Cancels every running call and waits until each has answered.
  void Finish() {
    server_.Cancel();
    std::list<Task> tasks;
    {
      std::lock_guard lock(mu_);
      // Threads are joined outside mu_ because each Run takes mu_ before it ends; joining while
      // holding mu_ would deadlock.
      tasks.swap(tasks_);
    }
    for (Task& task : tasks) task.thread.join();
  }

  // Joins the tasks that have ended, so a long session does not keep them.
  void Reap() {
    std::list<Task> ended;
    {
      std::lock_guard lock(mu_);
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        // done is read under mu_, matching Run's write, and splice moves the node, thread and all,
        // without copying.
        if (*it->done) ended.splice(ended.end(), tasks_, it);
        it = next;
      }
    }
    for (Task& task : ended) task.thread.join();
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by mu_
  };

  void Cancel(const std::string& key) {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(key); it != running_.end()) it->second.Cancel();
  }

  void StartCall(const Message& message) {
    auto call = PrepareToolCall(message.params);
    if (!call) {
      Write(ErrorMessage(message.id, call.error().code, call.error().message));
      return;
    }
    const std::string key = IdKey(message.id);
    base::Context context = base::Context::WithCancel(server_);
    auto done = std::make_shared<bool>(false);
    {
      std::lock_guard lock(mu_);
      // The limit is checked before duplicates. With the default of 4 and ids 1, "1", 2 and 3
      // running, a fifth call is refused as too many, whatever its id.
      if (static_cast<int>(running_.size()) >= options_.max_active_calls) {
        context.Cancel();
        Write(ErrorMessage(message.id, kServerError, kTooManyCalls));
        return;
      }
      if (running_.contains(key)) {
        context.Cancel();
        Write(ErrorMessage(message.id, kInvalidRequest, kDuplicateId));
        return;
      }
      running_.emplace(key, context);
      tasks_.push_back(Task{std::thread([this, context, key, done, id = message.id, call = std::move(*call)] {
                              Run(context, key, id, call, done);
                            }),
                            done});
    }
  }

  // Runs on the call's thread. A launch failure becomes a tool error result rather than a protocol
  // error, and the tool itself is not called.
  void Run(const base::Context& context, const std::string& key, const Json& id, const ToolCall& call,
           const std::shared_ptr<bool>& done) {
    Json result;
    base::Status launched = options_.launch ? options_.launch(context) : base::Ok();
    if (!launched) {
      result = ToolResult(std::unexpected(launched.error()));
    } else {
      result = CallTool(context, call, options_.connection);
    }
    // The id and the slot are free again before the answer leaves, so a
    // client may reuse the id as soon as it has read the answer.
    {
      std::lock_guard lock(mu_);
      running_.erase(key);
    }
    context.Cancel();
    Write(ResultMessage(id, std::move(result)));
    // Set last, after the answer is out, so Reap joins only threads that have nothing left to do
    // and the reader is not held up.
    std::lock_guard lock(mu_);
    *done = true;
  }

  base::Context server_;
  const StdioOptions& options_;
  std::mutex write_mu_;
  std::mutex mu_;
  // Keys are IdKey text, so 1 and "1", or 1 and 1.0, are different calls.
  std::map<std::string, base::Context> running_;  // id text -> the call's context
  std::list<Task> tasks_;
};

enum class ReadEnd { kEndOfInput, kCancelled, kFailure };

}  // namespace

int ServeStdio(const base::Context& context, const StdioOptions& options) {
  // This is a child context, so Finish can cancel the calls without cancelling the caller's
  // context; the caller ending still ends this one.
  base::Context server = base::Context::WithCancel(context);
  Session session(server, options);
  platform::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // When the server context ends, the eventfd becomes readable and wakes the poll below.
  auto registration = server.OnDone([fd = wake.get()] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });

  std::string buffer;
  std::size_t start = 0;    // the first byte of the line being read
  std::size_t scanned = 0;  // bytes from `start` known to hold no line feed
  ReadEnd end = ReadEnd::kEndOfInput;
  std::string chunk(kReadChunk, '\0');
  while (true) {
    // Every whole line that has arrived.
    while (true) {
      auto feed = buffer.find('\n', start + scanned);
      if (feed == std::string::npos) {
        scanned = buffer.size() - start;
        break;
      }
      // A line longer than the limit, its line feed included, is not handled; the check below then
      // ends the server.
      if (feed + 1 - start > options.max_line_bytes) break;
      session.Handle(std::string_view(buffer).substr(start, feed - start));
      start = feed + 1;
      scanned = 0;
    }
    // Uses >= because an unfinished line that already has max_line_bytes bytes has no room left
    // for its feed. For example, with a limit of 160, 200 bytes without a feed end the server.
    if (buffer.size() - start >= options.max_line_bytes) {
      end = ReadEnd::kFailure;
      break;
    }
    // Erases handled lines only when nothing is pending or at least one chunk's worth has been
    // handled, so erasing stays cheap per byte read.
    if (start > 0 && (start == buffer.size() || start >= kReadChunk)) {
      buffer.erase(0, start);
      start = 0;
    }
    session.Reap();

    pollfd fds[2] = {{options.input_fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int ready = ::poll(fds, wake ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      end = ReadEnd::kFailure;
      break;
    }
    if (server.Done()) {
      end = ReadEnd::kCancelled;
      break;
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(options.input_fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      end = ReadEnd::kFailure;
      break;
    }
    if (n == 0) {
      // A last line without its line feed still counts.
      if (buffer.size() > start) session.Handle(std::string_view(buffer).substr(start));
      break;
    }
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  // Running calls are answered first, so the input-failure line comes last.
  session.Finish();
  if (end == ReadEnd::kFailure) {
    session.Write(ErrorMessage(Json(), kParseError, kInputFailure));
    return 1;
  }
  return 0;
}

}  // namespace corvane::command::mcp
