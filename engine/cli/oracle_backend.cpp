// Until the oracle's validation is part of this engine, the daemon reads validate requests as
// JSON and answers what needs the validation with one plain sentence.
#include "engine/cli/oracle_backend.hpp"

#include "common/json/json.hpp"

namespace tavix::engine::cli {

namespace {

constexpr std::string_view kNotBuilt = "oracle validation is not built in this engine";

struct PlainInput : oracle::server::PreparedInput {
    std::uint64_t samples = 0;
    std::uint64_t steps = 0;
    std::uint64_t max_samples() const override { return samples; }
    std::uint64_t max_steps() const override { return steps; }
};

class UnbuiltValidation : public oracle::server::ValidationBackend {
public:
    Result<std::shared_ptr<const oracle::server::PreparedInput>> read_input(std::string_view body) const override {
        auto parsed = json::parse(body);
        if (!parsed) return fail(parsed.error().to_string());
        auto input = std::make_shared<PlainInput>();
        if (parsed->is_object()) {
            if (auto s = parsed->find("maxSamples"); s != parsed->end() && s->is_number_unsigned())
                input->samples = s->get<std::uint64_t>();
            if (auto s = parsed->find("maxSteps"); s != parsed->end() && s->is_number_unsigned())
                input->steps = s->get<std::uint64_t>();
        }
        return std::shared_ptr<const oracle::server::PreparedInput>(std::move(input));
    }
    Result<oracle::server::ValidationAnswer> validate(const oracle::server::PreparedInput&,
                                                      oracle::store::TestTraceStore) const override {
        return fail(std::string(kNotBuilt));
    }
    std::optional<json::Json> eager_check(const oracle::server::PreparedInput&, oracle::store::TestTraceStore,
                                          const oracle::store::RunId&) const override {
        return json::Json::object({{"message", std::string(kNotBuilt)}});
    }
    Status persist_raw_traces(oracle::store::TestTraceStore, const std::string&) const override {
        return fail(std::string(kNotBuilt));
    }
};

} // namespace

std::shared_ptr<const oracle::server::ValidationBackend> make_oracle_backend() {
    return std::make_shared<UnbuiltValidation>();
}

} // namespace tavix::engine::cli
