/*
 * Builds a checklist of the user's setup and prints it in one write. `status` walks through
 * sign-in, model providers, the repository around the working directory and usage, and `Setup`
 * collects a line for each finding in that order. A line is done, pending with the command that
 * would settle it, or a problem with only a text. A failed check becomes a line instead of
 * stopping the report, so the later checks still run. The exit code is `kExitOk` only if each line
 * is done.
 */
#include "studio/core/cli/subcommands/status.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/cli/subcommands/bodies.hpp"
#include "studio/core/cli/subcommands/providers.hpp"
#include "studio/core/client_extensions/agents.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/registry/registry.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <ctime>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands::status {
namespace fs = std::filesystem;
using json::Json;

namespace {

// The last instant the calendar of the report can name (year 5,877,521).
constexpr std::int64_t kLastDay = 185'480'451'503'999'999;

// The provider credential store setting, when it names a known store.
std::optional<std::string> credential_store_in(const fs::path& data_dir) {
    // A missing or unreadable file, a missing key, a value that is not text and an unknown word
    // all give the same answer: none.
    auto settings = store::read_json(data_dir / "settings.json");
    if (!settings || !settings->is_object() || !settings->contains(settings_file::keys::provider_credential_store))
        return std::nullopt;
    const Json& store = (*settings)[settings_file::keys::provider_credential_store];
    if (!store.is_string()) return std::nullopt;
    const auto& word = store.get_ref<const std::string&>();
    if (word == "tavix-app-data" || word == "pi-cli") return word;
    return std::nullopt;
}

// Collects the report. The methods append to `lines` and return nothing, so the order in which
// they are called is the order printed.
struct Setup {
    std::string program;
    std::vector<Line> lines;

    // With the program "tavix-studio", `command("login")` gives "tavix-studio login", ready to be
    // typed.
    std::string command(std::string_view rest) const { return program + " " + std::string(rest); }

    void providers(const fs::path& data_dir) {
        // With no known store set, the answer is already clear and the model server program is not
        // started.
        if (!credential_store_in(data_dir)) {
            lines.push_back(Pending{"no model provider signed in", command("providers")});
            return;
        }
        auto answer = loops::json_in(data_dir, {"auth", "providers", "--stored"});
        // Valid JSON of the wrong shape is turned into a failure here, so that the branch below
        // reports it like a command that failed.
        if (answer && !answer->is_array())
            answer = fail(fmt::format("Studio could not read its answer to `auth providers --stored --json`: "
                                      "expected a list, found {}",
                                      answer->type_name()));
        if (!answer) {
            lines.push_back(Problem{"model providers: " + answer.error()});
            return;
        }
        std::vector<std::string> signed_in, expired;
        for (const Json& p : *answer) {
            // Entries that are not configured are left out altogether; they count neither as
            // signed in nor as expired.
            if (!p.is_object() || !p.value("configured", false)) continue;
            const std::string id = p.contains("id") && p["id"].is_string() ? p["id"].get<std::string>() : "";
            (p.value("expired", false) ? expired : signed_in).push_back(id);
        }
        // The working providers share one line, while each expired one gets its own below, because
        // each needs its own command.
        if (!signed_in.empty()) {
            std::string ids;
            for (const auto& id : signed_in) ids += (ids.empty() ? "" : ", ") + id;
            lines.push_back(Done{"model providers signed in: " + ids});
        }
        for (const auto& id : expired)
            lines.push_back(Pending{id + "'s sign-in has expired", command("providers login " + id)});
        // A store can be set and still hold no sign-in, which gives the same line as having no
        // store.
        if (signed_in.empty() && expired.empty())
            lines.push_back(Pending{"no model provider signed in", command("providers")});
    }

    void agents(const fs::path& root) {
        auto states = client_extensions::agent_states(root);
        if (!states) {
            lines.push_back(Problem{"coding agents: " + states.error()});
            return;
        }
        // Set by an agent that needs updating as well, since that one is connected but out of
        // date. Agents in other states add no line.
        bool any = false;
        for (const auto& [agent, state] : *states) {
            const std::string label(agent.name());
            if (state == client_extensions::AgentState::Connected) {
                lines.push_back(Done{label + ": Connected"});
                any = true;
            } else if (state == client_extensions::AgentState::NeedsUpdating) {
                lines.push_back(Pending{label + ": Needs updating", command("connect " + std::string(agent.kind()))});
                any = true;
            }
        }
        if (!any) lines.push_back(Pending{"no coding agent connected", command("connect <agent>")});
    }

    // Reads the report into `text`, `limit_period` and `reached` first and adds a line only
    // afterwards, so a report that breaks off halfway gives one problem line and no partial
    // figures.
    void usage(const fs::path& data_dir) {
        auto report = loops::json_in(data_dir, {"usage"});
        std::string text;
        std::optional<std::string> limit_period;
        bool reached = false;
        // Called only when `report` holds a value. It fills the three variables above by reference
        // and returns the first thing wrong with the report.
        auto read = [&]() -> Status {
            const Json& r = *report;
            if (!r.is_object()) return fail("expected a usage report");
            auto period = [](const Json& v) -> Result<std::string> {
                if (v.is_string() && (v == "day" || v == "week" || v == "month")) return v.get<std::string>();
                return fail("a period is day, week or month");
            };
            // A missing key is read as null, which `period` refuses, so absent and malformed
            // periods fail alike.
            const std::string name = TAVIX_TRY(period(r.value("period", Json())));
            const Json start = r.value("start", Json()), end = r.value("end", Json()),
                       spent = r.value("spentUsd", Json());
            if (!start.is_number_integer() || !end.is_number_integer() || !spent.is_number())
                return fail("a usage report has start, end and spentUsd");
            auto as_ms = [](const Json& v) {
                return v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                           ? INT64_MAX
                           : v.get<std::int64_t>();
            };
            // A value past the largest signed number is beyond the calendar either way.
            auto day_of = [&](const Json& v) {
                // Such a value is printed as its plain digits, which is also what `day` does with
                // numbers outside its range.
                if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                    return std::to_string(v.get<std::uint64_t>());
                return day(as_ms(v));
            };
            text = fmt::format("{} from {} to {}: {}", name, day_of(start), day_of(end), dollars(spent.get<double>()));
            // A missing limit and an explicit null both mean that there is no limit.
            const Json limit = r.value("limit", Json());
            if (limit.is_null()) {
                text += ", no limit";
                return {};
            }
            if (!limit.is_object() || !limit.value("amountUsd", Json()).is_number())
                return fail("a usage limit has amountUsd and period");
            const double amount = limit["amountUsd"].get<double>();
            // The limit has a period of its own, which need not be that of the report: spending
            // for a day can be shown against an amount per month.
            limit_period = TAVIX_TRY(period(limit.value("period", Json())));
            text += fmt::format(" of {} a {}", dollars(amount), *limit_period);
            // Spending exactly the limit counts as reached: 10 of 10 is, 9.99 of 10 is not. A
            // limit of 0 is reached with nothing spent.
            reached = !(amount > spent.get<double>());
            return {};
        };
        // `read` has returned before `report` is replaced, so its reference into the old value is
        // no longer in use.
        if (report) {
            if (auto ok = read(); !ok)
                report = fail(fmt::format("Studio could not read its answer to `usage --json`: {}", ok.error()));
        }
        if (!report) {
            lines.push_back(Problem{"usage: " + report.error()});
            return;
        }
        // `limit_period` may be opened here because `reached` becomes true only after it was set.
        if (reached)
            lines.push_back(Pending{"usage: " + text + ", the limit is reached",
                                    command("usage limit <amount> --per " + *limit_period)});
        else
            lines.push_back(Done{"usage: " + text});
    }
};

} // namespace

// Only done lines get the check mark; pending lines and problems share the cross, and a pending
// one also shows its command.
std::string shown(const Line& line) {
    if (const auto* d = std::get_if<Done>(&line)) return "\u2713 " + d->text;
    if (const auto* p = std::get_if<Pending>(&line)) return "\u2717 " + p->text + " \u2014 run: " + p->command;
    return "\u2717 " + std::get<Problem>(line).text;
}

// Takes milliseconds since the epoch and names the day in the machine's local time zone, so the
// same instant can give different days on two machines. Negative values, and those past
// `kLastDay`, come back as plain digits.
std::string day(std::int64_t ms) {
    if (ms < 0 || ms > kLastDay) return std::to_string(ms);
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return std::to_string(ms);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two additions.
    return fmt::format("{:04}-{:02}-{:02}", static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1,
                       local.tm_mday);
}

// Rounds to cents, so 3.456 gives "$3.46"; negative amounts are shown as "$0.00".
std::string dollars(double amount) {
    return fmt::format("${:.2f}", amount < 0 ? 0.0 : amount);
}

int status(std::string_view program, const std::vector<std::string>& args) {
    if (auto none = args::no_arguments("status", args); !none) return output::fail_with(none.error(), kExitUsage);
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);
    auto here = host_paths::launch_dir();
    if (!here) return output::fail_with("read the working directory: " + here.error(), kExitFailed);

    Setup setup{std::string(program), {}};
    // Loads the sign-in state from the data directory; the identity check below depends on it.
    auth::init(*data_dir);
    if (auto held = auth::identity())
        setup.lines.push_back(Done{"signed in as " + held->email});
    else if (auth::authed(auth::DemoBypass{}))
        setup.lines.push_back(Done{"no sign-in needed in this build"});
    else
        setup.lines.push_back(Pending{"not signed in", setup.command("login")});

    setup.providers(*data_dir);

    // Trust, agents and the running Studio all belong to a repository, so outside one a single
    // problem line replaces those checks.
    if (auto root = checkout::repository_root(*here)) {
        const std::string shown_root = root->string();
        if (workspaces::trust::workspace_is_trusted_in(*data_dir, *root))
            setup.lines.push_back(Done{shown_root + " is trusted"});
        else
            setup.lines.push_back(Pending{shown_root + " is not trusted", setup.command("connect <agent>")});
        setup.agents(*root);
        if (auto holder = registry::holder(*root)) {
            const std::string folder = holder->project.string();
            // A holder with a page is serving the project at an address; one without is reported
            // as a window.
            if (auto page = holder->entry.page())
                setup.lines.push_back(Done{"Studio serves " + folder + " at " + page->address});
            else
                setup.lines.push_back(Done{"Studio's window has " + folder + " open"});
        } else {
            setup.lines.push_back(Pending{"no Studio has " + shown_root + " open", setup.command("serve")});
        }
    } else {
        setup.lines.push_back(Problem{here->string() + " is not in a git repository \u2014 cd into your project"});
    }

    setup.usage(*data_dir);

    // One pending line or problem is enough to make the exit code `kExitFailed`, even though the
    // report itself was printed in full.
    bool all_done = true;
    std::string out;
    for (const auto& line : setup.lines) {
        out += shown(line) + "\n";
        all_done = all_done && std::holds_alternative<Done>(line);
    }
    if (auto written = output::write(stdout, out); !written) return output::fail_with(written.error(), kExitFailed);
    return all_done ? kExitOk : kExitFailed;
}

} // namespace tavix::studio::cli::subcommands::status
