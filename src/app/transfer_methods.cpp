// Imports, exports and save_response: the rows of the method table. Every
// one holds the actions lock and is offered by the web service, which
// confines their `path` parameter to its root before the call.
#include "app/methods.h"
#include "app/transfer.h"

namespace corvane::app {

namespace {

constexpr Method kTransferMethods[] = {
    {"import_workspace", Lock::kActions, ImportWorkspace},
    {"import_environments", Lock::kActions, ImportEnvironments},
    {"export_portable", Lock::kActions, ExportPortable},
    {"save_response", Lock::kActions, SaveResponse},
    {"import_proto", Lock::kActions, ImportProto},
};

}  // namespace

std::span<const Method> TransferMethods() { return kTransferMethods; }

}  // namespace corvane::app
