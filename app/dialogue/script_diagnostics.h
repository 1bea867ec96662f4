// Diagnostics over one episode script (EpisodeScript as JSON). They only
// report; none changes the script. They walk `scenes` / `dialogue`
// leniently (missing or empty: nothing; entries that are no records:
// skipped) but raise DialogueValueError when such a field holds a non-zero
// number or true.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"

#include <set>
#include <string>
#include <string_view>

namespace vantoro::dialogue {

// Clipped writing: runs of short lines, lines cut by too many sentence stops,
// and loud cues on a scrap of a line.
IssueList staccato_issues(const Json& script);

// Lines whose cue claims a high emotion tier, force level or intensity while
// the sentence itself has no rhetorical question, self-correction, repeated
// phrase or continuing run.
IssueList syntax_emotion_issues(const Json& script);

// Whether the CJK ideographs of a text repeat a phrase of 2-4 characters.
bool has_repeated_phrase(std::string_view text);

// Scenes whose stage directions repeat a prop-state change of an earlier scene.
IssueList prop_state_repetition_issues(const Json& script);

// The four-character windows of the ideograph runs of an action text that
// hold a state-change verb.
std::set<std::string> state_shingles(const Json& value, std::size_t width = 4);

}  // namespace vantoro::dialogue
