/*
 * Turns JSON text into a Json document. parse makes a reader over the text, has parse_value read
 * one value through build, then uses the reader's end check to refuse anything left over. In
 * build, an outer loop reads a value into the current slot, and an inner loop picks the next slot
 * or closes finished containers. Failures travel as false, with the error kept in the reader's
 * state until parse_value takes it out.
 */
#include "common/json/json.hpp"

#include "common/json/reader_impl.hpp"

#include <vector>

namespace tavix::json {

namespace {

using Impl = detail::ReaderAccess::Impl;

// Builds the document with an explicit stack of open containers, so nesting costs heap,
// not call stack. Each value is read straight into its place in the parent.
bool build(Impl& in, Json& root) {
    // node points into the parent container. It stays valid because a container gains its next
    // element only after the child before it is closed, so a growing array moves no node that is
    // still on the stack.
    struct Frame {
        Json* node;
        bool object;
        bool first;
    };
    std::vector<Frame> stack;
    stack.reserve(32);
    Json* slot = &root;
    for (;;) {
        int c = in.skip_ws();
        // A stream failure has already set its own error; only a plain end of input gets this
        // code.
        if (c < 0) return in.peek_fail_end(c, ErrorCode::EofWhileParsingValue);
        switch (c) {
        case 'n':
            ++in.p;
            if (!in.parse_ident("ull")) return false;
            *slot = nullptr;
            break;
        case 't':
            ++in.p;
            if (!in.parse_ident("rue")) return false;
            *slot = true;
            break;
        case 'f':
            ++in.p;
            if (!in.parse_ident("alse")) return false;
            *slot = false;
            break;
        case '"': {
            ++in.p;
            std::string_view s;
            if (!in.parse_str(s)) return false;
            *slot = Json::string_t(s);
            break;
        }
        case '[':
            ++in.p;
            // Takes one nesting level, given back by leave at the closer: with remaining_depth at
            // 3, two containers can be open and a third fails.
            if (!in.enter()) return false;
            *slot = Json::array_t();
            stack.push_back({slot, false, true});
            break;
        case '{':
            ++in.p;
            if (!in.enter()) return false;
            *slot = Json::object_t();
            stack.push_back({slot, true, true});
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n;
                if (!in.parse_number(n)) return false;
                switch (n.kind) {
                case Number::Kind::U64:
                    *slot = n.u;
                    break;
                case Number::Kind::I64:
                    *slot = n.i;
                    break;
                case Number::Kind::F64:
                    *slot = n.f;
                    break;
                }
                break;
            }
            return in.peek_fail(ErrorCode::ExpectedSomeValue);
        }

        // Find the place of the next value, closing the containers that end here.
        for (;;) {
            // With no container open the root is complete; returning here leaves the bytes after
            // it unread.
            if (stack.empty()) return true;
            Frame& top = stack.back();
            if (!top.object) {
                int more = in.has_next_element(top.first);
                if (more < 0) return false;
                if (more) {
                    auto& array = top.node->get_ref<Json::array_t&>();
                    slot = &array.emplace_back();
                    break;
                }
            } else {
                int more = in.has_next_key(top.first);
                if (more < 0) return false;
                if (more) {
                    ++in.p;
                    std::string_view key;
                    if (!in.parse_str(key)) return false;
                    auto& object = top.node->get_ref<Json::object_t&>();
                    // Members usually come in key order (our own writers sort them): append then.
                    if (object.empty() || std::string_view(object.rbegin()->first) < key) {
                        // The test above is strict, so a repeat of the greatest key takes the
                        // other branch: after "a" and "b", "c" is appended while a second "b" is
                        // looked up.
                        slot = &object.emplace_hint(object.end(), std::string(key), nullptr)->second;
                    } else {
                        auto [it, inserted] = object.try_emplace(std::string(key));
                        // A key given again keeps its last value.
                        if (!inserted) it->second = nullptr;
                        slot = &it->second;
                    }
                    // The key is copied into the object before this read, which may refill the
                    // buffer that key views.
                    if (!in.parse_object_colon()) return false;
                    break;
                }
            }
            // The closer was peeked by has_next_*.
            ++in.p;
            // The closed container is itself a finished value, so the loop goes on with its
            // parent: "]]" closes two levels in a row.
            in.leave();
            stack.pop_back();
        }
    }
}

} // namespace

std::expected<Json, Error> parse_value(TextReader& reader) {
    Impl& in = detail::ReaderAccess::impl(reader);
    Json root;
    if (!build(in, root)) return std::unexpected(reader.fix_position(in.take_error()));
    return root;
}

std::expected<Json, Error> parse(std::string_view text, std::uint32_t nesting_limit) {
    TextReader reader(text, nesting_limit);
    auto value = parse_value(reader);
    if (!value) return value;
    if (auto end = reader.end(); !end) return std::unexpected(std::move(end.error()));
    return value;
}

} // namespace tavix::json
