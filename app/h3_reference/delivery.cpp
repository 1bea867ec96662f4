/*
 * Translates a Chinese delivery cue into a list of fixed English phrases. Intensity, stress and
 * pause come from the parsed cue; ending, pace and tone, and stress or pause when the parser found
 * no word for them, come from keyword patterns run on the cue text. Each aspect adds at most one
 * phrase, and the order of the steps is the order in the result.
 */
#include "app/h3_reference/delivery.h"

#include "app/dialogue/delivery.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/phrases.h"
#include "app/text.h"

#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::h3_reference {

namespace {

using Row = std::pair<text::Regex, std::string_view>;

// The order of the rows is their priority, since only the first match in a table counts. The
// tables are independent, so one keyword can serve several: "拖长" gives both ENDING_TRAIL and
// PACE_SLOW.
struct Tables {
    text::Regex stress_fallback{"重音|咬字|咬得很清楚|咬清楚"};
    text::Regex pause_fallback{"停顿|气息|喘|吸了口气|气口|换气"};
    text::Regex slow{"一字一顿|缓慢|慢慢|放慢|拖长"};
    text::Regex fast{"急促|加快|语速快"};
    std::vector<Row> endings;
    std::vector<Row> tones;

    Tables() {
        // In "句尾上扬，拖长" this row wins over the trailing one below, so the ending is rising and the
        // length shows only as slow pace.
        endings.emplace_back(text::Regex("句尾上扬|上扬|挑高|反问"), phrases::ENDING_RISING);
        endings.emplace_back(text::Regex("吞掉|咽回|没说完|留半句|几乎吞"), phrases::ENDING_SWALLOWED);
        endings.emplace_back(text::Regex("拖长|拉长|余音"), phrases::ENDING_TRAIL);
        endings.emplace_back(text::Regex("句尾下沉|下沉|压下去|沉下去|落下去"), phrases::ENDING_FALLING);
        endings.emplace_back(text::Regex("咬牙|一字一顿|字字清楚"), phrases::ENDING_CLIPPED);
        tones.emplace_back(text::Regex("试探|套话|遮掩|躲闪"), phrases::TONE_GUARDED);
        tones.emplace_back(text::Regex("让步|示弱|恳求|求他|求她"), phrases::TONE_YIELDING);
        tones.emplace_back(text::Regex("讥|嘲|讽刺|不屑"), phrases::TONE_MOCKING);
        tones.emplace_back(text::Regex("警告|威胁|阴森"), phrases::TONE_WARNING);
        tones.emplace_back(text::Regex("发紧|颤抖|哽|压抑"), phrases::TONE_TIGHT);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Indexed by the intensity level from 0 to 3; the clamp in performance_phrase relies on there
// being exactly four entries, softest first.
constexpr std::string_view INTENSITY_PHRASES[] = {phrases::INTENSITY_WHISPER, phrases::INTENSITY_RESTRAINED,
                                                  phrases::INTENSITY_PRESSING, phrases::INTENSITY_SHOUT};

// Adds nothing when no row matches, so an aspect the cue does not mention leaves no gap in the
// joined text.
void add_first_match(std::vector<std::string>& cues, const std::vector<Row>& rows, const std::string& cue) {
    for (const auto& [pattern, phrase] : rows) {
        if (pattern.search(cue)) {
            cues.emplace_back(phrase);
            return;
        }
    }
}

std::string quoted_label(std::string_view lead, const std::string& word) {
    return std::string(lead) + word + std::string(phrases::LABEL_CLOSE);
}

}  // namespace

std::string performance_phrase(const Json& value) {
    const std::string cue = text::collapse_ws(text_of(value));
    if (cue.empty()) return {};
    const Tables& t = tables();
    const dialogue::DeliveryDetail detail = dialogue::delivery_detail_text(cue);

    std::vector<std::string> cues;
    // Keeps the index inside the table: a level of 5 reads entry 3 and -1 reads entry 0.
    const int level = detail.intensity < 0 ? 0 : detail.intensity > 3 ? 3 : detail.intensity;
    cues.emplace_back(INTENSITY_PHRASES[level]);
    // A stress word found by the parser is named in the phrase; the general phrase is used only
    // when the cue speaks of stress without such a word. The pause below works the same way.
    if (!detail.stress.empty())
        cues.push_back(quoted_label(phrases::STRESS_ON, detail.stress));
    else if (t.stress_fallback.search(cue))
        cues.emplace_back(phrases::STRESS_FALLBACK);
    if (!detail.pause.empty())
        cues.push_back(quoted_label(phrases::PAUSE_BEFORE, detail.pause));
    else if (t.pause_fallback.search(cue))
        cues.emplace_back(phrases::PAUSE_FALLBACK);
    add_first_match(cues, t.endings, cue);
    // Slow wins when a cue holds both kinds of keyword, so the result never asks for two paces at
    // once.
    if (t.slow.search(cue))
        cues.emplace_back(phrases::PACE_SLOW);
    else if (t.fast.search(cue))
        cues.emplace_back(phrases::PACE_FAST);
    add_first_match(cues, t.tones, cue);
    return text::join(cues, ", ");
}

}  // namespace vantoro::h3_reference
