// Word tables and patterns of the dialogue style checks. Every pattern is
// compiled once, on first use, and is then shared read-only by all threads.
#pragma once

#include "app/text.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::dialogue {

// ---- pattern sources (kept verbatim; alternatives are tried in the order written) ----

// A predicate or modal marker: a line without any reads as a heap of words.
inline constexpr std::string_view PREDICATE_MARKERS_SOURCE =
    "[的是有在把被让给去做说看走拿放签补缝别要不要没]|吗|吧|呢|啊|呀|了|过|着|起来|下来|过去|过来|是不是";

// Words of a body action, gesture or handled object (first written alternative wins).
inline constexpr std::string_view DELIVERY_ACTION_SOURCE =
    "指向|指着|伸手|伸向|手伸|手指|捏着|拿着|捧着|攥着|攥紧|攥住|塞进|塞到|摘下|扯下|抢过|递过|挡在|挡住|转身|回头|挥手|点头|摇头|打开|翻开|敲桌|拍桌|推开|拉住|抓住|蹲下|站起|走开|后退|走到|退到|盯着|盯|看向|望向|扫了一眼|抬手|举手|按住|拽住|掏出|拿出|收起|敲了|拍了|摸了|摸下|拍下|敲下|推回|推给|扣|按在|侧身|躲开|缩回|抽回|攥紧|捏紧|抬眼|垂眼|撇头|别过|俯身|前倾|纸角|表盘|袖口|胸口|手腕|本子|协议页|摸的手|手停住|手停在|停住|摔门|甩门|起身|走到门口|抬手|垂手|手指|攥住|摸|拂袖|挥袖|甩袖|抽剑|拔刀|握刀|举剑|收剑|掷|掀|拍案|捶|跺脚|撩袍|整冠|作揖|躬身|跪下|伏地|攥拳|扬手|挥臂|举起|握住|抽出";

// Cue wordings that only say a line is spoken calmly or flatly.
inline constexpr std::string_view FLAT_DELIVERY_SOURCE =
    "平静地说|语气平静|平静地|淡淡地说|淡淡地|语气平淡|平淡地说|正常语速|没什么情绪";

// Cue words that give an actor something audible to play.
inline constexpr std::string_view DELIVERY_STRATEGY_SOURCE =
    "重音|停顿|压低|压住|抬高|爆开|一字一顿|咬牙|冷笑|颤|收紧|逼问|反问|警告|试探|让步|讥|嘲|气声";

inline constexpr std::string_view STRESS_WORD_SOURCE =
    R"re(重音(?:在|落在|压在|放在)?\s*[“\"「']?([^，。；,;！？!?“”\"」']{1,8}))re";
inline constexpr std::string_view PAUSE_AT_SOURCE =
    R"re((?:停顿|停一下|气口|换气)(?:在|落在)?\s*[“\"「']?([^，。；,;！？!?“”\"」']{1,8}))re";
inline constexpr std::string_view ENDING_CUE_SOURCE = "句尾|上扬|下沉|吞掉|咽回|拖长|拉长|留半句|咬牙|一字一顿";
inline constexpr std::string_view PACE_CUE_SOURCE = "一字一顿|缓慢|慢慢|拖长|急促|加快|语速快|放慢|压住速度";

inline constexpr std::string_view SYNTAX_EMOTION_SOURCE =
    "[？?！!…]|不是|到底|是不是|凭什么|什么|从来|一直|越是|就算|宁可|干脆";
inline constexpr std::string_view PERIOD_SOURCE = "[。！？!?]";
inline constexpr std::string_view HIGH_EMOTION_TIER_SOURCE = "怒档|狂档|慌档|惧档|怜档";
inline constexpr std::string_view HIGH_FORCE_LEVEL_SOURCE = "四[级]?爆|爆档|三[级]?直说";
inline constexpr std::string_view RHETORICAL_SOURCE = "[？?]|不是|是不是|凭什么|难道|凭啥|到底|究竟|怎么又";
inline constexpr std::string_view REPAIR_CUE_SOURCE = "——|不[，,]|不对|我是说|算了|等等|说错|改口";

// Two to four CJK unified ideographs at the start of a line, then a comma.
inline constexpr std::string_view NAME_OPENING_SOURCE = R"re(^([\x{4e00}-\x{9fff}]{2,4})[，,])re";

// A bracket pair as the script style repair removes it.
inline constexpr std::string_view BRACKET_SOURCE = "[（(][^）)]{0,60}[）)]";
// A run of separators in a delivery cue.
inline constexpr std::string_view SEPARATOR_SOURCE = "[，,、；;]+";

// The bracketed-action pattern is the action words wrapped in a bracket note.
std::string inline_action_source();

// ---- plain tables --------------------------------------------------------

// Verbs that change a prop's state or holder (a set of single characters).
inline constexpr std::u32string_view STATE_VERBS = U"塞藏摘拿放交签撕拆开关收揣攥握抢递";

// Near-homophones that the audio must make unmistakable: (word, what it is heard as).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 20> HOMOPHONE_CONFUSIONS{{
    {"担架", "单价"}, {"粮", "梁"},     {"账号", "帐号"}, {"定金", "订金"}, {"证据", "正据"},
    {"合同", "合洞"}, {"现场", "现厂"}, {"货款", "货宽"}, {"仓库", "苍库"}, {"录音", "路音"},
    {"录像", "路像"}, {"名字", "明字"}, {"签字", "签定"}, {"客户", "客护"}, {"老板", "老版"},
    {"经理", "经纪"}, {"事实", "实事"}, {"权利", "权力"}, {"赔偿", "陪偿"}, {"交代", "交待"},
}};

// ---- compiled tables -----------------------------------------------------

struct BroadcastPattern {
    text::Regex pattern;
    std::string label;
};

struct IntensityLevel {
    text::Regex pattern;
    int level;
};

struct WordTables {
    text::Regex predicate_markers;
    text::Regex delivery_action;
    text::Regex flat_delivery;
    text::Regex delivery_strategy;
    text::Regex inline_action;
    // Exposition and officialese, in the order they are tried.
    std::vector<BroadcastPattern> broadcast_patterns;
    // Audible intensity: whisper 0, shout 3, force 2, restrained 1 (in this order).
    std::vector<IntensityLevel> intensity_levels;
    text::Regex stress_word;
    text::Regex pause_at;
    text::Regex ending_cue;
    text::Regex pace_cue;
    text::Regex syntax_emotion;
    text::Regex period;
    text::Regex high_emotion_tier;
    text::Regex high_force_level;
    text::Regex rhetorical;
    text::Regex repair_cue;
    text::Regex name_opening;
    text::Regex bracket;
    text::Regex separator;
};

// The compiled tables, built once (thread-safe) and shared read-only.
const WordTables& word_tables();

// True for a CJK unified ideograph U+4E00..U+9FFF.
inline bool is_cjk_ideograph(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }

}  // namespace vantoro::dialogue
