/*
 * Answers two yes-or-no questions about stored clips: whether a transition type matches a listed
 * value exactly, and whether a version stamp is current.
 */
#include "app/storyboard_checks/contract.h"

namespace vantoro::storyboard_checks {

bool is_transition_type(std::string_view type) {
    for (std::string_view t : TRANSITIONS) {
        if (t == type) return true;
    }
    return false;
}

bool is_current_stamp(const Json& value, int version) {
    if (value.is_boolean() || !value.is_number()) return false;
    return value.get<double>() == static_cast<double>(version);
}

}  // namespace vantoro::storyboard_checks
