#pragma once
// Folder questions of runs: the steps to run again once they are answered, the answers, and
// the questions nobody answered.
#include "common/json/codec.hpp"

#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

// A loop step to run again after the user answered folder questions.
struct Reconsider {
    std::string loop{};
    std::string scope{};
    std::vector<std::string> folders{}; // the answered folders the step went without
    bool operator==(const Reconsider&) const = default;
};

struct FolderAnswers {
    std::vector<std::string> allowed{};
    std::vector<std::string> declined{};
    bool operator==(const FolderAnswers&) const = default;
};

// A loop step that went without a folder.
struct MissedStep {
    std::string loop{};
    std::string scope{};
    bool operator==(const MissedStep&) const = default;
};

// A folder question of a run that nobody answered.
struct Unanswered {
    std::string folder{};
    std::vector<std::string> calls{}; // the calls of the run that reached the folder
    std::vector<MissedStep> steps{};
    bool operator==(const Unanswered&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::Reconsider> {
    using T = studio::loops_wire::Reconsider;
    static constexpr std::string_view name = "Reconsider";
    static constexpr auto fields =
        std::make_tuple(field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::folders>("folders"));
};

template <> struct Record<studio::loops_wire::FolderAnswers> {
    using T = studio::loops_wire::FolderAnswers;
    static constexpr std::string_view name = "FolderAnswers";
    static constexpr auto fields = std::make_tuple(field<&T::allowed>("allowed"), field<&T::declined>("declined"));
};

template <> struct Record<studio::loops_wire::MissedStep> {
    using T = studio::loops_wire::MissedStep;
    static constexpr std::string_view name = "MissedStep";
    static constexpr auto fields = std::make_tuple(field<&T::loop>("loop"), field<&T::scope>("scope"));
};

template <> struct Record<studio::loops_wire::Unanswered> {
    using T = studio::loops_wire::Unanswered;
    static constexpr std::string_view name = "Unanswered";
    static constexpr auto fields = std::make_tuple(field<&T::folder>("folder"), field<&T::calls>("calls"),
                                                   field<&T::steps>("steps", Absent::Default));
};

} // namespace tavix::json
