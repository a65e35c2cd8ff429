// Fuzzes the KTF value reader and the trace-state reader. Beyond not crashing (and, with the
// fuzzer's timeout, not taking super-linear time), it checks what must hold for every input:
// what the writer writes always reads back, a value read from the writer's text writes the same
// text again, the order agrees with equality, copies are equal, and the document form and the
// pretty text read as the text does.
#include "common/check.hpp"
#include "common/json/json.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/ktf/stdin_reader.hpp"
#include "engine/ktf/value_codec.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace tavix;
using engine::ktf::value::Value;

// Nesting of a compact text (brackets outside strings do not occur inside it otherwise).
std::size_t depth_of(std::string_view compact) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        char c = compact[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

Value read_back(const std::string& text) {
    auto v = json::from_text<Value>(text, json::kDeepNestingLimit);
    TAVIX_CHECK_MSG(v.has_value(), text);
    return std::move(*v);
}

void check_value(const Value& first) {
    const std::string t1 = engine::ktf::to_compact_text(first);
    const Value second = read_back(t1);
    const std::string t2 = engine::ktf::to_compact_text(second);
    // A value read from the writer's text is a fixed point.
    const Value third = read_back(t2);
    TAVIX_CHECK(third == second);
    TAVIX_CHECK(engine::ktf::to_compact_text(third) == t2);

    TAVIX_CHECK((second <=> second) == 0);
    const auto forward = first <=> second;
    const auto backward = second <=> first;
    TAVIX_CHECK((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0));
    TAVIX_CHECK((forward == 0) == (first == second));

    const Value copy = second;
    TAVIX_CHECK(copy == second);
    const json::Json doc = engine::ktf::to_json(second);
    TAVIX_CHECK(json::to_compact(doc) == t2);
    auto from_doc = engine::ktf::read_value(doc);
    TAVIX_CHECK(from_doc.has_value() && *from_doc == second);
    // Pretty text grows with the square of the nesting (its indentation); shallow values only.
    if (depth_of(t2) <= 64) TAVIX_CHECK(read_back(engine::ktf::to_pretty_text(second)) == second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = json::from_text<Value>(text, json::kDeepNestingLimit);
    if (value) check_value(*value);

    // A document in memory reads whatever the text reads when no member name repeats; with
    // repeats it may read otherwise, but never crashes.
    if (auto doc = json::parse(text, json::kDeepNestingLimit)) {
        auto from_doc = engine::ktf::read_value(*doc);
        if (from_doc) check_value(*from_doc);
    }

    json::TextReader states(text, json::kDeepNestingLimit);
    if (auto state = engine::ktf::read_state(states)) {
        std::string written;
        engine::ktf::StringOutput sink(written);
        engine::ktf::JsonWriter out(sink);
        if (engine::ktf::write_state(out, *state)) {
            json::TextReader again(written, json::kDeepNestingLimit);
            auto reread = engine::ktf::read_state(again);
            TAVIX_CHECK_MSG(reread.has_value(), written);
            TAVIX_CHECK(reread->meta == state->meta);
        }
    }

    json::TextReader lists(text, json::kDeepNestingLimit);
    (void)engine::ktf::read_value_list(lists);
    return 0;
}
