/*
 * Hands out the window's fixed tables, each a function-local static built on the first call and
 * returned by const reference. Initialisation is thread-safe, and the references stay valid until
 * static destruction at exit. The two path functions keep no state here and ask the brand module
 * on each call.
 */
#include "desktop/main_window/widgets/tables.h"

#include "app/brand.h"
#include "app/models.h"

namespace vantoro::main_window {

const std::filesystem::path& ROOT() { return brand::root(); }

// Returned by value because the joined path is a temporary; a reference to it would dangle.
std::filesystem::path CONFIG() { return ROOT() / "desktop_config.json"; }

const std::map<int, QString>& STEP_NAMES() {
    static const std::map<int, QString> names = {
        {1, QStringLiteral("小说导入")}, {2, QStringLiteral("剧情发展")}, {3, QStringLiteral("全剧大纲")},
        {4, QStringLiteral("逐集剧本")}, {5, QStringLiteral("角色资产")}, {6, QStringLiteral("导演分镜")},
        {7, QStringLiteral("视频生成")},
    };
    return names;
}

// Steps 1, 5 and 7 map to empty lists instead of being absent, so `at(5)` yields no actions rather
// than throwing.
const std::map<int, std::vector<QString>>& STEP_ACTIONS() {
    static const std::map<int, std::vector<QString>> actions = {
        {1, {}}, {2, {QStringLiteral("bible")}}, {3, {QStringLiteral("outline")}}, {4, {QStringLiteral("script")}},
        {5, {}}, {6, {QStringLiteral("storyboard")}}, {7, {}},
    };
    return actions;
}

const std::vector<std::pair<int, QString>>& STRENGTH_TIERS() {
    static const std::vector<std::pair<int, QString>> tiers = {
        {0, QStringLiteral("理顺")}, {50, QStringLiteral("改编")}, {100, QStringLiteral("重写")}};
    return tiers;
}

// Built from the model's constants, so the presets follow a change to those limits.
const std::vector<std::pair<int, int>>& DURATION_PRESETS() {
    static const std::vector<std::pair<int, int>> presets = {
        {models::DEFAULT_EPISODE_SECONDS_MIN, models::DEFAULT_EPISODE_SECONDS_MAX},
        {models::EPISODE_SECONDS_FLOOR, models::EPISODE_SECONDS_CEIL},
    };
    return presets;
}

const std::vector<QString>& GENERATION_MODES() {
    static const std::vector<QString> modes = {QStringLiteral("sample"), QStringLiteral("full")};
    return modes;
}

// Keys must match the strings in GENERATION_MODES exactly.
const std::map<QString, QString>& MODE_LABELS() {
    static const std::map<QString, QString> labels = {{QStringLiteral("sample"), QStringLiteral("样片模式")},
                                                      {QStringLiteral("full"), QStringLiteral("全剧模式")}};
    return labels;
}

// The step range and episode count are plain text here, not derived from any setting.
const std::map<QString, QString>& MODE_TOOLTIPS() {
    static const std::map<QString, QString> tips = {
        {QStringLiteral("sample"), QStringLiteral("样片模式：第4-7步只生成前2集，确认后再补剩余集数（默认）")},
        {QStringLiteral("full"), QStringLiteral("全剧模式：第4-7步一次性生成全部集数，跳过试产确认")},
    };
    return tips;
}

}  // namespace vantoro::main_window
