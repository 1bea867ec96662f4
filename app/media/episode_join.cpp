#include "app/project_folders.h"
#include "app/media/episode_join.h"

#include <chrono>
#include <system_error>

#include "app/media/errors.h"
#include "app/media/ffmpeg_files.h"
#include "app/process/runner.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/text.h"

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds COPY_LIMIT{600};
constexpr std::chrono::seconds ENCODE_LIMIT{1200};

bool has_line_break(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// Removes the temporary folder with everything in it when the join ends.
class TempFolder {
public:
    explicit TempFolder(const fs::path& parent) {
        for (int attempt = 0;; ++attempt) {
            fs::path candidate = parent / (".concat-" + unique_token());
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return;
            }
            if (ec || attempt > 100) {
                throw fs::filesystem_error("cannot create a temporary folder", candidate,
                                           ec ? ec : std::make_error_code(std::errc::file_exists));
            }
        }
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::string concat_list_line(const fs::path& resolved_clip) {
    return "file '" + text::replace_all(resolved_clip.generic_string(), "'", "'\\''") + "'";
}

std::string concat_episode(const std::vector<fs::path>& clips, const fs::path& target, const fs::path& inputs_root) {
    if (clips.empty()) throw MediaError("集成片缺少视频片段");
    for (const fs::path& clip : clips) {
        if (!regular_file(clip)) throw MediaError("集成片缺少视频片段");
    }
    std::error_code ec;
    std::vector<std::string> lines;
    for (const fs::path& clip : clips) {
        const std::string name = clip.filename().string();
        if (has_line_break(clip.string())) throw MediaError("集成片片段路径含换行：" + name);
        const fs::path resolved = fs::canonical(clip, ec);
        if (ec || !regular_file(resolved)) throw MediaError("集成片缺少视频片段");
        if (has_line_break(resolved.string())) throw MediaError("集成片片段路径含换行：" + name);
        // Inside the clip folder as written: a clip folder the user linked to
        // another disk holds its clips all the same.
        if (!storage::lies_inside(clip, inputs_root)) throw MediaError("集成片片段不在视频目录内：" + name);
        lines.push_back(concat_list_line(resolved));
    }

    const fs::path target_abs = fs::absolute(target);
    storage::create_folders(target_abs.parent_path());
    TempFolder work(target_abs.parent_path());
    const fs::path list = work.path() / "clips.txt";
    storage::write_text(list, text::join(lines, "\n"));
    const fs::path partial = work.path() / target_abs.filename();

    const std::vector<std::string> common = {"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", list.string(),
                                             "-map", "0:v:0", "-map", "0:a:0?", "-sn"};
    std::vector<std::string> copy_args = common;
    copy_args.insert(copy_args.end(), {"-c", "copy", partial.string()});
    process::Result last = process::run(copy_args, COPY_LIMIT);
    if (last.exit_code != 0) {
        std::vector<std::string> encode_args = common;
        encode_args.insert(encode_args.end(), {"-c:v", "libx264", "-c:a", "aac", partial.string()});
        last = process::run(encode_args, ENCODE_LIMIT);
    }
    if (last.exit_code != 0 || !usable_file(partial)) throw_run_failure("FFmpeg 合成失败", last, target_abs, 500);
    fs::rename(partial, target_abs);
    return target.string();
}

}  // namespace vantoro::media
