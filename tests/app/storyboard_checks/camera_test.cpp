// The camera move vocabulary.
#include "app/storyboard_checks/camera.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

using Moves = std::set<std::string>;

// Reads movement notes and shot texts through the camera vocabulary and checks the answers as
// tables. One function picks a single move, another collects every move named, a third looks for a
// camera direction stated in a shot's prose, and the alignment step uses that direction to replace
// a vague move. Stored texts have to survive being read back, because normalised boards are read
// again.
TEST(CameraVocabulary, StoredMovementTextsReadBack) {
    for (const char* name : CAMERA_MOVE_NAMES) {
        const std::string move = name;
        // This is the form in which a move is written to a shot; Static has a sentence of its own
        // without a move name in it.
        const std::string stored = move == "Static" ? "固定机位，镜头完全不动" : "缓慢小幅" + move + "，全程匀速";
        EXPECT_EQ(camera_move_type(stored), move) << stored;
        // The set holds real moves, so a static text gives an empty set and not one containing
        // Static.
        EXPECT_EQ(distinct_camera_moves(stored), move == "Static" ? Moves{} : Moves{move}) << stored;
        EXPECT_FALSE(_CAMERA_UNSTABLE().search(stored)) << stored;
        EXPECT_FALSE(_CAMERA_EXCESS().search(stored)) << stored;
    }
}

TEST(CameraVocabulary, MoveTypeAndDistinctMoves) {
    // The two answers may differ: move is the one that wins by precedence, or Static when the
    // wording is unsteady, while distinct lists whatever is named.
    struct Case {
        Json note;
        std::string move;
        Moves distinct;
    };
    // Whitespace decides 推近 shake: with the space, shake stands as a word and forces Static; glued
    // to the Chinese text it is not seen. English names need no word border, so company gives Pan.
    // In 跟随推近 tracking wins over the push, and in pan right the sideways direction wins over Pan.
    // A fixed-camera phrase does not cancel a direction named after it. Values that are not text
    // read as Static.
    const Case cases[] = {
        {nullptr, "Static", {}},
        {"", "Static", {}},
        {" \u3000", "Static", {}},
        {0, "Static", {}},
        {false, "Static", {}},
        {"推", "Static", {}},
        {"zoom in", "Static", {}},
        {"camera shakes", "Static", {}},
        {"推近 shake", "Static", {"Push In"}},
        {"推近shake", "Push In", {"Push In"}},
        {"手持推近", "Static", {"Push In"}},
        {"快速推近", "Push In", {"Push In"}},
        {"跟随推近", "Tracking", {"Tracking", "Push In"}},
        {"pan right", "Truck Right", {"Truck Right", "Pan"}},
        {"上摇", "Tilt Up", {"Tilt Up"}},
        {"tilt up", "Tilt Up", {"Tilt Up"}},
        {"向右移动", "Truck Right", {"Truck Right"}},
        {"固定机位，人物向右走", "Truck Right", {"Truck Right"}},
        {"人物移动到门口", "Truck", {"Truck"}},
        {"company logo", "Pan", {"Pan"}},
        {"摇晃", "Static", {"Pan"}},
        {"TRUCK LEFT", "Truck Left", {"Truck Left"}},
        {"Dolly In", "Push In", {"Push In"}},
        {"push   in", "Push In", {"Push In"}},
        {"push\u3000in", "Push In", {"Push In"}},
        {"following", "Tracking", {"Tracking"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera_move_type(c.note), c.move) << c.note.dump();
        EXPECT_EQ(distinct_camera_moves(c.note), c.distinct) << c.note.dump();
    }
}

TEST(CameraVocabulary, StatedIntent) {
    using Intent = std::optional<std::string>;
    // The move must follow a word for the camera closely: a comma in between breaks the link, 、
    // does not, and cameraman is not camera. The fields are read as one text, so 镜头 in transition
    // joins 下摇 in action. Two different moves give no intent, the same move twice gives that move.
    // The movement field itself is not a source, and a shot that is not an object has no intent.
    const std::pair<Json, Intent> cases[] = {
        {{{"action", "镜头，下摇"}}, std::nullopt},
        {{{"action", "镜头、下摇"}}, "Tilt Down"},
        {{{"action", "机位缓缓推近她的脸"}}, "Push In"},
        {{{"description_en", "cameraman tilts down"}}, std::nullopt},
        {{{"description_en", "Camera, tilt down"}}, std::nullopt},
        {{{"description_en", "the lens tilted down"}}, "Tilt Down"},
        {{{"description_en", "camera tilts down"}, {"action", "镜头推近"}}, std::nullopt},
        {{{"description_en", "camera tilts down"}, {"action", "镜头缓缓下摇"}}, "Tilt Down"},
        {{{"transition", "镜头"}, {"action", "下摇"}}, "Tilt Down"},
        {{{"movement", "镜头下摇"}}, std::nullopt},
        {{{"video_prompt", "The camera slowly pulls out"}}, "Pull Out"},
        {"镜头下摇", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({"镜头下摇"}), std::nullopt},
    };
    for (const auto& [shot, intent] : cases) EXPECT_EQ(explicit_camera_intent(shot), intent) << shot.dump();
}

TEST(CameraVocabulary, AlignmentReplacesOnlyGenericMoves) {
    const Json down = {{"action", "镜头缓缓下摇"}};
    using Result = std::pair<std::string, std::optional<std::string>>;
    // The second value is the old move when a replacement happened and empty otherwise, which
    // tells the caller whether there is a repair to record.
    EXPECT_EQ(align_camera_with_action("Pan", down), Result("Tilt Down", "Pan"));
    EXPECT_EQ(align_camera_with_action("Static", down), Result("Tilt Down", "Static"));
    // Push In is already specific, so it stays even though the action clearly says down.
    EXPECT_EQ(align_camera_with_action("Push In", down), Result("Push In", std::nullopt));
    EXPECT_EQ(align_camera_with_action("Static", Json::object()), Result("Static", std::nullopt));
    // Truck is vague enough to be replaced, but the action says right and the description says
    // push in. With two intents in conflict the move stays.
    EXPECT_EQ(align_camera_with_action("Truck", Json{{"action", "镜头右移"}, {"description_en", "camera pushes in"}}),
              Result("Truck", std::nullopt));
}

}  // namespace
}  // namespace vantoro::storyboard_checks
