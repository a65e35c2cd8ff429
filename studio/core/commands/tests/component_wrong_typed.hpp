/*
 * Lists single bad requests as data: a command, the key to spoil, the wrong value and the
 * arguments that must stand before it. A full request is the before object with the wrong value
 * set under the key. The order in which a row reads its arguments decides what before has to hold,
 * so a change of that order means a change here too.
 */
#pragma once
// One wrongly typed argument for every row of the component, property and trace commands,
// for the table test that every row binds its arguments before its body runs.
#include "common/json/json.hpp"

#include <vector>

namespace tavix::studio::commands::wrong_typed {

// The texts are string literals and are not owned. The JSON members are held by value, so a test
// can copy before and add to it.
struct WrongTyped {
    const char* command;
    const char* key;
    json::Json wrong;
    // Left out when the wrong key is the first one read, as with repoDir in pipeline_get.
    // Otherwise it must hold each required key read earlier, or the error would name the missing
    // one instead.
    json::Json before = json::Json::object(); // the arguments read before it, rightly typed
};

// Rightly typed arguments that come first in most rows.
inline json::Json repo_and_key() {
    // The folder need not exist, since the request is meant to fail while its arguments are being
    // bound, before a body could look for it.
    return json::Json{{"repoDir", "/nowhere"}, {"key", "k"}};
}

// Each entry spoils one key, often the last required one, so the keys before it are shown to bind
// as well. For capture_invariant_trace the wrong value is "many" for samples, a number, so before
// carries repoDir, key, name and seed; without seed the error would be about seed. The seed is
// given as the string "1" because that argument is text. Entries that need just the project and
// the key take repo_and_key(), and the others write their object out.
inline std::vector<WrongTyped> component_rows() {
    return {
        {"component_add", "description", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_remove", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_discard", "repoDir", true},
        {"component_restore", "key", json::Json::array(), json::Json{{"repoDir", "/nowhere"}}},
        {"pipeline_get", "repoDir", 7},
        {"pipeline_stop", "pause", "yes", repo_and_key()},
        {"pipeline_generate", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"pipeline_survey", "repoDir", 7},
        {"pipeline_artifact", "artifact", 7, repo_and_key()},
        {"component_triage_start", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_triage_retry", "issues", "i1", repo_and_key()},
        {"component_triage_settle", "keep", 7, json::Json{{"repoDir", "/r"}, {"key", "k"}, {"issue", "i"}}},
        {"component_bug_close", "issue", 7, repo_and_key()},
        {"component_take_up", "repoDir", 7},
        {"component_remodel", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_fix_start", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_fix_retry", "issues", json::Json::array({1}), repo_and_key()},
        {"component_proof_start", "repoDir", 7},
        {"component_coverage_start", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"testgen_start", "families", json::Json::object(), repo_and_key()},
        {"apply_fix", "diagnosis", 7, repo_and_key()},
        {"property_add", "definition", 7,
         json::Json{{"repoDir", "/r"}, {"key", "k"}, {"name", "n"}, {"description", "d"}}},
        {"observation_add", "name", 7, repo_and_key()},
        {"property_remove", "name", 7, repo_and_key()},
        {"run_invariants", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"explain_observation_trace", "name", 7, repo_and_key()},
        {"invariant_trace", "seed", 7, json::Json{{"repoDir", "/r"}, {"key", "k"}, {"name", "n"}}},
        {"capture_invariant_trace", "samples", "many",
         json::Json{{"repoDir", "/r"}, {"key", "k"}, {"name", "n"}, {"seed", "1"}}},
        {"explain_invariant_trace", "seed", 7, json::Json{{"repoDir", "/r"}, {"key", "k"}, {"name", "n"}}},
        {"source_file", "path", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"locate_test_source", "name", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"kept_work_forget", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"test_requests_forget", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_export", "dest", 7, repo_and_key()},
        {"component_export_dialog", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"imports_list", "repoDir", 7},
        {"imports_add", "path", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"imports_add_dialog", "repoDir", 7},
        {"imports_open", "name", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"suggestion_decide", "reason", 7,
         json::Json{{"repoDir", "/r"}, {"key", "k"}, {"suggestionId", "s"}, {"decision", "accepted"}}},
        {"reproduction_decide", "subjectKey", 7, repo_and_key()},
        {"unexpected_findings", "key", 7, json::Json{{"repoDir", "/nowhere"}}},
        {"component_test_file_add", "path", 7, repo_and_key()},
        {"component_test_file_add_dialog", "repoDir", 7},
    };
}

} // namespace tavix::studio::commands::wrong_typed
