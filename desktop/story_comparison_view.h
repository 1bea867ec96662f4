// The read-only page that sets the source novel's plot and characters beside the
// adaptation's: two plot cards, then one row per source character and its replacement.
#pragma once

#include "app/json_type.h"

#include <QString>

class QLabel;
class QScrollArea;

namespace vantoro::story_comparison_view {

// A word-wrapped plain-text label; a non-empty `style` becomes its object name; selectable
// by mouse and keyboard when `selectable`.
QLabel* _label(const QString& text, const QString& style = {}, bool selectable = false);

// The whole page for one comparison record (a record that is not an object counts as
// empty), the bible's logline, and whether a comparison can still be made. Parentless.
QScrollArea* comparison_view(const Json& data, const Json& logline, bool can_generate);

}  // namespace vantoro::story_comparison_view
