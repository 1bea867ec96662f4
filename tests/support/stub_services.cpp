/*
 * Wraps the test's JSON in each service's reply envelope and scripts it on the underlying
 * StubServer.
 */
#include "tests/support/stub_services.h"

#include "app/zealman/panel.h"

namespace vantoro::testing {

void StubZealmanPanel::set_workflows(const Json& workflows) {
    set_fallback("/api/workflow/list", StubReply::json(Json{{"workflows", workflows}}));
}

StubAutoDL::StubAutoDL() { zealman::set_autodl_origin_for_tests(url()); }

StubAutoDL::~StubAutoDL() {
    // Done before the server stops, so that the client's origin no longer names this stub once its
    // port closes.
    zealman::set_autodl_origin_for_tests({});
    stop();
}

void StubAutoDL::set_instances(const Json& instances) {
    set_fallback(LIST_PATH, StubReply::json(Json{{"code", "Success"}, {"data", {{"list", instances}}}}));
}

void StubAutoDL::queue_snapshot(const Json& data) {
    queue(SNAPSHOT_PATH, StubReply::json(Json{{"code", "Success"}, {"data", data}}));
}

}  // namespace vantoro::testing
