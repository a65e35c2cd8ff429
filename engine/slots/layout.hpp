#pragma once
// The layout of a state in words: per state variable (in storage order, the feed's) a tree of
// nodes, each keeping the kind its general value has, with the words it takes. The table of
// node kinds, their words, what fits them and how they are fed is doc/slot-tier.md, "The
// layout"; this header is its types.
//
// A layout is one version of a worker's layout family: its nodes and offsets never change once
// made. What grows in place, without changing any word's meaning, is shared by every version of
// the family: the text and element tables, and a set's or map's list of the elements or keys it
// has held (with their ranks in the set order). A widening that changes words makes the next
// version, with the `Relayout` that carries words from the old one (inference.hpp, `widen`).
#include "engine/ir/ir_name.hpp"
#include "engine/runtime/portable.hpp"
#include "engine/slots/kept_share.hpp"
#include "engine/slots/tables.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavix::engine::slots {

using ir::Name;

// `Unseen`: a place no value has reached yet (the items of a list while every list seen was
// empty, the values of a map while every map was, a variable seen only absent): no words, and
// every value misfits it, so the first one widens it to its own kind.
enum class NodeKind : std::uint8_t { Int, Bool, Text, Variant, Set, Record, Tuple, Map, List, General, Unseen };

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

// The elements (of a `Set` node) or the keys (of a `Map` node) a node has held, as ids of the
// layout's element table. A map's value slot j belongs to `ids[j]`; a set's bit i is element id
// i. `order` lists positions of `ids` in the set order of the list (a `ValueSet` of its
// elements), which is also the iteration order of every subset, since no two of its elements
// share the low 32 bits of their placed hash (an element that would is refused: `add`'s
// `Collides`).
struct ElementList {
    enum class Added : std::uint8_t { Known, New, Collides };

    std::vector<std::uint32_t> ids;   // first met first
    std::vector<std::uint32_t> order; // positions in `ids`, in the set order
    std::vector<std::uint32_t> rank;  // per position in `ids`: its place in `order`

    // Adds the element of this id (from `table`), redoing `order` and `rank` when it is new.
    Added add(const ElementTable& table, std::uint32_t id);
    // Its position in `ids`, when it has one.
    std::optional<std::uint32_t> position(std::uint32_t id) const noexcept;

    std::vector<std::uint32_t> position_of; // per element id: its position, or none
    // The ids it held when its layout's plan was made (`LayoutFamily::fix_plan_words`): a map's
    // slots below it name the plan's keys in every worker of the plan.
    std::uint32_t plan_size = 0;
};
using ElementListRef = std::shared_ptr<ElementList>;

struct Node {
    NodeKind kind = NodeKind::General;
    // The words of the node, its children's included.
    std::uint32_t words = 1;
    // `List`: the most items; `Set`: the bits of its mask (a multiple of 64), every element id
    // below it; `Map`: its value slots (key positions below it), after ceil(capacity / 64)
    // presence words.
    std::uint32_t capacity = 0;
    // `Record`: one per field, in the field order; `Tuple`: one per item; `Map`: the value's;
    // `List`: the item's; `Variant`: one payload per tag, in `fields`' order.
    std::vector<NodeId> children;
    // `Record`: the field names in the record's iteration order, as text ids; `Variant`: the
    // tags it has held, as text ids, first met first.
    std::vector<std::uint32_t> fields;
    // `Record`, `Tuple`, `Variant` (each tag's payload, after the tag word), `Map` and `List`
    // (their first slot): where each child's words start, from the node's first word (made by
    // `Layout`).
    std::vector<std::uint32_t> offsets;
    // `Set`, `Map`: what it has held.
    ElementListRef list;

    // `Variant`: the region of the tag of text id `tag`, or `kNoTag` for a tag it has not held.
    static constexpr std::uint32_t kNoTag = UINT32_MAX;
    std::uint32_t tag_index(std::uint64_t tag) const noexcept {
        for (std::uint32_t i = 0; i < fields.size(); ++i)
            if (fields[i] == tag) return i;
        return kNoTag;
    }
};

struct Variable {
    Name name;       // the register's name, as the feed writes it
    std::string key; // the storage key (`Storage::vars`)
    NodeId root = kNoNode;
    std::uint32_t offset = 0; // the first word (the presence word where there is one)
    std::uint32_t words = 0;  // with the presence word
    bool optional = false;    // a presence word first: 0 absent, 1 present
};

class Layout;
using LayoutRef = std::shared_ptr<const Layout>;

// What every version of one worker's layout shares.
struct LayoutFamily {
    TextTable texts;
    ElementTable elements;

    // The kept loops' shared answers (kept_share.hpp) of the programs compiled against version
    // `shared_version`, a plan's layout: the plan this worker posted or took.
    KeptShareRef shared;
    std::uint32_t shared_version = UINT32_MAX;
    void share(KeptShareRef answers, std::uint32_t version) {
        shared = std::move(answers);
        shared_version = version;
        plan_words_ = false;
    }
    // The tables and the lists of `layout` (the shared version's) are now the plan's (taken from
    // it, or it made of them); once only.
    void fix_plan_words(const Layout& layout) noexcept;
    // Whether the plan of `answers` is fixed: ids below these name what the plan names.
    bool plan_fixed(const KeptShare* answers) const noexcept { return plan_words_ && answers == shared.get(); }
    std::uint32_t plan_texts() const noexcept { return plan_texts_; }
    std::uint32_t plan_elements() const noexcept { return plan_elements_; }

private:
    bool plan_words_ = false;
    std::uint32_t plan_texts_ = 0;
    std::uint32_t plan_elements_ = 0;
};
using LayoutFamilyRef = std::shared_ptr<LayoutFamily>;

class Layout {
public:
    // Takes the nodes' kinds, capacities, children, fields and lists and the variables' names,
    // roots and presence words; works out every node's words and offsets and the variables'
    // offsets (the ones given are ignored).
    Layout(LayoutFamilyRef family, std::uint32_t version, std::vector<Node> nodes, std::vector<Variable> variables);

    std::uint32_t version() const noexcept { return version_; }
    std::span<const Variable> variables() const noexcept { return variables_; }
    const Node& node(NodeId id) const noexcept { return nodes_[id]; }
    std::size_t node_count() const noexcept { return nodes_.size(); }
    // The words of a whole state.
    std::uint32_t words() const noexcept { return words_; }
    // The offsets of every word that holds a general value (owned by the state that holds it),
    // ascending.
    std::span<const std::uint32_t> general_words() const noexcept { return general_; }
    // The position of a general word among `general_words`; `kNotGeneral` for another word.
    static constexpr std::uint32_t kNotGeneral = UINT32_MAX;
    std::uint32_t general_index(std::uint32_t offset) const noexcept { return general_index_[offset]; }
    // A state's words with every variable absent or empty: 0, and the integer 0's word in the
    // general words.
    std::span<const Word> empty_words() const noexcept { return empty_; }

    TextTable& texts() const noexcept { return family_->texts; }
    ElementTable& elements() const noexcept { return family_->elements; }
    const LayoutFamilyRef& family() const noexcept { return family_; }

    // The bytes fed for variable i's name: its bytes and 0xff.
    std::string_view name_image(std::size_t i) const noexcept { return name_images_[i]; }

private:
    LayoutFamilyRef family_;
    std::uint32_t version_ = 0;
    std::vector<Node> nodes_;
    std::vector<Variable> variables_;
    std::vector<std::string> name_images_;
    std::vector<std::uint32_t> general_;
    std::vector<std::uint32_t> general_index_; // per word
    std::vector<Word> empty_;
    std::uint32_t words_ = 0;
};

// How the words of one version move into the next, made by `widen`.
class Relayout {
public:
    // The offset in the new layout of an old word that keeps its meaning there; none for a word
    // of a node that became general (the search rewrites its variable's entries as the whole
    // value, doc/slot-tier.md, "Inference and widening").
    std::optional<std::uint32_t> word(std::uint32_t old_offset) const noexcept {
        if (old_offset >= moved_.size() || moved_[old_offset] == kGone) return std::nullopt;
        return moved_[old_offset];
    }
    // The variables whose nodes became general (or otherwise lost their words' meaning).
    std::span<const std::uint32_t> rewritten() const noexcept { return rewritten_; }

    const LayoutRef& from() const noexcept { return from_; }
    const LayoutRef& to() const noexcept { return to_; }

private:
    friend struct RelayoutBuilder;
    static constexpr std::uint32_t kGone = UINT32_MAX;
    LayoutRef from_;
    LayoutRef to_;
    std::vector<std::uint32_t> moved_; // per old word
    std::vector<std::uint32_t> rewritten_;
};

// A layout as data another thread may turn into a layout of its own family: the tables'
// values as `PortableValue`s in id order (so that every id, and every word, means the same in the
// new family), the nodes with their lists as positions in `lists` (a list two nodes share stays
// shared). A search hands one to a worker that has no layout yet, so that it starts from what
// another worker learnt and widened instead of learning and widening it all again.
struct LayoutPlan {
    static constexpr std::uint32_t kNoList = UINT32_MAX;
    struct PlannedNode {
        Node node;                    // its `list` empty: `list` below
        std::uint32_t list = kNoList; // a position in `lists`
    };

    std::uint32_t version = 0;
    std::vector<Name> texts;                      // in id order
    std::vector<runtime::PortableValue> elements; // in id order
    std::vector<ElementList> lists;
    std::vector<PlannedNode> nodes;
    std::vector<Variable> variables;
    // The kept loops' answers shared by the workers whose layout is this one, set where posted.
    KeptShareRef kept;
};

// Made on the layout's own thread; nothing where an element cannot be carried to another.
std::optional<LayoutPlan> plan_of(const Layout& layout);
// A layout of a new family on the calling thread, every text and element at its id in the plan;
// nothing where a table would not give one its id (a table past its cap).
std::optional<LayoutRef> layout_from(const LayoutPlan& plan);

} // namespace tavix::engine::slots
