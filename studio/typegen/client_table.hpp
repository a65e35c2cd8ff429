#pragma once
// The page's command clients (studio/web/src/lib/generated/client.ts), from the command list:
// for each method of `api` and `workspacesApi` its command, the argument keys in the order
// sent with their defaults, whether the command only reads, whether the client of a findings
// file lets it through, the command that completes a dialog the page showed itself, and the
// method's signature typed by the argument and answer records.
#include <string>

namespace tavix::studio::typegen {

std::string client_table();

} // namespace tavix::studio::typegen
