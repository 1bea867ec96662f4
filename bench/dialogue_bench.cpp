// Every dialogue check of one episode: a 40-scene, 300-line script (style
// repair, staccato, syntax-emotion, the script dialogue check with its
// name-opening and prop-state checks, delivery reading of every line) and
// the placement of the same 300 lines into 60 storyboard clips.
#include "app/dialogue/dialogue.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vantoro::Json;
namespace dlg = vantoro::dialogue;

// The script picks a speaker with (n / 2) % 3 and the clips with n % 3. Both patterns fit evenly
// into twelve lines, so a given line keeps its speaker. The line at index 5, which opens with 林晚's
// name, is therefore spoken by 老陈 each time, never by 林晚 herself.
const char* const LINES[] = {
    "你今天晚上必须把合同的事情说清楚",
    "我说过多少次了，这笔货款不是我挪的",
    "别急。",
    "根据系统记录，你已经被开除了",
    "你凭什么这样对我说话？",
    "林晚，你到底想怎么样",
    "我们明天一早就去仓库看现场",
    "你（转身）给我出去",
    "好。",
    "这个定金我一分都不会退给你",
    "你骗我，你一直在骗我",
    "不，我不信，你把证据拿出来",
};
// Eight cues against twelve lines: the same pairing of line and cue comes back only after 24
// lines. The empty cue keeps a line without delivery in the mix.
const char* const CUES[] = {
    "压低声音，重音落在“合同”，句尾下沉",
    "平静地说",
    "怒档，三级直说",
    "指着他，冷笑",
    "停顿在“你”之后，语速放慢",
    "",
    "大声逼问",
    "（转身）轻声",
};
// The fourth action puts the key into the drawer again, and neither action between it and the
// first takes it out, so S1 and S4 repeat one prop state.
const char* const ACTIONS[] = {
    "他把钥匙塞进抽屉，转身离开",
    "她推门进来，把合同放在桌上",
    "两人在走廊对峙，灯光忽明忽暗",
    "他又把钥匙塞进抽屉",
    "她撕开信封，抽出一张照片",
};
const char* const SPEAKERS[] = {"林晚", "周屿", "老陈"};

Json make_script() {
    Json scenes = Json::array();
    // Runs on across scenes, so they start at different lines: S1 takes n = 0 to 7, S2 takes 8 to
    // 14.
    int n = 0;
    for (int s = 0; s < 40; ++s) {
        Json dialogue = Json::array();
        const int lines = s % 2 == 0 ? 8 : 7;  // 20 x 8 + 20 x 7 = 300
        for (int l = 0; l < lines; ++l, ++n) {
            // Halving n gives a speaker two lines in a row: 0 and 1 go to the first, 2 and 3 to
            // the second, 6 and 7 to the first again.
            dialogue.push_back(Json{{"speaker", SPEAKERS[(n / 2) % 3]},
                                    {"line", LINES[n % 12]},
                                    {"delivery", CUES[n % 8]}});
        }
        // The cast mixes plain names with an object holding a name, so both forms are read.
        scenes.push_back(Json{{"scene_id", "S" + std::to_string(s + 1)},
                              {"characters", Json::array({"林晚", Json{{"name", "周屿"}}, "老陈"})},
                              {"action", ACTIONS[s % 5]},
                              {"dialogue", std::move(dialogue)}});
    }
    return Json{{"episode", 1}, {"scenes", std::move(scenes)}};
}

// 60 clips of 5 lines each; the model's timings are rough anchors.
Json make_clips() {
    Json clips = Json::array();
    int n = 0;
    for (int c = 0; c < 60; ++c) {
        Json clip = {{"clip_id", "E01_C" + std::to_string(c + 1)}, {"duration_seconds", c % 3 == 0 ? 12 : 15}};
        clip["shots"] = Json::array();
        // The shots add up to 15 seconds, so in the 12-second clips (the first, fourth and so on)
        // they overrun the clip by 3.
        for (double d : {4.0, 6.0, 5.0}) clip["shots"].push_back(Json{{"duration_seconds", d}});
        clip["dialogue"] = Json::array();
        for (int l = 0; l < 5; ++l, ++n) {
            Json entry = {{"speaker", SPEAKERS[n % 3]}, {"line", LINES[n % 12]}, {"delivery", CUES[n % 8]}};
            if (l % 2 == 0) {
                entry["start_second"] = 0.5 + 2.5 * l;
                entry["end_second"] = 2.5 + 2.5 * l;
                entry["shot_no"] = 1 + l / 2;
            }
            clip["dialogue"].push_back(std::move(entry));
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

// Repair and placement change their argument, so both inputs are copied here and the copying is
// part of the measured time. The checks after the repair see the repaired script. The returned sum
// has no meaning of its own; it only keeps the results in use.
std::size_t run_all(const Json& script_in, const Json& clips_in) {
    std::size_t found = 0;
    Json script = script_in;
    dlg::repair_script_style(script);
    found += dlg::syntax_emotion_issues(script).size();
    found += dlg::staccato_issues(script).size();
    found += dlg::script_dialogue_issues(script, {.max_chars = 20, .episode_seconds = 90}).size();
    for (const auto& scene : script["scenes"]) {
        for (const auto& line : scene["dialogue"]) {
            found += static_cast<std::size_t>(dlg::delivery_detail(line["delivery"]).intensity);
            found += dlg::homophone_risks(line["line"]).size();
        }
    }
    Json clips = clips_in;
    dlg::PlacementOptions options;
    options.style_checks = true;
    for (auto& clip : clips) found += dlg::place_clip_dialogue(clip, options).size();
    return found;
}

void BM_EveryCheckOfOneEpisode(benchmark::State& state) {
    const Json script = make_script();
    const Json clips = make_clips();
    for (auto _ : state) benchmark::DoNotOptimize(run_all(script, clips));
}
BENCHMARK(BM_EveryCheckOfOneEpisode)->Unit(benchmark::kMillisecond);

void BM_ScriptDialogueIssues(benchmark::State& state) {
    const Json script = make_script();
    for (auto _ : state) benchmark::DoNotOptimize(dlg::script_dialogue_issues(script));
}
BENCHMARK(BM_ScriptDialogueIssues)->Unit(benchmark::kMicrosecond);

void BM_StaccatoAndSyntaxEmotion(benchmark::State& state) {
    const Json script = make_script();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dlg::staccato_issues(script));
        benchmark::DoNotOptimize(dlg::syntax_emotion_issues(script));
    }
}
BENCHMARK(BM_StaccatoAndSyntaxEmotion)->Unit(benchmark::kMicrosecond);

// Each pass needs a fresh copy, because a second repair of the same script would meet text that is
// already repaired.
void BM_RepairScriptStyle(benchmark::State& state) {
    const Json script = make_script();
    for (auto _ : state) {
        Json copy = script;
        benchmark::DoNotOptimize(dlg::repair_script_style(copy));
    }
}
BENCHMARK(BM_RepairScriptStyle)->Unit(benchmark::kMicrosecond);

void BM_PlaceClipDialogue(benchmark::State& state) {
    const Json clips = make_clips();
    for (auto _ : state) {
        Json copy = clips;
        for (auto& clip : copy) benchmark::DoNotOptimize(dlg::place_clip_dialogue(clip));
    }
}
BENCHMARK(BM_PlaceClipDialogue)->Unit(benchmark::kMicrosecond);

}  // namespace
