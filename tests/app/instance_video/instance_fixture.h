// Shared pieces of the instance and panel clip tests: the outcome of one
// generate call, classified by the backend's error family.
#pragma once

#include "app/json_type.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace vantoro::testing {

struct ClipOutcome {
    std::string kind;  // "ok", "cancelled", "pending", "unconfirmed", "error", "other"
    std::string message;
    Json result;
    std::string type;  // the error's type name for "other"
};

template <class Cancelled, class Pending, class Unconfirmed, class Error>
ClipOutcome classify(const std::function<Json()>& call) {
    ClipOutcome o;
    try {
        o.result = call();
        o.kind = "ok";
    } catch (const Cancelled& e) {
        o = {"cancelled", e.what(), nullptr, ""};
    } catch (const Pending& e) {
        o = {"pending", e.what(), nullptr, ""};
    } catch (const Unconfirmed& e) {
        o = {"unconfirmed", e.what(), nullptr, ""};
    } catch (const Error& e) {
        o = {"error", e.what(), nullptr, ""};
    } catch (const std::exception& e) {
        o = {"other", e.what(), nullptr, typeid(e).name()};
    }
    return o;
}

inline bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace vantoro::testing
