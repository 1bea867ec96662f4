// The stored episode script: its file names, its content fingerprint and its
// readable text copy.
//
// Each episode is kept three ways: `03_scripts/episode_<NNN>.json`, an entry
// of `03_scripts_index.json`, and the text copy `03_scripts_txt/第<NNN>集.txt`
// (NNN: the episode number with at least three digits).
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::pipeline {

// The members a script reply must hold, as the request names them.
inline constexpr const char* SCRIPT_SCHEMA =
    "{episode,title,estimated_seconds,payoff_beats:[{scene_id,setup,twist,payoff}],scenes:[],summary,"
    "continuity_out:{},asset_refs:[],final_resolution:{scene_id,outcome}}";

inline constexpr const char* SCRIPTS_FOLDER = "03_scripts";
inline constexpr const char* SCRIPTS_TEXT_FOLDER = "03_scripts_txt";
inline constexpr const char* SCRIPTS_INDEX_FILE = "03_scripts_index.json";

// The episode number with at least three digits ("007", "120", "1234").
std::string padded_episode(long long episode);
// "episode_007.json"
std::string script_file_name(long long episode);
// "第007集.txt"
std::string script_text_name(long long episode);

// The compact JSON text the fingerprint is taken of: keys sorted by code
// point at every depth, no blanks, non-ASCII as is, shortest round-trip reals
// with ".0" kept and exponents from 1e16 and below 1e-4.
std::string canonical_script_json(const Json& value);

// SHA-256 of the canonical text, 64 lowercase hexadecimal digits. Two scripts
// differing only in member order share it; any other change changes it.
std::string _script_fingerprint(const Json& script);

// The readable copy of a script for episode `episode`: "" for a value that
// is not an object, else LF-separated lines ending in exactly one LF.
std::string _script_to_text(const Json& script, long long episode);

}  // namespace vantoro::pipeline
