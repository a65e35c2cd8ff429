#pragma once
// The model server's sign-ins to model providers: where they are kept (the setting
// "providerCredentialStore", the gate of every provider and model question to the server),
// the providers with their sign-in state, and a sign-in: started, its questions answered or
// declined, cancelled, and signing out. A sign-in's questions, progress and end reach the
// page as "loops-login" events of its login task.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// The server is not asked while no valid store is chosen.
[[nodiscard]] Result<catalog::ProviderList> loops_providers(const Ctx& ctx, const std::optional<std::string>& repo_dir);
[[nodiscard]] Status loops_credential_store_set(const Ctx& ctx, const std::string& choice);

// The sign-in's login id, answered before the sign-in ends (its events may come first).
[[nodiscard]] Result<std::string> loops_login(const Ctx& ctx, const std::optional<std::string>& repo_dir,
                                              const std::string& provider_id, const std::string& auth_type);
// Replies to the server's sign-in question: the answer, or declined ("cancelled") without one.
// An id the connection holds as an open run question is not answered from here.
[[nodiscard]] Status loops_login_answer(const Ctx& ctx, const std::optional<std::string>& repo_dir,
                                        const std::string& request_id, const std::optional<std::string>& answer);
// One "$/cancelRequest" for the sign-in, reason "person"; its end comes when the server answers.
[[nodiscard]] Status loops_login_cancel(const Ctx& ctx, const std::optional<std::string>& repo_dir,
                                        const std::string& login_id);
[[nodiscard]] Status loops_logout(const Ctx& ctx, const std::optional<std::string>& repo_dir,
                                  const std::string& provider_id);

} // namespace tavix::studio::commands
