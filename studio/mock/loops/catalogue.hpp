/*
 * Declares constant tables of providers and models, and functions that take a list of sign-ins and
 * return a list of their own. The tables come back by reference, the other lists and the report by
 * value.
 */
#pragma once
// The demo's fixed provider and model catalogue and the usage report built from its ledger.
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/provider.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::loops {

namespace catalogue {
// id and name are views, so the text behind them has to outlive the row.
struct Provider {
    std::string_view id;
    std::string_view name;
    std::vector<studio::loops_wire::AuthType> auth_types;
};
const std::vector<Provider>& providers();
const std::vector<studio::loops_wire::ModelInfo>& models();
bool is_catalogued(const std::string& model);
std::vector<studio::loops_wire::ProviderStatus> provider_statuses(const std::vector<std::string>& signed_in);
std::vector<studio::loops_wire::ModelInfo> models_of(const std::vector<std::string>& signed_in);
} // namespace catalogue

// The ledger may be empty: Behaviour::usage_report passes none.
studio::loops_wire::UsageReport usage_report_of(std::optional<studio::loops_wire::UsagePeriod> period,
                                                const std::vector<studio::loops_wire::UsageRun>& ledger);

} // namespace tavix::studio::tavix_studio_mock::loops
