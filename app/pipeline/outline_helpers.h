// Small operations on outline cards shared by the outline step, the script
// step, the run engine and the desktop's project reader.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <string>

namespace vantoro::pipeline {

// Raises std::invalid_argument "第N集大纲未达到剧情交付要求：…" (at most three
// issues) at the first card that misses its story delivery; the card with
// episode `total` is checked as the final one against `outcome`. Every card
// is compared with the one before it (`previous` for the first; null or empty
// means none) for a replayed cause and result.
void _check_outline_delivery(const Json& cards, std::int64_t total, const std::string& outcome,
                             const Json& previous = nullptr);

// The phase of a batch of episodes start..end within `total` (at least 1),
// e.g. "开篇（全剧约 0-25%），重在钩子抛出与世界观铺陈".
std::string _progress_desc(std::int64_t start, std::int64_t end, std::int64_t total);

// The cards of a model reply: an array, or the first array under
// episode_cards, episodes, outline, cards or items of an object; of it only
// the objects with a non-null `episode`. Anything else gives [].
Json _normalize_outline(const Json& value);

// The order key of a card: its `episode` as an integer, 0 when missing or
// empty; a text that is not a decimal integer raises std::invalid_argument.
std::int64_t outline_sort_key(const Json& card);

// The card's episode read as an integer (number truncated, decimal text with
// blanks allowed), or raises std::invalid_argument.
std::int64_t card_episode(const Json& card);

}  // namespace vantoro::pipeline
