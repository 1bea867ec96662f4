/*
 * Compiles the pattern sources of the header into one WordTables object that word_tables builds on
 * its first call and hands out by reference. The exposition and intensity patterns are written out
 * here with their labels and levels, the others come from the named sources.
 */
#include "app/dialogue/tables.h"

namespace vantoro::dialogue {

// The non-capturing group keeps the word alternatives inside the bracket pair; up to 40 characters
// may stand on each side of the word.
std::string inline_action_source() {
    std::string s = "[（(][^）)]{0,40}(?:";
    s += DELIVERY_ACTION_SOURCE;
    s += ")[^）)]{0,40}[）)]";
    return s;
}

namespace {

WordTables build_tables() {
    using text::Regex;
    // Values are matched to the fields of WordTables by position. Two swapped Regex entries would
    // still compile, so a new field must be added at the same place in both.
    return WordTables{
        Regex(PREDICATE_MARKERS_SOURCE),
        Regex(DELIVERY_ACTION_SOURCE),
        Regex(FLAT_DELIVERY_SOURCE),
        Regex(DELIVERY_STRATEGY_SOURCE),
        Regex(inline_action_source()),
        {
            {Regex("根据.{0,10}(记录|资料|数据|系统|档案)"), "“根据……记录”说明书句式"},
            {Regex("这个.{0,8}在.{0,10}(系统|后台|记录|档案|资料)里.{0,10}了"), "陈述系统事实的播报句式"},
            {Regex("事实是|实际情况是|情况是这样的|现通知你|我现在正式通知"), "解说/通知腔"},
            {Regex("复你的职|予以处理|责令|特此通知|遵照执行|按照相关规定"), "公文腔"},
        },
        {
            {Regex("耳语|气声|几乎听不见|悄声|轻声细语"), 0},
            {Regex("喊|吼|大声|爆开|咆哮|失控|尖声|嘶吼|提高嗓门"), 3},
            {Regex("逼问|质问|追问|警告|威胁|抬高|加重|强硬|咄咄|讥|嘲|不屑|尖锐|怒"), 2},
            {Regex("压低|低声|轻声|阴冷|冷笑|冷冷|冷硬|克制|忍住|收紧|发紧|颤|哽|压抑"), 1},
        },
        Regex(STRESS_WORD_SOURCE),
        Regex(PAUSE_AT_SOURCE),
        Regex(ENDING_CUE_SOURCE),
        Regex(PACE_CUE_SOURCE),
        Regex(SYNTAX_EMOTION_SOURCE),
        Regex(PERIOD_SOURCE),
        Regex(HIGH_EMOTION_TIER_SOURCE),
        Regex(HIGH_FORCE_LEVEL_SOURCE),
        Regex(RHETORICAL_SOURCE),
        Regex(REPAIR_CUE_SOURCE),
        Regex(NAME_OPENING_SOURCE),
        Regex(BRACKET_SOURCE),
        Regex(SEPARATOR_SOURCE),
    };
}

}  // namespace

const WordTables& word_tables() {
    static const WordTables tables = build_tables();
    return tables;
}

}  // namespace vantoro::dialogue
