// The models by the names and arguments bench/model_check_models takes (models.hpp, `by_name`).
#include "testing/models/models.hpp"

#include <cstdlib>
#include <map>

namespace tavix::testing::models {

// Matches the first word as a model's name and the rest by their count and fixed words, then lets
// that model's function build its definitions in `b`. A list that fits no branch gives nullopt,
// and `b` is left untouched then, because no model function has run. The optional last word of a
// model becomes a bool through the argument count, so the count test and the word test in a
// condition belong together.
std::optional<ParsedSpec> by_name(IrBuilder& b, const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    // Reads args[i] unchecked: each branch tests args.size() before it calls this, so a new branch
    // has to fix its count first.
    auto arg = [&args](std::size_t i) { return std::atoi(args[i].c_str()); };
    ParsedSpec spec;
    if (args.size() == 3 && args[0] == "counters") {
        spec = counters(b, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == "mutex") {
        spec = mutex(b, std::atoi(args[1].c_str()), args.size() == 3 && args[2] == "sym");
    } else if (args.size() == 3 && args[0] == "philosophers" && args[2] == "lists") {
        spec = philosophers_lists(b, arg(1));
    } else if (args.size() == 3 && args[0] == "filter" && args[2] == "inline") {
        // This has to stand before the general `filter` branch below, which also takes three
        // arguments and would refuse "inline" as an unknown variant.
        spec = filter_inline(b, arg(1));
    } else if (args.size() == 3 && args[0] == "bakery") {
        spec = bakery(b, arg(1), arg(2));
    } else if (args.size() == 2 && args[0] == "ring") {
        spec = ring(b, arg(1));
    } else if ((args.size() == 2 || (args.size() == 3 && args[2] == "one-vote")) && args[0] == "commit") {
        // The condition has already fixed the third word, so the count alone says whether it was
        // given: "commit 3" passes false, "commit 3 one-vote" passes true.
        spec = commit(b, arg(1), args.size() == 3);
    } else if (args.size() == 3 && args[0] == "network") {
        spec = network(b, arg(1), arg(2));
    } else if ((args.size() == 3 || (args.size() == 4 && args[3] == "forgets-owner")) && args[0] == "msi") {
        spec = msi_directory(b, arg(1), arg(2), args.size() == 4);
    } else if ((args.size() == 4 || (args.size() == 5 && args[4] == "short-seq")) && args[0] == "window") {
        spec = sliding_window(b, arg(1), arg(2), arg(3), args.size() == 5);
    } else if ((args.size() == 4 || (args.size() == 5 && args[4] == "any-value")) && args[0] == "paxos") {
        spec = paxos(b, arg(1), arg(2), arg(3), args.size() == 5);
    } else if ((args.size() == 2 || (args.size() == 3 && args[2] == "past-readers")) && args[0] == "rwlock") {
        spec = readers_writers(b, arg(1), args.size() == 3);
    } else if ((args.size() == 5 || (args.size() == 6 && args[5] == "forgets-transit")) && args[0] == "snapshot") {
        spec = snapshot(b, arg(1), arg(2), arg(3), arg(4), args.size() == 6);
    } else if (args.size() == 3 && args[0] == "errors") {
        const std::map<std::string, ErrorShape> shapes = {{"violation", ErrorShape::ThenViolation},
                                                          {"observed", ErrorShape::ThenObserved},
                                                          {"error", ErrorShape::ThenError},
                                                          {"init", ErrorShape::InInit},
                                                          {"nested", ErrorShape::InNestedChoice}};
        const auto shape = shapes.find(args[1]);
        // An unknown shape is refused before step_errors runs, so nothing is added to the builder
        // for it.
        if (shape == shapes.end()) return std::nullopt;
        spec = step_errors(b, shape->second, arg(2));
    } else if (args.size() == 2 && args[0] == "records-again") {
        spec = records_set_again(b, arg(1));
    } else if (args.size() == 2 && args[0] == "philosophers") {
        spec = philosophers(b, std::atoi(args[1].c_str()));
    } else if ((args.size() == 3 || (args.size() == 4 && args[3] == "observed")) && args[0] == "fifo") {
        spec = fifo(b, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), args.size() == 4);
    } else if (args.size() >= 2 && args.size() <= 4 && args[0] == "filter" && (args.size() < 4 || args[3] == "lists")) {
        // "lists" may be the third word, or the fourth after a variant: "filter 3 lists" and
        // "filter 3 broken lists" both give Indexing::Lists, "filter 3 broken" gives Maps.
        const bool lists = args.size() == 4 || (args.size() == 3 && args[2] == "lists");
        const std::string variant = args.size() >= 3 && args[2] != "lists" ? args[2] : "";
        // Checked here because the branch condition lets through whatever third word it gets.
        if (!variant.empty() && variant != "broken" && variant != "unchecked") return std::nullopt;
        // "unchecked" sets the same flag as "broken" but passes false for the next one, while
        // "broken" and no variant pass true there.
        spec = filter(b, std::atoi(args[1].c_str()), variant == "broken" || variant == "unchecked",
                      variant != "unchecked", lists ? Indexing::Lists : Indexing::Maps);
    } else {
        return std::nullopt;
    }
    return spec;
}

} // namespace tavix::testing::models
