#include "engine/slots/feed.hpp"

#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/slots/bytes.hpp"

#include <algorithm>

namespace tavix::engine::slots {
namespace {

using runtime::Kind;
using runtime::kind_number;

[[gnu::always_inline]] inline void kind(FeedBytes& out, Kind k) {
    out.word(kind_number(k));
}

using detail::bit;

class Feeder {
public:
    Feeder(const SlotState& state, FeedBytes& out)
        : state_(state), layout_(state.layout()), words_(state.data()), out_(out) {}

    void node(NodeId id, std::uint32_t at) {
        const Node& n = layout_.node(id);
        switch (n.kind) {
        case NodeKind::Int:
            kind(out_, Kind::Int);
            out_.word(words_[at]);
            return;
        case NodeKind::Bool:
            kind(out_, Kind::Bool);
            out_.byte(words_[at] != 0 ? 1 : 0);
            return;
        case NodeKind::Text:
            out_.append(layout_.texts().image(static_cast<std::uint32_t>(words_[at])));
            return;
        case NodeKind::Variant: {
            kind(out_, Kind::Variant);
            out_.append(layout_.texts().name_image(static_cast<std::uint32_t>(words_[at])));
            const std::uint32_t i = n.tag_index(words_[at]);
            node(n.children[i], at + n.offsets[i]);
            return;
        }
        case NodeKind::Set:
            kind(out_, Kind::Set);
            for (const std::uint32_t p : n.list->order) {
                const std::uint32_t e = n.list->ids[p];
                if (e < n.capacity && bit(words_ + at, e)) out_.append(layout_.elements().image(e));
            }
            return;
        case NodeKind::Record:
            kind(out_, Kind::Record);
            for (std::size_t i = 0; i < n.fields.size(); ++i) {
                out_.append(layout_.texts().name_image(n.fields[i]));
                node(n.children[i], at + n.offsets[i]);
            }
            return;
        case NodeKind::Tuple:
            kind(out_, Kind::Tuple);
            for (std::size_t i = 0; i < n.children.size(); ++i) node(n.children[i], at + n.offsets[i]);
            return;
        case NodeKind::Map: {
            kind(out_, Kind::Map);
            const std::uint32_t value_words = layout_.node(n.children[0]).words;
            for (const std::uint32_t p : n.list->order) {
                if (p >= n.capacity || !bit(words_ + at, p)) continue;
                out_.append(layout_.elements().image(n.list->ids[p]));
                node(n.children[0], at + n.offsets[0] + p * value_words);
            }
            return;
        }
        case NodeKind::List: {
            kind(out_, Kind::List);
            const std::uint32_t item_words = layout_.node(n.children[0]).words;
            const Word length = words_[at];
            for (std::uint32_t j = 0; j < length; ++j) node(n.children[0], at + n.offsets[0] + j * item_words);
            return;
        }
        case NodeKind::General:
            runtime::hash_feed(state_.general(at), out_);
            return;
        case NodeKind::Unseen:
            // Holds no value: no state reaches it.
            return;
        }
    }

private:
    const SlotState& state_;
    const Layout& layout_;
    const Word* words_;
    FeedBytes& out_;
};

} // namespace

void FeedBytes::grow(std::size_t more) {
    const std::size_t used = size();
    const std::size_t cap = cap_ == nullptr ? 0 : static_cast<std::size_t>(cap_ - data_.get());
    const std::size_t want = std::max(cap * 2, used + more);
    auto bytes = std::make_unique<char[]>(want);
    if (used != 0) std::memcpy(bytes.get(), data_.get(), used);
    data_ = std::move(bytes);
    end_ = data_.get() + used;
    cap_ = data_.get() + want;
}

void feed_node(const SlotState& state, NodeId node, std::uint32_t offset, FeedBytes& out) {
    Feeder(state, out).node(node, offset);
}

void feed_variable(const SlotState& state, std::uint32_t var, FeedBytes& out) {
    const Layout& layout = state.layout();
    const Variable& v = layout.variables()[var];
    std::uint32_t at = v.offset;
    if (v.optional && state.words()[at++] == 0) return;
    out.append(layout.name_image(var));
    Feeder(state, out).node(v.root, at);
}

void feed_variable(const SlotState& state, std::uint32_t var, std::string& out) {
    FeedBytes bytes;
    feed_variable(state, var, bytes);
    out.append(bytes.view());
}

void feed_state(const SlotState& state, std::string& out) {
    FeedBytes bytes;
    for (std::uint32_t i = 0; i < state.layout().variables().size(); ++i) feed_variable(state, i, bytes);
    out.append(bytes.view());
}

std::uint64_t slot_hash(const SlotState& state) {
    std::string bytes;
    feed_state(state, bytes);
    return runtime::FingerprintHasher::of_bytes(bytes.data(), bytes.size());
}

} // namespace tavix::engine::slots
