/*
 * Supplies descriptors to a protobuf pool by asking a server's reflection service only when the
 * pool needs them. ProtocolOf parses the embedded reflection proto for v1 or v1alpha once per
 * process into its own pool, which gives the request type, the response type and the stream's
 * method path. On a miss, Database writes one request on a lazily opened stream and reads one
 * answer. It then repairs the returned files and stores them, retrying once on v1alpha when v1 is
 * unimplemented. ReflectionSource owns the Database and a pool built over it, and forwards
 * last_error and Cancel to it.
 */
#include "protocols/grpc/reflection.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <atomic>
#include <mutex>
#include <set>

#include "protocols/grpc/descriptor_repair.h"
#include "protocols/grpc/embedded_protos.h"
#include "protocols/grpc/status_names.h"

namespace corvane::protocols::grpc {
namespace {

namespace pb = google::protobuf;

// The reflection protocol of one version, parsed once per process into a
// pool of its own. Pools are safe to read from any thread.
struct Protocol {
  // Owns the descriptors that request and response point into, so it must outlive every use of
  // them.
  pb::DescriptorPool pool;
  // Stays null when the embedded file fails to parse or build, or lacks the type; OpenStream
  // checks both before any stream is opened.
  const pb::Descriptor* request = nullptr;
  const pb::Descriptor* response = nullptr;
  // Built from the parsed file's package, giving
  // "<package>.ServerReflection/ServerReflectionInfo".
  std::string method;
};

// Builds a version's protocol on the first call for it. A failed build returns early and leaves
// null types, and is never retried, because call_once counts a normal return as done.
const Protocol& ProtocolOf(ReflectionVersion version) {
  static Protocol protocols[2];
  static std::once_flag once[2];
  // kV1 uses slot 0; every other version shares slot 1.
  const int index = version == ReflectionVersion::kV1 ? 0 : 1;
  std::call_once(once[index], [&] {
    Protocol& protocol = protocols[index];
    EmbeddedFile file = ReflectionProto(version);
    pb::io::ArrayInputStream input(file.source.data(), static_cast<int>(file.source.size()));
    pb::io::Tokenizer tokenizer(&input, nullptr);
    pb::compiler::Parser parser;
    pb::FileDescriptorProto proto;
    if (!parser.Parse(&tokenizer, &proto)) return;
    // The parsed proto gets the embedded file's name before it is built into the pool.
    proto.set_name(std::string(file.name));
    const pb::FileDescriptor* built = protocol.pool.BuildFile(proto);
    if (built == nullptr) return;
    const std::string package = built->package();
    // Type names are looked up under the file's own package, so one code path serves both
    // versions.
    protocol.request = protocol.pool.FindMessageTypeByName(package + ".ServerReflectionRequest");
    protocol.response = protocol.pool.FindMessageTypeByName(package + ".ServerReflectionResponse");
    protocol.method = package + ".ServerReflection/ServerReflectionInfo";
  });
  return protocols[index];
}

}  // namespace

// Answers the pool's questions from files the server sent, asking the server
// for what is not known yet. Runs on the calling thread only; Cancel is the
// one operation another thread may call.
class ReflectionSource::Database : public pb::DescriptorDatabase {
 public:
  // Keeps only a reference to stub, which must outlive this database; metadata and the optional
  // deadline are handed to each stream it opens.
  Database(::grpc::GenericStub& stub, Metadata metadata, std::optional<std::chrono::steady_clock::time_point> deadline)
      : stub_(stub), metadata_(std::move(metadata)), deadline_(deadline) {}

  // Answers from files already held. On a miss it asks the server once and looks again, since an
  // answer need not contain the name that was asked for.
  bool FindFileByName(const std::string& filename, pb::FileDescriptorProto* output) override {
    if (known_.FindFileByName(filename, output)) return true;
    return Ask("file_by_filename", filename) && known_.FindFileByName(filename, output);
  }
  bool FindFileContainingSymbol(const std::string& symbol, pb::FileDescriptorProto* output) override {
    if (known_.FindFileContainingSymbol(symbol, output)) return true;
    return Ask("file_containing_symbol", symbol) && known_.FindFileContainingSymbol(symbol, output);
  }
  // Extension lookups are never sent to the server, so the pool sees every extension as absent.
  bool FindFileContainingExtension(const std::string&, int, pb::FileDescriptorProto*) override { return false; }

  std::string last_error() const { return last_error_; }

  // The flag is set before the lock is taken, so a stream opened later is cancelled by
  // OpenStream's own check. A stream already stored is cancelled under stream_mu_, so CloseStream
  // cannot destroy it meanwhile.
  void Cancel() {
    cancelled_ = true;
    std::lock_guard lock(stream_mu_);
    if (stream_) stream_->Cancel();
  }

 private:
  // Sends one request, switching to v1alpha once when the server does not
  // implement v1, and adds the files of the answer.
  bool Ask(const std::string& field, const std::string& value) {
    // At most two passes; the second follows only an UNIMPLEMENTED reply to v1, after the switch
    // to v1alpha.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (cancelled_) {
        last_error_ = "cancelled";
        return false;
      }
      // The stream is opened on first need and reused across requests until an exchange fails.
      if (!stream_ && !OpenStream()) return false;
      const Protocol& protocol = ProtocolOf(version_);
      std::unique_ptr<pb::Message> request(factory_.GetPrototype(protocol.request)->New());
      // field names the request member to fill, e.g. "file_by_filename", and value is the filename
      // or symbol sought.
      request->GetReflection()->SetString(request.get(), protocol.request->FindFieldByName(field), value);
      std::string bytes;
      // One write then one read, so each request expects exactly one answer on the shared stream.
      if (stream_->Write(request->SerializeAsString()) && stream_->Read(&bytes)) return AddAnswer(protocol, bytes);
      ::grpc::Status status = stream_->Finish();
      // The failed stream is dropped, so the retry or the next Ask opens a fresh one.
      CloseStream();
      // A v1 failure with UNIMPLEMENTED switches this database to v1alpha for all later requests;
      // the same code on v1alpha ends as an error.
      if (status.error_code() == ::grpc::StatusCode::UNIMPLEMENTED && version_ == ReflectionVersion::kV1) {
        version_ = ReflectionVersion::kV1Alpha;
        continue;
      }
      // The server's text wins; an empty message falls back to the code's name, e.g. code 14 gives
      // "Unavailable".
      last_error_ = status.error_message().empty() ? std::string(StatusName(status.error_code()))
                                                   : status.error_message();
      return false;
    }
    return false;
  }

  // Publishes the stream under the lock before Start, so a concurrent Cancel can reach it while
  // Start blocks. The cancelled_ check after publishing covers a Cancel that ran before the stream
  // existed.
  bool OpenStream() {
    const Protocol& protocol = ProtocolOf(version_);
    if (protocol.request == nullptr || protocol.response == nullptr) {
      last_error_ = "reflection protocol unavailable";
      return false;
    }
    auto stream = std::make_unique<BlockingStream>(stub_, protocol.method, metadata_, deadline_);
    // raw stays valid while stream_ owns the object, which lasts until CloseStream.
    BlockingStream* raw = stream.get();
    {
      std::lock_guard lock(stream_mu_);
      stream_ = std::move(stream);
    }
    if (cancelled_) raw->Cancel();
    if (raw->Start()) return true;
    ::grpc::Status status = raw->Finish();
    CloseStream();
    last_error_ = status.error_message().empty() ? std::string(StatusName(status.error_code())) : status.error_message();
    return false;
  }

  // old is declared before the guard, so the stream is destroyed only after the lock is released.
  void CloseStream() {
    std::unique_ptr<BlockingStream> old;
    std::lock_guard lock(stream_mu_);
    old = std::move(stream_);
  }

  // Fails with last_error_ set for an error answer or any answer that carries no files. Storing
  // files may call Ask again, recursively, for types the files reference but no file seen so far
  // defines.
  bool AddAnswer(const Protocol& protocol, const std::string& bytes) {
    std::unique_ptr<pb::Message> answer(factory_.GetPrototype(protocol.response)->New());
    if (!answer->ParseFromString(bytes)) {
      last_error_ = "invalid reflection response";
      return false;
    }
    const pb::Reflection* reflection = answer->GetReflection();
    const pb::FieldDescriptor* error_field = protocol.response->FindFieldByName("error_response");
    if (reflection->HasField(*answer, error_field)) {
      const pb::Message& error = reflection->GetMessage(*answer, error_field);
      const pb::FieldDescriptor* text = error.GetDescriptor()->FindFieldByName("error_message");
      last_error_ = error.GetReflection()->GetString(error, text);
      if (last_error_.empty()) last_error_ = "reflection error";
      return false;
    }
    const pb::FieldDescriptor* files_field = protocol.response->FindFieldByName("file_descriptor_response");
    if (!reflection->HasField(*answer, files_field)) {
      last_error_ = "unexpected reflection response";
      return false;
    }
    const pb::Message& files = reflection->GetMessage(*answer, files_field);
    const pb::FieldDescriptor* list = files.GetDescriptor()->FindFieldByName("file_descriptor_proto");
    const int count = files.GetReflection()->FieldSize(files, list);
    std::vector<pb::FileDescriptorProto> fresh;
    for (int i = 0; i < count; ++i) {
      pb::FileDescriptorProto file;
      // An entry that does not parse is skipped without failing the whole answer.
      if (!file.ParseFromString(files.GetReflection()->GetRepeatedString(files, list, i))) continue;
      // A file sent twice (as the answer and again as a dependency) is kept once.
      if (!added_.insert(file.name()).second) continue;
      // Every file of the answer is fixed and indexed in this loop, before the next loop asks
      // which types are still unknown.
      DescriptorRepair::FixMapEntries(file);
      repair_.Index(file);
      fresh.push_back(std::move(file));
    }
    // Types used but defined in no file seen so far are fetched first, so
    // that the repair can name their files.
    for (const pb::FileDescriptorProto& file : fresh) {
      for (const std::string& type : repair_.Unknown(file)) {
        // asked_ limits each type to one fetch for the life of the database, which also keeps
        // recursive Ask calls from asking again.
        if (asked_.insert(type).second) {
          // A failed fetch of a referenced type does not fail this answer, and the earlier error
          // text is put back.
          std::string keep = last_error_;
          if (!Ask("file_containing_symbol", type)) last_error_ = keep;
        }
      }
    }
    // Files are stored only after every fetch, so each repair sees the types the recursive answers
    // added.
    for (pb::FileDescriptorProto& file : fresh) {
      repair_.Repair(file);
      known_.AddAndOwn(new pb::FileDescriptorProto(std::move(file)));
    }
    return true;
  }

  ::grpc::GenericStub& stub_;
  Metadata metadata_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // Starts at v1 and only ever moves to v1alpha, which then holds for every later stream.
  ReflectionVersion version_ = ReflectionVersion::kV1;
  pb::DynamicMessageFactory factory_;
  // Repaired files received so far; every lookup from the pool is answered from here first.
  pb::SimpleDescriptorDatabase known_;
  // Names of files already accepted, so a repeat in a later answer is ignored too.
  std::set<std::string> added_;
  DescriptorRepair repair_;
  std::set<std::string> asked_;  // symbols fetched for the repair, each once
  std::string last_error_;
  // Atomic because Cancel writes it from another thread while Ask and OpenStream read it.
  std::atomic<bool> cancelled_{false};
  std::mutex stream_mu_;  // guards stream_ against Cancel from another thread
  std::unique_ptr<BlockingStream> stream_;
};

// database_ is declared before pool_, so it is built first and destroyed last, and the pool always
// works over a live database.
ReflectionSource::ReflectionSource(::grpc::GenericStub& stub, Metadata metadata,
                                   std::optional<std::chrono::steady_clock::time_point> deadline)
    : database_(std::make_unique<Database>(stub, std::move(metadata), deadline)),
      pool_(std::make_unique<pb::DescriptorPool>(database_.get())) {}

ReflectionSource::~ReflectionSource() = default;

const pb::DescriptorPool* ReflectionSource::pool() const { return pool_.get(); }
std::string ReflectionSource::last_error() const { return database_->last_error(); }
void ReflectionSource::Cancel() { database_->Cancel(); }

}  // namespace corvane::protocols::grpc
