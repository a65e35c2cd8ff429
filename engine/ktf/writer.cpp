/*
 * Writes trace values and JSON documents as JSON text, and also turns trace values into document
 * nodes. Each token is put together in piece_ with the comma, line break and indentation due
 * before it, then goes to out_ in one write; open_ and after_key_ carry the state that decides on
 * these. Callers must pair each begin with its end and call key() before each value inside an
 * object. The walks over values and documents keep their own stacks instead of recursing, and a
 * failed write ends them at once with its status.
 */
#include "engine/ktf/writer.hpp"

#include "engine/ktf/inline_stack.hpp"

#include <charconv>

namespace tavix::engine::ktf {

using value::Kind;
using value::Value;

namespace {

// The longest 64-bit integers take 20 characters, sign included, so the conversion always fits the
// buffer and its error code needs no look.
template <typename I> void append_integer(std::string& out, I v) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

} // namespace

// ---- tokens --------------------------------------------------------------------------------

void JsonWriter::prefix() {
    // Starts the piece afresh, so callers must append their token after this call, not before it.
    piece_.clear();
    // The value after a key belongs on the same line and takes no comma, as key() has already
    // written the separator for the whole member.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // The outermost value has nothing before it.
    if (open_.empty()) return;
    Open& top = open_.back();
    if (!top.empty) piece_ += ',';
    top.empty = false;
    if (layout_ == Layout::Pretty) {
        piece_ += '\n';
        // Two spaces per open container, on top of the level the writer starts from. At base level
        // 0 the items of [1,2] come out as a line break, two spaces and 1, then a comma, a line
        // break, two spaces and 2.
        piece_.append(2 * (base_level_ + open_.size()), ' ');
    }
}

Status JsonWriter::put(std::string_view token) {
    prefix();
    piece_.append(token);
    return out_.write(piece_);
}

Status JsonWriter::open(char bracket, bool object) {
    // Must come before the push: the bracket is an item of the enclosing container, and prefix()
    // looks at the top of open_ to place its comma and indentation.
    TAVIX_TRY_VOID(put(std::string_view(&bracket, 1)));
    open_.push_back({object, true});
    return {};
}

// Needs an open container. Popping before the indentation is computed lines the bracket up with
// the line that opened it, and an empty container closes on the same line, giving [] or {} in the
// pretty layout too.
Status JsonWriter::close(char bracket) {
    const bool empty = open_.back().empty;
    open_.pop_back();
    piece_.clear();
    if (!empty && layout_ == Layout::Pretty) {
        piece_ += '\n';
        piece_.append(2 * (base_level_ + open_.size()), ' ');
    }
    piece_ += bracket;
    return out_.write(piece_);
}

Status JsonWriter::begin_object() {
    return open('{', true);
}
Status JsonWriter::end_object() {
    return close('}');
}
Status JsonWriter::begin_array() {
    return open('[', false);
}
Status JsonWriter::end_array() {
    return close(']');
}

Status JsonWriter::key(std::string_view name) {
    prefix();
    json::append_quoted(piece_, name);
    piece_ += layout_ == Layout::Pretty ? ": " : ":";
    // Set only after prefix() has run for the key itself; the next token clears it again.
    after_key_ = true;
    return out_.write(piece_);
}

Status JsonWriter::null() {
    return put("null");
}

Status JsonWriter::boolean(bool b) {
    return put(b ? "true" : "false");
}

Status JsonWriter::number(std::int64_t n) {
    // prefix() has emptied piece_, so the digits go straight into it without a temporary string.
    prefix();
    append_integer(piece_, n);
    return out_.write(piece_);
}

Status JsonWriter::unsigned_number(std::uint64_t n) {
    prefix();
    append_integer(piece_, n);
    return out_.write(piece_);
}

Status JsonWriter::string(std::string_view s) {
    prefix();
    json::append_quoted(piece_, s);
    return out_.write(piece_);
}

// ---- values --------------------------------------------------------------------------------

Status JsonWriter::value(const Value& root) {
    struct Frame {
        const Value* v;
        std::size_t next;
    };
    detail::InlineStack<Frame, 16> stack;
    const Value* v = &root;
    for (;;) {
        if (v != nullptr) {
            switch (v->kind()) {
            case Kind::Bool:
                TAVIX_TRY_VOID(boolean(v->as_bool()));
                break;
            case Kind::Number:
                TAVIX_TRY_VOID(number(v->as_number()));
                break;
            case Kind::String:
                TAVIX_TRY_VOID(string(v->as_string()));
                break;
            case Kind::BigInt:
                TAVIX_TRY_VOID(begin_object());
                TAVIX_TRY_VOID(key("#bigint"));
                // Written as a decimal string and not as a JSON number, so the digits do not
                // depend on the number range of whoever reads them.
                TAVIX_TRY_VOID(string(v->as_bigint().decimal()));
                TAVIX_TRY_VOID(end_object());
                break;
            case Kind::Unserializable:
                TAVIX_TRY_VOID(begin_object());
                TAVIX_TRY_VOID(key("#unserializable"));
                TAVIX_TRY_VOID(string(v->as_unserializable().text));
                TAVIX_TRY_VOID(end_object());
                break;
            case Kind::List:
                TAVIX_TRY_VOID(begin_array());
                stack.push({v, 0});
                break;
            case Kind::Tuple:
            case Kind::Set:
            case Kind::Map:
                TAVIX_TRY_VOID(begin_object());
                // These kinds have no JSON form of their own, so they become an object with one
                // tagged array: the tuple of 1 and 2 gives {"#tup":[1,2]}.
                TAVIX_TRY_VOID(key(v->is(Kind::Tuple) ? "#tup" : v->is(Kind::Set) ? "#set" : "#map"));
                TAVIX_TRY_VOID(begin_array());
                stack.push({v, 0});
                break;
            case Kind::Record:
                TAVIX_TRY_VOID(begin_object());
                stack.push({v, 0});
                break;
            }
            v = nullptr;
        }
        if (stack.empty()) return {};
        Frame& f = stack.back();
        const Value& c = *f.v;
        switch (c.kind()) {
        case Kind::List:
        case Kind::Tuple:
        case Kind::Set: {
            const std::vector<Value>& elements = c.is(Kind::List)    ? c.as_list()
                                                 : c.is(Kind::Tuple) ? c.as_tuple().elements
                                                                     : c.as_set().elements();
            if (f.next < elements.size()) {
                // The index moves on before the child is started, so the container resumes at the
                // following element once the child is done.
                v = &elements[f.next++];
                continue;
            }
            TAVIX_TRY_VOID(end_array());
            // A list opened only an array; a tuple or set opened an object around it as well.
            if (!c.is(Kind::List)) TAVIX_TRY_VOID(end_object());
            break;
        }
        case Kind::Map: {
            // Slot 2i opens entry i's pair and gives its key, slot 2i+1 its value.
            const auto& entries = c.as_map().entries();
            const std::size_t i = f.next;
            if (i < 2 * entries.size()) {
                ++f.next;
                if (i % 2 == 0) {
                    // An even slot after the first finds the previous pair still open. With
                    // entries 1 to true and 2 to false, slot 2 closes [1,true] before opening the
                    // pair of key 2, and the result is {"#map":[[1,true],[2,false]]}.
                    if (i > 0) TAVIX_TRY_VOID(end_array());
                    TAVIX_TRY_VOID(begin_array());
                    v = &entries[i / 2].first;
                } else {
                    v = &entries[i / 2].second;
                }
                continue;
            }
            // Closes the last pair. An empty map never opened one and ends as {"#map":[]}.
            if (!entries.empty()) TAVIX_TRY_VOID(end_array());
            TAVIX_TRY_VOID(end_array());
            TAVIX_TRY_VOID(end_object());
            break;
        }
        case Kind::Record: {
            const auto& fields = c.as_record().fields();
            if (f.next < fields.size()) {
                const auto& field = fields[f.next++];
                TAVIX_TRY_VOID(key(field.first));
                v = &field.second;
                continue;
            }
            TAVIX_TRY_VOID(end_object());
            break;
        }
        default:
            break;
        }
        // Reached only when the container has been closed, since the branches that still have a
        // child continue the loop.
        stack.pop();
    }
}

// Walks like value(), with an iterator into each open container as its place. The document must
// not change during the walk, as the frames point into it.
Status JsonWriter::json(const json::Json& root) {
    using It = json::Json::const_iterator;
    struct Frame {
        const json::Json* container;
        It next;
    };
    std::vector<Frame> stack;
    const json::Json* v = &root;
    for (;;) {
        if (v != nullptr) {
            switch (v->type()) {
            case json::Json::value_t::object:
                TAVIX_TRY_VOID(begin_object());
                stack.push_back({v, v->cbegin()});
                break;
            case json::Json::value_t::array:
                TAVIX_TRY_VOID(begin_array());
                stack.push_back({v, v->cbegin()});
                break;
            case json::Json::value_t::string:
                TAVIX_TRY_VOID(string(v->get_ref<const std::string&>()));
                break;
            case json::Json::value_t::boolean:
                TAVIX_TRY_VOID(boolean(v->get<bool>()));
                break;
            // Kept apart from the signed case, because values above the int64 maximum would come
            // out negative there.
            case json::Json::value_t::number_unsigned:
                TAVIX_TRY_VOID(unsigned_number(v->get<std::uint64_t>()));
                break;
            case json::Json::value_t::number_integer:
                TAVIX_TRY_VOID(number(v->get<std::int64_t>()));
                break;
            case json::Json::value_t::number_float:
                // Floats take the text the compact document form gives them, so both ways of
                // writing agree on the digits.
                TAVIX_TRY_VOID(put(json::to_compact(*v)));
                break;
            // Takes null and also the types that have no JSON text, such as binary.
            default:
                TAVIX_TRY_VOID(null());
                break;
            }
            v = nullptr;
        }
        if (stack.empty()) return {};
        Frame& f = stack.back();
        if (f.next != f.container->cend()) {
            // Only object iterators have a key, so the container's type is asked first.
            if (f.container->is_object()) TAVIX_TRY_VOID(key(f.next.key()));
            v = &*f.next;
            ++f.next;
            continue;
        }
        // Read before the pop, which ends the life of the frame f refers to.
        const bool object = f.container->is_object();
        stack.pop_back();
        TAVIX_TRY_VOID(object ? end_object() : end_array());
    }
}

// Writes one member into an object that the caller has already opened. Each element is a walk of
// its own, but open_ carries on across them, so commas and indentation stay right.
Status JsonWriter::tagged_array(std::string_view tag, const std::vector<Value>& elements) {
    TAVIX_TRY_VOID(key(tag));
    TAVIX_TRY_VOID(begin_array());
    for (const Value& e : elements) TAVIX_TRY_VOID(value(e));
    return end_array();
}

// Writes the content of v as members of the object already open, without braces of its own, so
// that it can stand beside members written earlier. A record gives one member per field, and none
// when empty; the tagged kinds give their single tagged member. Scalars and lists have no member
// name to go under, so they fail before anything is written.
Status JsonWriter::members_of(const Value& v) {
    switch (v.kind()) {
    case Kind::Record:
        for (const auto& [name, field] : v.as_record()) {
            TAVIX_TRY_VOID(key(name));
            TAVIX_TRY_VOID(value(field));
        }
        return {};
    case Kind::BigInt:
        TAVIX_TRY_VOID(key("#bigint"));
        return string(v.as_bigint().decimal());
    case Kind::Tuple:
        return tagged_array("#tup", v.as_tuple().elements);
    case Kind::Set:
        return tagged_array("#set", v.as_set().elements());
    case Kind::Map:
        TAVIX_TRY_VOID(key("#map"));
        TAVIX_TRY_VOID(begin_array());
        for (const auto& [k, e] : v.as_map()) {
            TAVIX_TRY_VOID(begin_array());
            TAVIX_TRY_VOID(value(k));
            TAVIX_TRY_VOID(value(e));
            TAVIX_TRY_VOID(end_array());
        }
        return end_array();
    case Kind::Unserializable:
        TAVIX_TRY_VOID(key("#unserializable"));
        return string(v.as_unserializable().text);
    case Kind::Bool:
        return fail("can only flatten structs and maps (got a boolean)");
    case Kind::Number:
        return fail("can only flatten structs and maps (got an integer)");
    case Kind::String:
        return fail("can only flatten structs and maps (got a string)");
    case Kind::List:
        return fail("can only flatten structs and maps (got a sequence)");
    }
    return {};
}

std::string to_compact_text(const Value& v) {
    std::string text;
    StringOutput out(text);
    JsonWriter writer(out);
    (void)writer.value(v); // memory cannot fail
    return text;
}

// At base level 0 the tuple of 1 takes five lines: the brace, "#tup": [ after two spaces, 1 after
// four, the bracket after two, and the closing brace.
std::string to_pretty_text(const Value& v) {
    std::string text;
    StringOutput out(text);
    JsonWriter writer(out, Layout::Pretty);
    (void)writer.value(v);
    return text;
}

// ---- documents -------------------------------------------------------------------------------

json::Json to_json(const Value& root) {
    using json::Json;
    struct Job {
        const Value* from;
        Json* to;
    };
    Json out;
    // Each job names a value and the node to fill. The last one added is taken first, which does
    // not affect the result, as each node already has its place.
    std::vector<Job> jobs{{&root, &out}};
    // An array node sized to its elements, each filled from the job list.
    auto array_of = [&jobs](const std::vector<Value>& elements, Json& node) {
        node = Json::array();
        auto& array = node.get_ref<Json::array_t&>();
        // Sized once before any address is taken; growing the array later would move its nodes and
        // leave the queued pointers dangling.
        array.resize(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) jobs.push_back({&elements[i], &array[i]});
    };
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        const Value& v = *job.from;
        Json& node = *job.to;
        switch (v.kind()) {
        case Kind::Bool:
            node = v.as_bool();
            break;
        case Kind::Number:
            node = v.as_number();
            break;
        case Kind::String:
            node = v.as_string();
            break;
        case Kind::BigInt:
            node = Json::object({{"#bigint", v.as_bigint().decimal()}});
            break;
        case Kind::Unserializable:
            node = Json::object({{"#unserializable", v.as_unserializable().text}});
            break;
        case Kind::List:
            array_of(v.as_list(), node);
            break;
        case Kind::Tuple:
            node = Json::object();
            // The subscript creates the member as null, and array_of then turns it into the array.
            array_of(v.as_tuple().elements, node["#tup"]);
            break;
        case Kind::Set:
            node = Json::object();
            array_of(v.as_set().elements(), node["#set"]);
            break;
        case Kind::Map: {
            node = Json::object();
            Json& pairs = node["#map"];
            pairs = Json::array();
            auto& array = pairs.get_ref<Json::array_t&>();
            const auto& entries = v.as_map().entries();
            array.resize(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                array[i] = Json::array();
                auto& pair = array[i].get_ref<Json::array_t&>();
                // Both halves exist before their addresses are queued, for the same reason as the
                // outer array.
                pair.resize(2);
                jobs.push_back({&entries[i].first, &pair[0]});
                jobs.push_back({&entries[i].second, &pair[1]});
            }
            break;
        }
        case Kind::Record: {
            node = Json::object();
            auto& object = node.get_ref<Json::object_t&>();
            for (const auto& [name, field] : v.as_record()) {
                // Field names arrive ascending and without repeats, so the end is the right hint
                // and each emplace makes a new slot. The slot holds null until its job runs, and
                // its address stays valid while later members are added, since object_t is a
                // node-based map.
                Json& slot = object.emplace_hint(object.end(), name, nullptr)->second;
                jobs.push_back({&field, &slot});
            }
            break;
        }
        }
    }
    return out;
}

} // namespace tavix::engine::ktf
