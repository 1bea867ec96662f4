// Writes a fixture project for benchmarks and screenshots:
//   make_fixture_project <folder> [episodes] [clip episodes] [clips per episode] [ledger entries] [films]
//                        [prompt bytes] [media bytes]
// Defaults: a 48-episode series whose two pilot episodes await approval at step 7. With
// FIXTURE_FULL_LAYERS=1 the text and picture layers are written whole (cast, portraits, location
// and prop stills, scripts, storyboards), as the review pages show them.
#include "tests/support/fixture_project.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [episodes] [clip episodes] [clips per episode] [ledger entries] "
                             "[films] [prompt bytes] [media bytes]\n", argv[0]);
        return 2;
    }
    vantoro::testing::FixtureProject spec;
    int* fields[] = {&spec.episodes, &spec.clip_episodes, &spec.clips_per_episode, &spec.ledger_entries,
                     &spec.films, &spec.prompt_bytes, &spec.media_bytes};
    for (int i = 2; i < argc && i - 2 < 7; ++i) *fields[i - 2] = std::atoi(argv[i]);
    if (const char* full = std::getenv("FIXTURE_FULL_LAYERS"); full != nullptr && std::string(full) == "1") spec.full_layers = true;
    const auto folder = vantoro::testing::write_fixture_project(argv[1], spec);
    std::printf("%s\n", folder.string().c_str());
    return 0;
}
