/*
 * Compiles a twelve-clip episode once on the test thread, then on eight threads at once, and
 * expects equal strings from each run, so interference through shared state can surface as a
 * mismatch.
 */
#include "app/h3_reference/direction.h"
#include "app/h3_reference/english.h"
#include "app/h3_reference/reference.h"

#include "tests/app/h3_reference/episode_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantoro::h3_reference {
namespace {

std::vector<std::string> compile_episode() {
    // Local copies, so concurrent calls share none of these objects.
    const Json library = h3_fixture::library(), portraits = h3_fixture::portraits(), voices = h3_fixture::voices(),
               prompts = h3_fixture::character_prompts(), cards = h3_fixture::voice_cards();
    // Answers from the keys alone, ignoring values: a requested key "a" gets "ENa", which keeps
    // runs comparable.
    const TranslateFn echo = [](const Json& requested) {
        Json out = Json::object();
        for (const auto& [key, value] : requested.items()) out[key] = "EN" + key;
        return out;
    };
    std::vector<std::string> out;
    for (int k = 0; k < 12; ++k) {
        const Json clip = h3_fixture::clip(k);
        const H3Reference r = compile_h3_reference(
            clip, portraits,
            {.voice_by_id = voices, .character_prompts = prompts, .assets = library, .resolution = "1080p"});
        std::string joined = english_h3_prompt(direct_h3_render(r.prompt, clip, cards), echo);
        // Slots join the compared text too: index 1 with path "a.png" adds "|1a.png".
        for (const auto& slot : r.images) joined += "|" + std::to_string(slot.slot_index) + slot.path;
        for (const auto& slot : r.audio) joined += "|" + std::to_string(slot.slot_index) + slot.path;
        out.push_back(std::move(joined));
    }
    return out;
}

TEST(H3ReferenceThreads, EightThreadsAgree) {
    const std::vector<std::string> expected = compile_episode();
    // Stops the test on a wrong size, before the indexing below.
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_NE(expected[0], expected[1]);
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and results is never resized, so the captured
    // references stay valid.
    for (auto& result : results) threads.emplace_back([&result] { result = compile_episode(); });
    // Joining makes the writes visible to the comparisons below.
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace vantoro::h3_reference
