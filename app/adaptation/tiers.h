// Adaptation strength tiers: how far the drama may move away from the
// imported novel. Any stored or entered strength resolves to one of four
// tiers ("tidy", "light", "deep", "recreate"); this module owns every text
// shown or sent about a tier (full label, short name, prompt contract).
// Code decides with `is_tidy` / `needs_fingerprint_rewrite`, never by
// parsing the texts. All functions are pure and thread safe.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::adaptation {

inline constexpr int STRENGTH_TIDY_MAX = 0;
inline constexpr int STRENGTH_LIGHT_MAX = 49;
inline constexpr int STRENGTH_DEEP_MAX = 99;
inline constexpr int STRENGTH_DEFAULT = 50;

// Any value as a strength 0..100: integers as is, reals cut toward zero,
// booleans 1/0, texts holding a decimal integer read; every other value
// (null, other texts, lists, records, NaN, infinities) gives STRENGTH_DEFAULT.
// The result is clamped to 0..100.
int normalize_strength(const Json& value);

// "tidy" (0), "light" (1..49), "deep" (50..99) or "recreate" (100).
std::string strength_level(const Json& value);

// Full label of the tier (desktop tooltip and the chosen tier's text).
std::string strength_label(const Json& value);

// Short name of the tier for narrow places.
std::string strength_tier_label(const Json& value);

// True exactly for tier "tidy" (the source is only tidied).
bool is_tidy(const Json& value);

// True exactly when the tier is not "tidy".
bool needs_fingerprint_rewrite(const Json& value);

// The tier's contract paragraph for the rewriting stages' system prompt.
std::string strength_contract(const Json& value);

}  // namespace vantoro::adaptation
