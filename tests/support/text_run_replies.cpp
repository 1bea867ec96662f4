#include "tests/support/text_run_replies.h"

#include <algorithm>

namespace vantoro::testing {

Json rename_reply() {
    return {{"characters",
             {{{"original_name", "林晓"}, {"new_name", "苏晚"}, {"role", "女主"}, {"aliases", {"晓晓"}}},
              {{"original_name", "陈峰"}, {"new_name", "顾言"}, {"role", "表哥"}, {"aliases", Json::array()}}}},
            {"locations", {{{"original_place", "青州"}, {"new_place", "云城"}, {"aliases", Json::array()}}}},
            {"rules", {"称呼随新名"}}};
}

Json setting_reply() {
    return {{"locations", {{{"original", "城南茶馆"}, {"new", "江边书店"}}}},
            {"amounts", {{{"original", "300万元"}, {"new", "80万元"}}}},
            {"industries", {{{"original", "小贷公司"}, {"new", "拍卖行"}}}},
            {"world_changes", {"现代都市"}},
            {"character_changes", Json::array()},
            {"plot_changes", {{{"original_beat", "借钱"}, {"new_beat", "对赌"}, {"reason", "更有张力"}}}},
            {"notes", Json::array()}};
}

Json rewrite_reply(const std::string& title) {
    return {{"title", title},
            {"adapted_novel", "\n  苏晚在云城拍卖行当鉴定师，欠下80万元，顾言出手相助。  \n"},
            {"adaptation_notes", {"换了行业"}},
            {"extra", 1}};
}

Json bible_reply() {
    return {{"logline", "苏晚背着80万元债务翻盘"},
            {"genre", "都市"},
            {"theme", "自救"},
            {"tone", "紧张"},
            {"characters", {{{"id", "su"}, {"name", "苏晚"}, {"occupation", "鉴定师"}}}},
            {"timeline", {{{"event", "欠债"}, {"cause", "被骗"}, {"effect", "求助"}}}},
            {"series_resolution",
             {{"central_question", "苏晚能否还清债务夺回名誉"},
              {"outcome", "苏晚揭穿骗局并还清全部欠款"},
              {"final_state", "苏晚开了自己的鉴定工作室"}}}};
}

Json comparison_reply() {
    return {{"original_plot", " 林晓欠下300万元后向表哥陈峰求助。 "},
            {"adapted_plot", "苏晚欠下80万元后顾言出手相助。"},
            {"characters",
             {{{"original", {{"name", "林晓"}, {"occupation", "会计"}, {"plot", "欠债"}}},
               {"adapted", {{"name", "苏晚"}, {"occupation", "鉴定师"}, {"plot", "翻盘"}}}}}},
            {"note", "不会保存"}};
}

const std::string TEXT_RUN_OUTCOME = "苏晚揭穿骗局并还清全部欠款";

Json text_run_cards(int from, int to, int episodes) {
    Json cards = Json::array();
    for (int n = from; n <= to; ++n) {
        const std::string tag = std::to_string(n);
        Json card = {{"episode", n},
                     {"title", "码头逼签"},
                     {"synopsis",
                      "时间：雨夜十点，台风登陆前。地点：滨海码头的三号仓库。人物：林夏、继母周岚和律师老陈。"
                      "起因：周岚伪造股权转让合同，逼林夏当晚签字。经过：林夏假意答应，暗中录音并叫来老陈核对笔迹。"
                      "结果：周岚当场被揭穿，交出公章，林夏保住了父亲留下的公司和全部股份。"},
                     {"premise", "林晓雨在码头被逼签字，旧名林晓"},
                     {"opening_hook", "合同拍在桌上"},
                     {"conflict", "林夏与继母争夺公司"},
                     {"twist_payoff", "林夏当众甩出录音让继母认错"},
                     {"ending_hook", "律师带来新消息"},
                     {"continuity_in", "上一集她拿到了录音"},
                     {"continuity_out", "继母交出公章"},
                     {"causal_chain",
                      {{"trigger", "继母周岚逼林夏签字" + tag},
                       {"opposition", "林夏要保住父亲的公司" + tag},
                       {"leverage", "录音能证明合同伪造" + tag},
                       {"choice", "林夏当众播放录音" + tag},
                       {"consequence", "周岚交出公章" + tag}}}};
        if (n == episodes) card["final_outcome"] = TEXT_RUN_OUTCOME;
        cards.push_back(card);
    }
    return cards;
}

Json text_run_script(int n, int episodes) {
    Json script = {
        {"episode", n},
        {"title", "码头逼签"},
        {"scenes", Json::array({Json{{"scene_id", "1"},
                                     {"place", "码头"},
                                     {"characters", {"林晓雨", "周岚"}},
                                     {"action", "林夏把录音笔拍在会议桌上"},
                                     {"dialogue", Json::array({Json{{"speaker", "林晓雨"}, {"line", "这份合同是伪造的。"}}})}}})},
        {"payoff_beats", Json::array({Json{{"setup", "继母拿出合同"},
                                           {"twist", "继母以为她会签字"},
                                           {"payoff", "林夏当众播放录音让继母认错"},
                                           {"scene_id", "1"}}})}};
    if (n == episodes) script["final_resolution"] = {{"scene_id", "1"}, {"outcome", TEXT_RUN_OUTCOME}};
    return script;
}

std::vector<StubLlmServer::Canned> text_run_canned(int episodes) {
    Json rename = rename_reply();
    rename["characters"][0]["new_name"] = "林晓雨";
    std::vector<StubLlmServer::Canned> canned = {
        {"【任务·人物与地点改名表】", {}, {}, "", rename},
        {"【任务·设定改写表】", {}, {}, "", setting_reply()},
        {"【任务·改写小说底稿】", {}, {}, "", rewrite_reply()},
        {"【任务·故事圣经】", {}, {}, "", bible_reply()},
        {"【任务·原著与改编对照】", {}, {}, "", comparison_reply()},
    };
    for (int start = 1; start <= episodes; start += 12) {
        const int end = std::min(episodes, start + 11);
        // The first batch answers with a bare array, later ones inside "cards".
        Json cards = text_run_cards(start, end, episodes);
        canned.push_back({"【任务·分批全剧大纲】", {}, start, "start_episode",
                          start == 1 ? cards : Json{{"cards", cards}}});
    }
    for (int n = 1; n <= episodes; ++n)
        canned.push_back({"【任务·逐集剧本】", {}, n, "episode_card/episode", text_run_script(n, episodes)});
    return canned;
}

Json text_run_assets() {
    return Json{{"characters", Json::array({Json{{"id", "lin"}, {"name", "林晓雨"}}, Json{{"id", "zhou"}, {"name", "周岚"}}})},
                {"locations", Json::array({Json{{"id", "dock"}, {"name", "码头"}}})},
                {"props", Json::array()}};
}

}  // namespace vantoro::testing
