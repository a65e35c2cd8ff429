// The JSON text writers: compact and pretty, with the same escapes and number forms.
#include "common/json/json.hpp"

#include "common/json/number.hpp"
#include "common/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace tavix::json {

namespace {

// What a byte below 0x80 becomes: 0 for itself, 'u' for \u00XX, else the letter after '\'.
constexpr auto kEscape = [] {
    std::array<char, 128> t{};
    // Marks all control bytes first; the assignments below then replace the ones with a short
    // form. Newline, 0x0A, goes from 'u' to 'n'. Byte 0x7F keeps 0 and is written as it is.
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Copies stretches of plain bytes in one go; `run` is the start of what is not yet copied. For a"b
// the quote at index 1 flushes a, writes \" and sets `run` to 2, and the append after the loop
// adds b.
void append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // The range test must come first, since the table has only 128 entries. Higher bytes pass
        // through unchanged, so the caller has to supply valid UTF-8.
        if (c >= 0x80 || kEscape[c] == 0) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        char e = kEscape[c];
        out += '\\';
        out += e;
        if (e == 'u') {
            out += "00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

template <typename T> void append_integer(std::string& out, T v) {
    // The longest 64-bit values, signed or unsigned, take 20 characters, so `to_chars` cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get_ref<const Json::boolean_t&>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        append_integer(out, v.get_ref<const Json::number_integer_t&>());
        break;
    case Json::value_t::number_unsigned:
        append_integer(out, v.get_ref<const Json::number_unsigned_t&>());
        break;
    case Json::value_t::number_float: {
        double f = v.get_ref<const Json::number_float_t&>();
        // JSON has no NaN or infinity.
        if (std::isfinite(f)) {
            out += format_f64(f);
        } else {
            out += "null";
        }
        break;
    }
    case Json::value_t::string:
        append_quoted(out, v.get_ref<const Json::string_t&>());
        break;
    // Arrays, objects and binary values write nothing here; `write` opens them itself before it
    // falls back to this function.
    default:
        break;
    }
}

void newline(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
}

// Walks the value with an explicit stack, so a deep document cannot overflow the call stack.
void write(std::string& out, const Json& root, bool pretty) {
    // One container still open. Only the cursor that fits the type of `node` is used; `first`
    // stays true until an element is written.
    struct Frame {
        const Json* node;
        Json::array_t::const_iterator ai;
        Json::object_t::const_iterator oi;
        std::size_t index = 0; // for binary values
        bool first = true;
    };
    std::vector<Frame> stack;
    // The value to write in this round; null means to carry on with the innermost open container.
    const Json* next = &root;
    for (;;) {
        if (next) {
            const Json& v = *next;
            next = nullptr;
            if (v.is_array()) {
                out += '[';
                stack.push_back({&v, v.get_ref<const Json::array_t&>().begin(), {}, 0, true});
            } else if (v.is_object()) {
                out += '{';
                stack.push_back({&v, {}, v.get_ref<const Json::object_t&>().begin(), 0, true});
            } else if (v.is_binary()) {
                // Bytes have no JSON form of their own: written as the array of their values.
                out += '[';
                stack.push_back({&v, {}, {}, 0, true});
            } else {
                append_scalar(out, v);
            }
        }
        // A scalar root pushes no frame and ends here at once; a container root ends here after
        // its closing bracket.
        if (stack.empty()) return;
        Frame& top = stack.back();
        // Elements of the root container see depth 1 and are indented by two spaces.
        const std::size_t depth = stack.size();
        bool more = false;
        if (top.node->is_array()) {
            auto& array = top.node->get_ref<const Json::array_t&>();
            if (top.ai != array.end()) {
                if (!top.first) out += ',';
                if (pretty) newline(out, depth);
                // The cursor moves on before the child is written, so the loop resumes at the
                // following element once the child's frame is gone. The `top` reference is not
                // used after the next push, which may move the frames.
                next = &*top.ai++;
                more = true;
            }
        } else if (top.node->is_object()) {
            auto& object = top.node->get_ref<const Json::object_t&>();
            if (top.oi != object.end()) {
                if (!top.first) out += ',';
                if (pretty) newline(out, depth);
                append_quoted(out, top.oi->first);
                out += pretty ? ": " : ":";
                next = &top.oi->second;
                ++top.oi;
                more = true;
            }
        } else {
            auto& bytes = top.node->get_binary();
            if (top.index < bytes.size()) {
                if (!top.first) out += ',';
                if (pretty) newline(out, depth);
                // Bytes are written directly; `next` stays null and the next round returns to this
                // same frame.
                append_integer(out, static_cast<unsigned>(bytes[top.index++]));
                more = true;
            }
        }
        if (more) {
            top.first = false;
            continue;
        }
        // Both flags are read before `pop_back`, which destroys the frame that `top` refers to.
        bool empty = top.first;
        bool object = top.node->is_object();
        stack.pop_back();
        // After the pop, the stack size is the depth of the line that opened the container, so the
        // brackets align. An empty container skips this and stays [] or {}.
        if (pretty && !empty) newline(out, stack.size());
        out += object ? '}' : ']';
    }
}

} // namespace

// Pure ASCII text skips the UTF-8 check. At the first higher byte the whole string is checked
// once, hence the `break`; invalid text goes through `lossy_utf8` before it is escaped.
void append_quoted(std::string& out, std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (!is_valid_utf8(s)) {
                append_escaped(out, lossy_utf8(s));
                return;
            }
            break;
        }
    }
    append_escaped(out, s);
}

std::string to_compact(const Json& value) {
    std::string out;
    write(out, value, false);
    return out;
}

std::string to_pretty(const Json& value) {
    std::string out;
    write(out, value, true);
    return out;
}

} // namespace tavix::json
