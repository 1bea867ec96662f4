// The file lists of the result pages of steps 1, 4 and 6, and the readable JSON form the
// viewer shows.
#include "desktop/main_window/review/review_files.h"

#include "app/text.h"
#include "app/values.h"
#include "desktop/main_window/frame/main_window.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The regular files of `folder` whose names start with `prefix` and end with `suffix`, in
// path order. A missing folder or a listing error gives what was listed so far.
}  // namespace

// Errors are never thrown: each filesystem call reports through `ec`, and a non-zero `ec` ends the
// loop while keeping what was already collected.
std::vector<fs::path> matching_files(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Keeps prefix and suffix from sharing characters: with prefix "ab" and suffix "ba", the
        // name "aba" would pass both tests below, though it is shorter than the two together.
        if (name.size() < prefix.size() + suffix.size()) continue;
        if (!text::starts_with(name, prefix) || !text::ends_with(name, suffix)) continue;
        out.push_back(it->path());
    }
    // Directory iteration has no defined order, so the sort is what gives callers a stable list.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Removes `part` wherever it occurs, searching from the start again after each removal, so an
// occurrence formed by joining the remains goes too: "aabb" without "ab" becomes "ab", then "".
// `part` must not be empty, because an empty string is found at 0 every time and the loop would
// not end.
std::string without_all(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
    return text;
}

QString scalar_text(const Json& value) {
    // True only for numbers stored as floating point; integers fall through to `to_text` with
    // strings and the rest.
    if (value.is_number_float()) return qs(values::shortest(value.get<double>()));
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("是") : QStringLiteral("否");
    return qs(values::to_text(value));
}

// Decides which object members `readable` leaves out. The number 0, `false` and an empty object
// are not skipped, so they still get a labelled entry.
bool skipped(const Json& value) {
    // The type test must come first, since `get_ref` to a string fails on any other type.
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_array() && value.empty());
}

// A name without a row in the table is shown as itself with spaces for underscores, so
// "camera_angle" reads "camera angle". The first matching row wins; a second row with the same
// name would have no effect.
QString label_of(const std::string& name) {
    for (const auto& [key, label] : REVIEW_LABELS())
        if (key == name) return label;
    QString shown = qs(name);
    shown.replace(QLatin1Char('_'), QLatin1Char(' '));
    return shown;
}

// Lets `readable` put a list number where the first line's indent was; the indents of later lines
// stay.
QString left_stripped(const QString& text) {
    int at = 0;
    while (at < text.size() && text.at(at).isSpace()) ++at;
    return text.mid(at);
}

}  // namespace

QString review_step_title(int step) {
    static const std::map<int, QString> titles = {
        {1, QStringLiteral("小说与统一改名")}, {2, QStringLiteral("剧情发展")},
        {4, QStringLiteral("逐集剧本")},       {5, QStringLiteral("角色与场景资产")},
        {6, QStringLiteral("导演分镜与分镜脚本")}, {7, QStringLiteral("视频任务与逐集成片")},
    };
    auto found = titles.find(step);
    // Steps without a row, such as 3, get the generic numbered title instead of an empty one.
    return found == titles.end() ? QStringLiteral("第 %1 步").arg(step) : found->second;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Row order does not affect the viewer: `readable` follows the order of the JSON
// object and only looks labels up here.
const std::vector<std::pair<std::string, QString>>& REVIEW_LABELS() {
    static const std::vector<std::pair<std::string, QString>> labels = {
        {"characters", QStringLiteral("人物角色")},  {"locations", QStringLiteral("场景地点")},
        {"props", QStringLiteral("关键道具")},       {"name", QStringLiteral("名称")},
        {"id", QStringLiteral("编号")},              {"aliases", QStringLiteral("别名")},
        {"prompt", QStringLiteral("形象描述")},      {"negative_prompt", QStringLiteral("排除画面")},
        {"continuity_rules", QStringLiteral("连续性要求")}, {"first_episode", QStringLiteral("首次出场")},
        {"episode", QStringLiteral("集数")},         {"title", QStringLiteral("标题")},
        {"status", QStringLiteral("状态")},          {"path", QStringLiteral("文件")},
        {"error", QStringLiteral("问题")},           {"duration_seconds", QStringLiteral("时长（秒）")},
        {"dialogue", QStringLiteral("台词")},        {"speaker", QStringLiteral("人物")},
        {"line", QStringLiteral("内容")},            {"clips", QStringLiteral("片段")},
        {"shots", QStringLiteral("镜头")},           {"video_prompt", QStringLiteral("画面描述")},
        {"description", QStringLiteral("描述")},     {"summary", QStringLiteral("剧情概要")},
        {"logline", QStringLiteral("故事梗概")},
        // The members of an episode script (the step-4 index holds every episode's).
        {"estimated_seconds", QStringLiteral("预计时长（秒）")}, {"payoff_beats", QStringLiteral("反转与爽点")},
        {"scene_id", QStringLiteral("场次")},        {"setup", QStringLiteral("铺垫")},
        {"twist", QStringLiteral("反转")},           {"payoff", QStringLiteral("兑现")},
        {"scenes", QStringLiteral("分场")},          {"interior", QStringLiteral("内景")},
        {"place", QStringLiteral("地点")},           {"time", QStringLiteral("时间")},
        {"action", QStringLiteral("动作")},          {"delivery", QStringLiteral("表演提示")},
        {"sfx", QStringLiteral("音效")},             {"transition", QStringLiteral("转场")},
        {"continuity_out", QStringLiteral("本集结尾状态")}, {"asset_refs", QStringLiteral("用到的资产")},
        {"final_resolution", QStringLiteral("结局落点")}, {"outcome", QStringLiteral("结局")},
    };
    return labels;
}

// Recurses through objects and arrays, with scalars as the end case. {"props": ["x", "y"]} at
// depth 0 gives the line "关键道具：", then "  1. x", a blank line and "  2. y": the array is rendered
// at depth 1, which supplies the two spaces.
QString readable(const Json& value, int depth) {
    const QString pad(2 * depth, QLatin1Char(' '));
    if (value.is_object()) {
        QStringList entries;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (skipped(it.value())) continue;
            QString entry = pad + label_of(it.key()) + QStringLiteral("：");
            // A nested container starts on its own line one level deeper, while a scalar follows
            // its label on the same line.
            if (it.value().is_object() || it.value().is_array()) {
                entry += QLatin1Char('\n') + readable(it.value(), depth + 1);
            } else {
                entry += scalar_text(it.value());
            }
            entries.push_back(entry);
        }
        return entries.join(QLatin1Char('\n'));
    }
    if (value.is_array()) {
        QStringList blocks;
        int number = 0;
        for (const Json& element : value) {
            // The element is rendered one level deeper and loses only its leading whitespace. An
            // object element at depth 0 thus shows its first member right after "1. " and the
            // others indented by two spaces beneath it. Elements are not filtered by `skipped`, so
            // the numbers match the positions in the array, counted from 1.
            blocks.push_back(pad + QString::number(++number) + QStringLiteral(". ") +
                             left_stripped(readable(element, depth + 1)));
        }
        return blocks.join(QStringLiteral("\n\n"));
    }
    // Scalars get no indent here; the caller has already written the label or number before them.
    return scalar_text(value);
}

// Gives label and path pairs in display order; `_review_center` puts them into the selector with
// the path as item data. Steps other than 1, 4 and 6 get an empty list.
std::vector<std::pair<QString, QString>> MainWindow::_review_files(int step) {
    std::vector<std::pair<QString, QString>> out;
    const fs::path base(state_folder());
    // Files that do not exist yet are left out, as are those whose existence check fails, so a
    // partly finished step lists just what is on disk.
    auto add = [&](const QString& label, const fs::path& path) {
        std::error_code ec;
        if (fs::exists(path, ec)) out.emplace_back(label, qs(path.string()));
    };
    if (step == 1) {
        add(QStringLiteral("原始小说"), base / "original_source.txt");
        add(QStringLiteral("导入文本"), base / "source.txt");
        add(QStringLiteral("全人物改名表"), base / "00_character_rename_map.json");
        add(QStringLiteral("短剧化重写小说"), base / "00_adapted_novel.txt");
    } else if (step == 4) {
        add(QStringLiteral("逐集剧本索引"), base / "03_scripts_index.json");
        // Keyed by the episode part of the file name, so each episode appears once even when it
        // has both a JSON and a text script. Keys are ordered as text, which puts "02" before "10"
        // but "10" before "2".
        std::map<std::string, fs::path> ep_to_path;
        for (const fs::path& path : matching_files(base / "03_scripts", "episode_", ".json"))
            ep_to_path[without_all(path.stem().string(), "episode_")] = path;
        // Must run after the JSON loop: a text script with the same key replaces the JSON path,
        // which remains only for episodes without a text file.
        for (const fs::path& path : matching_files(base / "03_scripts_txt", "第", "集.txt")) {
            const std::string stem = path.stem().string();
            const std::size_t length = text::cp_length(stem);
            // The subtraction below is unsigned and would wrap to a huge count for a shorter stem.
            if (length < 2) continue;
            // Drops the first and last character, counted in code points because 第 and 集 take
            // several bytes each. For "第01集.txt" the stem has length 4, and two code points from
            // index 1 give "01", the same key that "episode_01.json" yields.
            ep_to_path[text::cp_substr(stem, 1, length - 2)] = path;
        }
        for (const auto& [ep, path] : ep_to_path)
            add(QStringLiteral("第%1集剧本（可读）").arg(qs(ep)), path);
    } else if (step == 6) {
        for (const fs::path& path : matching_files(base / "05_storyboards", "episode_", ".json")) {
            // "episode_03.json" becomes "第03" by the replacement and then "第03集分镜".
            QString label = qs(path.stem().string());
            label.replace(QStringLiteral("episode_"), QStringLiteral("第"));
            add(label + QStringLiteral("集分镜"), path);
        }
    }
    return out;
}

}  // namespace vantoro::main_window
