// The result type of every content check of the dialogue module (and of the
// quality gates built on it), and the one error the module raises itself.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vantoro::dialogue {

// Chinese issue texts in the order they were found; empty means the check passed.
using IssueList = std::vector<std::string>;

// Raised when a record cannot be read at all: a list field that holds a
// non-zero number or `true`, or a clip duration that is not a number.
// The message is the user-facing Chinese text.
class DialogueValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace vantoro::dialogue
