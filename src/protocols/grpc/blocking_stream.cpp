/*
 * Drives one generic gRPC call through a private completion queue: each step posts one operation
 * tagged with this object, then blocks in Wait until that operation completes, so only one
 * operation is ever pending. Start must come first. Finish collects the status once; later calls
 * return a default status. The destructor cancels and finishes a started, unfinished call, then
 * shuts the queue down and drains it.
 */
#include "protocols/grpc/blocking_stream.h"

namespace corvane::protocols::grpc {

BlockingStream::BlockingStream(::grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (const auto& [name, value] : metadata) context_.AddMetadata(name, value);
  if (deadline) {
    // The deadline is kept on the steady clock, but the context takes a system-clock time, so only
    // the remaining span carries over: 2 s left becomes system now plus 2 s.
    auto remaining = *deadline - std::chrono::steady_clock::now();
    context_.set_deadline(std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(remaining));
  }
  stream_ = stub.PrepareCall(&context_, "/" + method, &queue_);
}

BlockingStream::~BlockingStream() {
  if (started_ && !finished_) {
    context_.TryCancel();
    (void)Finish();
  }
  stream_.reset();
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  // Next returns false only once the shut-down queue is empty, so this loop drains every event
  // still queued before the queue is destroyed.
  while (queue_.Next(&tag, &ok)) {
  }
}

bool BlockingStream::Wait() {
  void* tag = nullptr;
  bool ok = false;
  if (!queue_.Next(&tag, &ok)) return false;
  return ok;
}

bool BlockingStream::Start() {
  if (!stream_) return false;
  started_ = true;
  stream_->StartCall(this);
  return Wait();
}

bool BlockingStream::Write(const std::string& bytes) {
  ::grpc::Slice slice(bytes);
  ::grpc::ByteBuffer buffer(&slice, 1);
  stream_->Write(buffer, this);
  return Wait();
}

bool BlockingStream::WritesDone() {
  stream_->WritesDone(this);
  return Wait();
}

bool BlockingStream::ReadHeaders() {
  stream_->ReadInitialMetadata(this);
  return Wait();
}

bool BlockingStream::Read(std::string* bytes) {
  ::grpc::ByteBuffer buffer;
  stream_->Read(&buffer, this);
  if (!Wait()) return false;
  std::vector<::grpc::Slice> slices;
  bytes->clear();
  // A buffer that cannot be dumped still counts as a message read, handed back empty.
  if (!buffer.Dump(&slices).ok()) return true;
  for (const ::grpc::Slice& slice : slices) {
    bytes->append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return true;
}

::grpc::Status BlockingStream::Finish() {
  ::grpc::Status status;
  if (!started_) return ::grpc::Status(::grpc::StatusCode::INTERNAL, "call not started");
  if (finished_) return status;
  finished_ = true;
  stream_->Finish(&status, this);
  Wait();
  return status;
}

}  // namespace corvane::protocols::grpc
