// Stub servers of the video-service back offices, on 127.0.0.1: a Zealman
// panel's saved-workflow list and AutoDL's developer instance interface
// (instance list and snapshots). The AutoDL stub points the client's origin at
// itself for its lifetime.
#pragma once

#include "tests/support/stub_server.h"

#include <string>

namespace vantoro::testing {

class StubZealmanPanel : public StubServer {
public:
    // Answers GET /api/workflow/list with {"workflows": workflows} from now on.
    void set_workflows(const Json& workflows);
};

class StubAutoDL : public StubServer {
public:
    StubAutoDL();
    ~StubAutoDL() override;

    static constexpr const char* LIST_PATH = "/api/v1/adl_dev/dev/instance/pro/list";
    static constexpr const char* SNAPSHOT_PATH = "/api/v1/adl_dev/dev/instance/pro/snapshot";

    // The list reply {"code": "Success", "data": {"list": instances}}.
    void set_instances(const Json& instances);
    // Snapshot replies are served in the order queued; each is {"code": "Success", "data": data}.
    void queue_snapshot(const Json& data);
};

}  // namespace vantoro::testing
