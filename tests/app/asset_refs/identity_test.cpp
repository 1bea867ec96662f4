// Identity lock and still base prompts.
#include "app/asset_refs/identity.h"

#include <gtest/gtest.h>

namespace vantoro::asset_refs {
namespace {

// Compares lock_asset_identity and visual_prompt with whole expected strings, so part order and
// separators count as much as wording. The fixed texts come from the header's constants; the
// joins, such as marker, one space, lock text, are spelled out here.
const std::string ZH_BLOCK = std::string(IDENTITY_LOCK_MARKER_ZH) + " " + std::string(IDENTITY_LOCK_ZH);
const std::string EN_BLOCK = std::string(IDENTITY_LOCK_MARKER_EN) + " " + std::string(IDENTITY_LOCK_EN);

TEST(IdentityLock, AppendsOnceAndKeepsThePrompt) {
    struct Case {
        Json prompt;
        bool english;
        std::string expected;
    };
    // A prompt of blanks alone, U+3000 included, yields just the block, while other prompts keep
    // their own whitespace: "街口\n\n" ends up with four newlines before the block. The marker alone
    // stops the append, even when the text after it was edited.
    const Case cases[] = {
        {"雨夜街口", false, "雨夜街口\n\n" + ZH_BLOCK},
        {"rainy street", true, "rainy street\n\n" + EN_BLOCK},
        {"", false, ZH_BLOCK},
        {nullptr, true, EN_BLOCK},
        {" \n\t\u3000", false, ZH_BLOCK},
        {"  街口\n\n", false, "  街口\n\n\n\n" + ZH_BLOCK},
        {"前文" + std::string(IDENTITY_LOCK_MARKER_ZH) + "被改过的锁\n后文", false,
         "前文" + std::string(IDENTITY_LOCK_MARKER_ZH) + "被改过的锁\n后文"},
    };
    for (const auto& c : cases) EXPECT_EQ(lock_asset_identity(c.prompt, c.english), c.expected) << c.prompt.dump();

    const std::string once = lock_asset_identity("人物定妆");
    EXPECT_EQ(lock_asset_identity(once), once);
    // Only the requested language's marker is looked for, so a Chinese lock does not hold back the
    // English one.
    EXPECT_EQ(lock_asset_identity(once, true), once + "\n\n" + EN_BLOCK);
    EXPECT_EQ(lock_asset_identity(lock_asset_identity(once, true), true), once + "\n\n" + EN_BLOCK);
}

TEST(VisualPrompt, PartsJoinedWithFullStops) {
    const Json full = {{"name", "旧仓库"}, {"prompt", "红砖墙，铁门"}, {"continuity_rules", "铁门始终半开"},
                       {"negative_prompt", "现代招牌"}};
    EXPECT_EQ(visual_prompt("locations", full),
              "红砖墙，铁门。铁门始终半开。" + std::string(LOCATION_FRAMING) + "。避免：现代招牌");
    // A blank prompt falls back to the trimmed name, which the full entry above leaves out.
    EXPECT_EQ(visual_prompt("props", Json{{"name", " 账本 "}, {"prompt", ""}}), "账本。" + std::string(PROP_FRAMING));
    for (const char* kind : {"props", "characters", "", "Locations"}) {
        EXPECT_EQ(visual_prompt(kind, Json::object()), PROP_FRAMING) << kind;
    }
}

}  // namespace
}  // namespace vantoro::asset_refs
