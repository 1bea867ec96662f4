/*
 * Checks that each service name in the address table is unique and its origin is bare https, and
 * that url() joins a path onto it.
 */
#include "app/service_defaults.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace sd = vantoro::service_defaults;

TEST(ServiceDefaults, EveryAddressIsAnHttpsOriginAndUnique) {
    std::set<std::string_view> ids;
    for (const auto& entry : sd::SERVICE_ADDRESSES) {
        EXPECT_TRUE(ids.insert(entry.service).second) << entry.service;
        EXPECT_TRUE(entry.origin.starts_with("https://")) << entry.service;
        EXPECT_FALSE(entry.origin.ends_with("/")) << entry.service;
        EXPECT_EQ(entry.origin.substr(8).find('/'), std::string_view::npos) << entry.service;
    }
    EXPECT_EQ(sd::url("openai", "/v1"), "https://api.openai.com/v1");
    EXPECT_THROW(sd::origin("nope"), std::out_of_range);
}
