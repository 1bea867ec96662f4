#include "app/dialogue/contract.h"

#include "app/core_skills.h"
#include "app/text.h"
#include "app/values.h"

#include <cmath>
#include <cstdio>

namespace vantoro::dialogue {

namespace {

// The fixed texts of the paragraph; a number stands between every two of them.
// Dashes between numbers are en dashes (U+2013); the dot of the first text is
// U+00B7 with one blank on each side.
const char* const TEXTS[17] = {
    R"(【对白硬约束 · 自动校验】按视频模型实测语速每秒)",
    R"(个汉字预算（硬上限)",
    R"(字），每句另留)",
    R"(秒起落；单句通常 14–)",
    R"(汉字，必须是能独立听懂的完整句子；低于)",
    R"(字只用于“空”档短应答且前面必须有长句垫着；写到)",
    R"(字不会被打回，但不要故意凑长；全剧台词朗读总时长不超过本集时长的)",
    R"(，其余留给动作、表情、沉默和后果；禁止“别急。”“给我两分钟。”“先补。”这类缺主语/谓语的碎片残句。【说人话排第一】每句都要能直接念出来，念着别扭就重写：一句只承担一个任务（推进/施压/暴露/回避/反击），每三句必须让观众新知道一件事，禁止“你也知道，我们家……”这种说给观众听的设定解释，至少四成信息交给画面、动作和道具，台词只补画面说不出的部分。【情绪靠句法，不靠砍字数】愤怒和崩溃时整段连说，用重复、反问、改口、越说越快把情绪推上去；禁止把一句话砍成“你。骗。我。”式蹦字，连续两句五字以内、一句多个句号都不合格；一段 2–4 句连说、中间不换人，靠语气变化撑住；一句一个句号，逗号是气口，句末半句必须给新信息。【情绪八档与力度四级】一集只选 2–3 档（冷/忍/怒/惧/慌/怜/狂/空），切换 2–3 次；力度按潜台词/半说/直说/爆分配，二级半说打底约六成，四级爆一集一段且不超十秒，一级潜台词放在反转之前；delivery 写清档位、力度、重音词、停顿位置和句尾走向，不只是“愤怒”“平静”这种情绪名。【档位必须长在句子里】凡是标为怒/狂/慌/惧档或三级直说/四级爆、强度逼问警告及以上的句子，line 本身必须出现至少一种可听见的句法：反问、重复同一词组、当场改口、或同一人连说 2–4 句不断开；只把情绪名贴进 delivery、line 仍是“南京催得紧”式交代信息，等于没写情绪，会被诊断记录并要求重生文本层。配音手册的每秒 4–5 字只作听感参考，本项目按 H3 实测每秒)",
    R"(字规划，不得赶字或叠音。【对白服务场面因果】对白承接对方的行动、主张或反应。整轮交锋应改变知识、关系、风险或选择，允许人物基于当前筹码试探、沉默、回避或让步。人物改口要有可观察的触发。同一全名一场最多开场一次；line 只写人话，动作写进 action，delivery 只写声音。关键道具按已发生的状态延续；再次变化必须有新行动和明确归属。【镜头跟着对话和戏走】不规定每段镜头数量，也不按固定秒数强制切镜。一个机位能完整承载行动、对白和反应就持续拍；只有出现新的关键信息、明确的视点需要或时空变化才切。跨片段仍可保持同一场景、轴线和机位关系，形成更长的连续场面；镜头时长之和等于片段时长。每句 start_second/end_second 必须完整落在同一个镜头窗内，句间留)",
    R"(秒听者反应；写剧本时按不超过)",
    R"(秒的连续对白组规划。同组台词、停顿和必要动作的总时长不得超限。单句过长时，在剧本阶段拆成两句各自完整、自然的话；一轮对话太长时，在完整句子之间安排反应或动作，让下一句进入后续片段。单场连续对白按不超过)",
    R"(秒（≈)",
    R"(字）一组，组与组之间必须留一个可拍的节拍（走位、沉默、递物、转身），分镜才有片段可落。先按人物声音卡写完整口语、再按台词长度安排镜头时长，任何情况下都不得按超过每秒)",
    R"(字反推语速、赶台词、叠音或旁白。对白只保留会改变对方判断、权力、风险或下一步行动的句子；能用表情、停顿、走位或道具结果讲清的内容不要再说。宁可少一句也不要留一句平庸的：留下的每句都要有明确的攻守策略；delivery 必须写清强度档、重音词、停顿位置和句尾走向，禁止所有人都“平静地说”。同音易错词（担架/单价、粮/梁、证据/正据、定金/订金等）要给足可听懂的上下文并把重音写在那个词上，音频会逐字照读、不按上下文猜。本配置每片段以)",
    R"(秒为主（尽量写满这个时长，片段数最少、调用视频模型次数最少、生成最快）；可按画面与台词实际需要，在)",
    R"(–)",
    R"(秒之间自由调整单段时长，镜头时长之和同步等于该片段实际时长；不必强行凑满15秒，也不必为卡住某个秒数删字或赶台词。在分镜阶段按原词和实际镜头窗口安排秒数；台词超窗、重叠或不足以自然说完都会被检查。)",
};

// Shortest general form: a real with at most six significant digits and no
// trailing zeros ("3.2", "4", "0.25"); an integer as its digits.
std::string general(const Json& value, const char* what) {
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return values::g_format(value.get<double>());
    throw ContractArgumentError(std::string("对白契约参数不是数字：") + what);
}

std::string general(double value) { return values::g_format(value); }

// Decimal digits of a whole number (128 bits wide: a JSON integer plus the
// tolerance may leave the 64-bit range).
std::string plain(__int128 value) {
    const bool negative = value < 0;
    unsigned __int128 rest = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    return negative ? "-" + digits : digits;
}

// A finite real cut toward zero, as its digits; beyond the 64-bit range the
// exact value of the double is written out.
std::string truncated(double value) {
    const double t = std::trunc(value);
    if (std::fabs(t) < 9.0e18) return plain(static_cast<std::int64_t>(t));
    return values::fixed(t, 0);
}

std::string percent(double share) { return plain(values::round_to_int(share * 100)) + "%"; }

double as_double(const Json& value, const char* what) {
    if (value.is_number()) return value.get<double>();
    throw ContractArgumentError(std::string("对白契约参数不是数字：") + what);
}

// `max_chars` as printed, and `max_chars` plus the tolerance as printed.
std::pair<std::string, std::string> line_limits(const Json& max_chars) {
    if (max_chars.is_number_integer()) {
        const __int128 n = max_chars.is_number_unsigned() ? static_cast<__int128>(max_chars.get<std::uint64_t>())
                                                          : static_cast<__int128>(max_chars.get<std::int64_t>());
        return {plain(n), plain(n + MAX_CHARS_TOLERANCE)};
    }
    if (max_chars.is_number_float()) {
        double d = max_chars.get<double>();
        return {values::shortest(d), values::shortest(d + MAX_CHARS_TOLERANCE)};
    }
    throw ContractArgumentError("对白契约参数不是数字：max_chars");
}

}  // namespace

std::string contract(const Json& clip_seconds, const Json& rate, const Json& max_chars) {
    const std::string rate_text = general(rate, "rate");
    const double group = SPEECH_PER_CLIP_SECONDS * as_double(rate, "rate");
    if (!std::isfinite(group)) throw ContractArgumentError("对白契约参数不是有限数字：rate");
    const auto [max_text, accepted_text] = line_limits(max_chars);

    const std::string numbers[16] = {
        rate_text,
        general(SPEECH_HARD_CEILING),
        general(BUFFER_SECONDS),
        max_text,
        plain(MIN_LINE_CHARS),
        accepted_text,
        percent(DIALOGUE_BUDGET_RATIO),
        general(SPEECH_RATE),
        general(LINE_GAP_SECONDS),
        plain(clip_ceiling(clip_seconds)),
        general(SPEECH_PER_CLIP_SECONDS),
        truncated(group),
        general(SPEECH_HARD_CEILING),
        plain(PRIMARY_CLIP_SECONDS),
        plain(MIN_CLIP_SECONDS),
        plain(MAX_CLIP_SECONDS),
    };
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += TEXTS[i];
        out += numbers[i];
    }
    out += TEXTS[16];
    return out;
}

std::string skill_text() {
    return text::trim(core_skills::strip_front_matter(core_skills::load("dialogue-direction")));
}

}  // namespace vantoro::dialogue
