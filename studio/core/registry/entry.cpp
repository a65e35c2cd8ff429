/*
 * Maps registry entries to JSON and back. The Record and Tagged tables drive both directions:
 * write_entry cleans a copy, serializes it and lays it out again with indentation, while
 * read_entry checks the encoding and then parses by the same tables. The order inside each table
 * is part of the file format.
 */
#include "studio/core/registry/entry.hpp"

#include "common/json/codec.hpp"
#include "common/text.hpp"

namespace tavix::json {
using tavix::studio::registry::InstanceEntry;
using tavix::studio::registry::PageGui;
using tavix::studio::registry::Window;

template <> struct Record<Window> {
    static constexpr std::string_view name = "Window";
    // A window has no members of its own, so its object form is just {"kind":"window"}.
    static constexpr auto fields = entries();
};

template <> struct Record<PageGui> {
    using T = PageGui;
    static constexpr std::string_view name = "Page";
    static constexpr auto fields = entries(field<&T::address>("address"), field<&T::token>("token"));
};

template <> struct Tagged<tavix::studio::registry::Gui> {
    static constexpr std::string_view name = "Gui";
    static constexpr std::string_view tag = "kind";
    // The tag's value picks the alternative: "page" reads a PageGui, "window" a Window, and
    // another value is an error.
    static constexpr auto variants =
        entries(variant_of<PageGui>("page", "Page"), variant_of<Window>("window", "Window"));
};

template <> struct Record<InstanceEntry> {
    using T = InstanceEntry;
    static constexpr std::string_view name = "InstanceEntry";
    // This order sets both the written member order and the positions of the array form, as in
    // [3,2,["/a"],null,1]. Members marked Absent::Default may be missing and keep the struct's
    // initial value; pid, port and startedAt are required.
    static constexpr auto fields =
        entries(field<&T::pid>("pid"), field<&T::port>("port"), field<&T::project_dirs>("projectDirs", Absent::Default),
                field<&T::workspace>("workspace", Absent::Default), field<&T::started_at>("startedAt"),
                field<&T::gui>("gui", Absent::Default));
};

} // namespace tavix::json

namespace tavix::studio::registry {

std::optional<Page> InstanceEntry::page() const {
    if (const auto* p = std::get_if<PageGui>(&gui)) return Page{p->address, p->token};
    return std::nullopt;
}

Result<std::string> write_entry(const InstanceEntry& entry) {
    InstanceEntry clean = entry;
    // Folder names are raw bytes on Linux, but JSON text must be UTF-8. Bad bytes are replaced in
    // the copy, and the caller's entry stays as it was.
    for (auto& dir : clean.project_dirs) dir = lossy_utf8(dir);
    auto text = TAVIX_TRY(json::to_text_ordered(clean));
    // Declaration order survives the pretty layout only in an order-keeping document.
    return nlohmann::ordered_json::parse(text).dump(2);
}

Result<InstanceEntry> read_entry(std::string_view text) {
    // The whole text is checked first, so a bad byte gives this message wherever it stands, even
    // inside a member the reader would skip.
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    auto entry = json::from_text<InstanceEntry>(text);
    if (!entry) return fail(entry.error().to_string());
    return std::move(*entry);
}

} // namespace tavix::studio::registry
