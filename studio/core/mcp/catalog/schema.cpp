/*
 * Rewrites a generated JSON schema into a plainer one, with a oneOf at its root folded into a
 * single object where the variants share a string constant as their tag. reshape is the way in: it
 * drops the root's metadata, has scrub clean the tree recursively, then has flatten_tagged merge
 * the variants. What the merge loses in structure, such as which member belongs to which variant,
 * it writes into the descriptions. A root that does not fit the tagged pattern passes through the
 * merge unchanged.
 */
#include "studio/core/mcp/catalog/schema.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::mcp::catalog {
using json::Json;

// Edits in place and visits arrays as well as objects, which is how it reaches the variants under
// oneOf. Scalars are left as they are.
void scrub(Json& schema) {
    if (schema.is_array()) {
        for (auto& element : schema) scrub(element);
        return;
    }
    if (!schema.is_object()) return;
    schema.erase("format");
    schema.erase("default");
    // Only a literal true is removed, since it is what JSON Schema assumes anyway. False or a
    // schema restricts the object and stays.
    if (auto it = schema.find("additionalProperties"); it != schema.end() && it->is_boolean() && it->get<bool>())
        schema.erase(it);
    // Takes "null" out of a type list and unwraps a single survivor: ["string", "null"] becomes
    // "string", while ["string", "integer", "null"] stays a list of two.
    if (auto it = schema.find("type"); it != schema.end() && it->is_array()) {
        Json kept = Json::array();
        for (auto& t : *it)
            if (!(t.is_string() && t.get_ref<const std::string&>() == "null")) kept.push_back(t);
        if (kept.size() == 1)
            *it = kept[0];
        else
            *it = std::move(kept);
    }
    // With "null" gone from the type, a null among the allowed values would contradict it.
    if (auto it = schema.find("enum"); it != schema.end() && it->is_array()) {
        Json kept = Json::array();
        for (auto& v : *it)
            if (!v.is_null()) kept.push_back(v);
        *it = std::move(kept);
    }
    // The erasures on this object are finished before the loop starts; the recursion changes only
    // the children, so the iterator stays valid.
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        // The keys below "properties" are member names, not schema keywords. Scrubbing the map
        // itself would delete a member that happens to be called "format" or "default", so only
        // its values are scrubbed.
        if (it.key() == "properties") {
            if (it->is_object())
                for (auto& member : *it) scrub(member);
            continue;
        }
        scrub(*it);
    }
}

namespace {

// The result points into the variant and is valid only as long as that is. Null means the variant
// lacks the tag as a string constant.
const Json* tag_const(const Json& variant, const std::string& tag) {
    auto props = variant.find("properties");
    if (props == variant.end() || !props->is_object()) return nullptr;
    auto member = props->find(tag);
    if (member == props->end() || !member->is_object()) return nullptr;
    auto c = member->find("const");
    if (c == member->end() || !c->is_string()) return nullptr;
    return &*c;
}

std::vector<std::string> required_names(const Json& variant) {
    std::vector<std::string> out;
    auto req = variant.find("required");
    if (req == variant.end() || !req->is_array()) return out;
    for (const auto& r : *req)
        if (r.is_string()) out.push_back(r.get<std::string>());
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += between;
        out += p;
    }
    return out;
}

} // namespace

void flatten_tagged(Json& schema) {
    if (!schema.is_object()) return;
    auto one_of = schema.find("oneOf");
    if (one_of == schema.end() || !one_of->is_array() || one_of->empty()) return;
    const Json variants = *one_of;
    auto first_props = variants[0].find("properties");
    if (first_props == variants[0].end() || !first_props->is_object()) return;
    // The first property of the first variant with a string const becomes the tag; no other
    // candidate is tried if the remaining variants lack it.
    std::string tag;
    for (auto it = first_props->begin(); it != first_props->end(); ++it) {
        if (!it->is_object()) continue;
        auto c = it->find("const");
        if (c != it->end() && c->is_string()) {
            tag = it.key();
            break;
        }
    }
    if (tag.empty()) return;
    std::vector<std::string> values;
    // One variant without the tag stops the merge. The schema has not been written to yet, so
    // returning here leaves it whole.
    for (const auto& v : variants) {
        const Json* c = tag_const(v, tag);
        if (!c) return;
        values.push_back(c->get<std::string>());
    }

    Json members = Json::object();
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // The lookup on a const value needs the key to exist; tag_const has already established
        // that for each variant.
        const Json& props = variants[i]["properties"];
        for (auto it = props.begin(); it != props.end(); ++it) {
            if (it.key() == tag) continue;
            // The first variant that declares a name supplies its schema; later ones only add
            // their tag value to the name's list.
            if (!members.contains(it.key())) members[it.key()] = *it;
            auto entry = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == it.key(); });
            if (entry == seen.end())
                seen.push_back({it.key(), {values[i]}});
            else
                entry->second.push_back(values[i]);
        }
    }
    for (const auto& [name, tags] : seen) {
        // A name found in all variants needs no note. With tag "kind" and variants a, b and c, a
        // member of a and c gets "Only for kind a, c." after its own description.
        if (tags.size() >= variants.size()) continue;
        Json& member = members[name];
        if (!member.is_object()) continue;
        std::string note = "Only for " + tag + " " + joined(tags, ", ") + ".";
        auto d = member.find("description");
        if (d != member.end() && d->is_string())
            member["description"] = d->get<std::string>() + " " + note;
        else
            member["description"] = note;
    }

    // Each variant's own required list and description survive only as text on the tag, for
    // example "`add` (needs name)." followed by the description.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        std::vector<std::string> needs;
        for (auto& r : required_names(variants[i]))
            if (r != tag) needs.push_back(r);
        std::string line = "`" + values[i] + "` (needs " + joined(needs, ", ") + ").";
        auto d = variants[i].find("description");
        if (d != variants[i].end() && d->is_string()) line += " " + d->get<std::string>();
        lines.push_back(std::move(line));
    }
    Json tag_schema{{"type", "string"}, {"enum", Json(values)}, {"description", joined(lines, " ")}};

    Json properties = Json::object();
    properties[tag] = std::move(tag_schema);
    for (auto it = members.begin(); it != members.end(); ++it) properties[it.key()] = *it;

    // Keeps the names that all variants require; starting from the first variant's list is enough,
    // as a name missing there cannot qualify. Lists of kind, id, name and of kind, id leave kind
    // and id.
    Json required = Json::array();
    for (const auto& name : required_names(variants[0])) {
        bool everywhere = true;
        for (const auto& v : variants) {
            auto names = required_names(v);
            if (std::find(names.begin(), names.end(), name) == names.end()) everywhere = false;
        }
        if (everywhere) required.push_back(name);
    }
    schema.erase("oneOf");
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
}

// Only the root loses its title and description. Those of variants and members stay, because
// flatten_tagged builds its texts from the descriptions.
Json reshape(Json generated) {
    if (generated.is_object()) {
        generated.erase("$schema");
        generated.erase("title");
        generated.erase("description");
        if (!generated.contains("type")) generated["type"] = "object";
    }
    scrub(generated);
    flatten_tagged(generated);
    return generated;
}

} // namespace tavix::studio::mcp::catalog
