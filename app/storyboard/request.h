// What the storyboard model is given for one episode: the story skeleton of
// its outline card, the 22-key request and the reply's schema hint.
#pragma once

#include "app/json_type.h"

#include <array>
#include <string_view>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

inline constexpr std::string_view STORYBOARD_PROMPT = "storyboard.txt";
inline constexpr int STORYBOARD_MAX_TOKENS = 24000;

inline constexpr std::string_view STORYBOARD_SCHEMA =
    "{episode,title,plan_format:2,clips:[{clip_id,duration_seconds,scene,dramatic_purpose,characters:[],"
    "spatial_anchor,spatial_anchor_en,continuity_in,camera_plan:{location,axis,screen_direction,lens,height,"
    "motion_budget,end_state},shots:[{scene_id,characters:[],duration_seconds,framing,movement,composition,action,"
    "description_en,lighting,transition,time_jump,match_previous,payoff_refs:[],spoken:[{id,delivery}],"
    "prop_cues:[{prop,initial:{holder,location},move_to:{holder,location},action}]}],sound:[],video_prompt,"
    "continuity_out}],episode_continuity_out:{},audit_notes:[]}";

inline constexpr std::array<std::string_view, 12> STORYBOARD_CARD_FIELDS = {
    "episode", "title", "premise", "opening_hook", "conflict", "payoff_level",
    "twist_payoff", "emotional_payoff", "ending_hook", "continuity_in", "continuity_out", "causal_chain"};

// The card's story skeleton (the fields above that it has, in that order);
// a value that is not an object comes back unchanged.
Json storyboard_card(const Json& card);

// The request for the script at `position` of `scripts` (episode position + 1).
// `outline` is the list of episode cards, `assets` the series asset library.
Json storyboard_request(const pipeline::Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                        const Json& assets, std::size_t position);

}  // namespace vantoro::storyboard
