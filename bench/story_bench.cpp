// The code-side work of step 2 on a 1,000,000-character novel with 200 names
// (150 characters with an alias each, 50 places) and 50 setting entries:
// both renaming passes, the setting replacement, the source fingerprint with
// the sanitising of a novel-length text, and the tidy-draft acceptance.
#include "app/adaptation.h"
#include "app/pipeline/renaming.h"
#include "app/pipeline/setting_replacement.h"
#include "app/text.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vantoro::Json;
namespace adaptation = vantoro::adaptation;
namespace pipeline = vantoro::pipeline;
namespace text = vantoro::text;

// Counted in code points by text::cp_length, not in bytes; each Chinese character takes three
// bytes in UTF-8, so the string is far longer than this number.
constexpr std::size_t NOVEL_CHARS = 1'000'000;

// A deterministic name of `length` characters from a block of common letters.
std::string name_of(unsigned seed, int length) {
    std::u32string s;
    // The remainder keeps each character within U+5434 to U+5B3B. For seed 1 the offsets are 719,
    // 1048 and 1377, which gives U+5703, U+584C and U+5995. Seeds that differ by a multiple of
    // 1800 yield the same characters, so new seed ranges must be chosen with that in mind.
    for (int i = 0; i < length; ++i) s.push_back(U'\u5434' + (seed * 7919u + static_cast<unsigned>(i) * 104729u) % 1800u);
    return text::from_u32(s);
}

struct Story {
    Json rename_plan;
    Json setting_plan;
    std::string novel;
    std::string draft;  // the novel with a few marks of punctuation changed
};

// The text is built on the first call and kept until the program ends. Each benchmark calls this
// ahead of its timing loop, so the building is not measured, and all of them read the same
// constant data.
const Story& story() {
    static const Story s = [] {
        Story st;
        Json characters = Json::array(), locations = Json::array();
        std::vector<std::string> people, places;
        for (unsigned i = 0; i < 150; ++i) {
            people.push_back(name_of(i, 3));
            // The alias seed is 9000 higher, a multiple of 1800, so each alias equals the first
            // two characters of its own original name. The renaming therefore meets the alias both
            // alone and inside the full name.
            characters.push_back({{"original_name", people.back()},
                                  {"new_name", name_of(i + 5000, 3)},
                                  {"aliases", {name_of(i + 9000, 2)}}});
        }
        for (unsigned i = 0; i < 50; ++i) {
            places.push_back(name_of(i + 20000, 2) + "城");
            locations.push_back({{"original_place", places.back()}, {"new_place", name_of(i + 30000, 2) + "市"}});
        }
        st.rename_plan = {{"characters", characters}, {"locations", locations}, {"rules", Json::array()}};

        Json setting_locations = Json::array(), industries = Json::array(), amounts = Json::array();
        // These originals use the same seeds and ending as the new names of the first 20 places.
        // They match text that the place renaming has written, not the novel as generated.
        for (unsigned i = 0; i < 20; ++i)
            setting_locations.push_back({{"original", name_of(i + 30000, 2) + "市"}, {"new", name_of(i + 40000, 2) + "港"}});
        for (unsigned i = 0; i < 15; ++i)
            industries.push_back({{"original", name_of(i + 50000, 2) + "公司"}, {"new", name_of(i + 60000, 2) + "集团"}});
        // The novel's amounts run from 100 to 139, so the 15 entries for 100 to 114 match 15 of
        // every 40 sentences.
        for (unsigned i = 0; i < 15; ++i)
            amounts.push_back({{"original", std::to_string(100 + i) + "万元"}, {"new", std::to_string(900 + i) + "万元"}});
        st.setting_plan = {{"locations", setting_locations}, {"amounts", amounts}, {"industries", industries}};

        const std::string filler = "，他沉默了很久，窗外的雨一直下个不停，老师傅说这件事不能再拖了。";
        std::size_t chars = 0;
        // Each sentence has 56 characters and the length is tested before one is added, so the
        // loop stops after 17,858 sentences at 1,000,048 characters.
        for (unsigned i = 0; chars < NOVEL_CHARS; ++i) {
            std::string sentence = people[i % 150] + "在" + places[i % 50] + "的" + name_of(i % 15 + 50000, 2) + "公司花了" +
                                   std::to_string(100 + i % 40) + "万元，见到" + name_of(i % 150 + 9000, 2) + filler;
            chars += text::cp_length(sentence);
            st.novel += sentence;
        }
        // The pattern occurs once per sentence, in the filler, so the draft differs from the novel
        // by one mark in each and keeps its byte length.
        st.draft = text::replace_all(st.novel, "很久，", "很久。");
        return st;
    }();
    return s;
}

void BM_Renaming(benchmark::State& state) {
    const Story& s = story();
    for (auto _ : state) {
        // The place pass takes the output of the character pass, so the cost of both is measured
        // on a full-length text.
        std::string renamed = pipeline::_rename_places(pipeline::_rename_characters(s.novel, s.rename_plan), s.rename_plan);
        benchmark::DoNotOptimize(renamed);
    }
}

void BM_SettingReplacement(benchmark::State& state) {
    const Story& s = story();
    // Runs on the novel before renaming, so the amounts and industries find matches while the
    // location entries are searched for in vain.
    for (auto _ : state) benchmark::DoNotOptimize(pipeline::_replace_settings(s.novel, s.setting_plan));
}

void BM_FingerprintAndSanitise(benchmark::State& state) {
    const Story& s = story();
    for (auto _ : state) {
        adaptation::SourceFingerprint fp = adaptation::source_fingerprint(std::string_view(s.novel));
        benchmark::DoNotOptimize(adaptation::sanitize_fingerprints(s.draft, fp));
    }
}

void BM_TidyAcceptance(benchmark::State& state) {
    const Story& s = story();
    // Built outside the loop, so copying the draft into the reply is not timed.
    const Json reply = {{"edit_needed", true}, {"adapted_novel", s.draft}};
    for (auto _ : state) benchmark::DoNotOptimize(adaptation::select_tidy_draft(s.novel, reply));
}

void BM_StepTwoCodeWork(benchmark::State& state) {
    const Story& s = story();
    const Json reply = {{"edit_needed", true}, {"adapted_novel", s.draft}};
    for (auto _ : state) {
        std::string renamed = pipeline::_rename_places(pipeline::_rename_characters(s.novel, s.rename_plan), s.rename_plan);
        // Takes the renamed text, unlike the benchmark of this pass alone, so the location entries
        // find their matches here. The later calls go back to the prepared novel and draft and do
        // not depend on this result.
        std::string working = pipeline::_replace_settings(renamed, s.setting_plan);
        adaptation::SourceFingerprint fp = adaptation::source_fingerprint(std::string_view(s.novel));
        std::string clean = adaptation::sanitize_fingerprints(s.draft, fp);
        auto tidy = adaptation::select_tidy_draft(s.novel, reply);
        benchmark::DoNotOptimize(working);
        benchmark::DoNotOptimize(clean);
        benchmark::DoNotOptimize(tidy);
    }
}

}  // namespace

BENCHMARK(BM_Renaming)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingReplacement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerprintAndSanitise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyAcceptance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepTwoCodeWork)->Unit(benchmark::kMillisecond);
