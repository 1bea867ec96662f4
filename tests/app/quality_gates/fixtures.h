// Cards and scripts that pass every check, for tests to break one field at a time.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <string>

namespace vantoro::quality_gates::testing_fixtures {

inline std::string good_synopsis() {
    return "时间：雨夜十点，台风登陆前。地点：滨海码头的三号仓库。人物：林夏、继母周岚和律师老陈。"
           "起因：周岚伪造股权转让合同，逼林夏当晚签字。经过：林夏假意答应，暗中录音并叫来老陈核对笔迹。"
           "结果：周岚当场被揭穿，交出公章，林夏保住了父亲留下的公司和全部股份。";
}

inline Json good_chain(const std::string& tag = "") {
    return {{"trigger", "继母周岚逼林夏签字" + tag},
            {"opposition", "林夏要保住父亲的公司" + tag},
            {"leverage", "录音能证明合同伪造" + tag},
            {"choice", "林夏当众播放录音" + tag},
            {"consequence", "周岚交出公章" + tag}};
}

// A card that passes audit_card; with a causal chain when `chain` is true.
inline Json good_card(std::int64_t episode, bool chain = false) {
    Json card = {{"episode", episode},
                 {"title", "码头逼签"},
                 {"synopsis", good_synopsis()},
                 {"premise", "继母设局逼签"},
                 {"opening_hook", "合同拍在桌上"},
                 {"conflict", "林夏与继母争夺公司"},
                 {"twist_payoff", "林夏当众甩出录音让继母认错"},
                 {"ending_hook", "律师带来新消息"},
                 {"continuity_in", "上一集她拿到了录音"},
                 {"continuity_out", "继母交出公章"}};
    if (chain) card["causal_chain"] = good_chain(std::to_string(episode));
    return card;
}

}  // namespace vantoro::quality_gates::testing_fixtures
