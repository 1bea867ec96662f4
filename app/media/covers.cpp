/*
 * Makes cover pictures with ffmpeg: a scaled grab at a given time first, then a plain grab of the
 * first frame if that fails. Each run writes to a temporary sibling, so the cover is replaced only
 * by a usable result.
 */
#include "app/project_folders.h"
#include "app/media/covers.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/media/ffmpeg_files.h"
#include "app/process/runner.h"
#include "app/values.h"

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds COVER_RUN_LIMIT{60};

// One ffmpeg run into a temporary sibling; true when it left a usable
// picture, which then replaces the cover.
bool cover_run(std::vector<std::string> args, const fs::path& thumb) {
    // Exit code and file are both tested, since either alone can look fine after a failed grab.
    // Without commit() the cover is not replaced.
    PartialFile partial(thumb);
    args.push_back(partial.path().string());
    process::Result r = process::run(args, COVER_RUN_LIMIT);
    if (r.exit_code != 0 || !partial.usable()) return false;
    partial.commit();
    return true;
}

}  // namespace

fs::path clip_thumbnail_path(const fs::path& project, const fs::path& video, std::string_view ext) {
    // Only the stem counts, so a/clip.mp4 and b/clip.mov share clip.jpg.
    return project / "06_video_clips" / "thumbnails" / (video.stem().string() + std::string(ext));
}

bool ensure_video_thumbnail(const fs::path& video, const fs::path& thumb, int width, double seconds, bool force) {
    if (!usable_file(video)) return false;
    // Ages are not compared: after the video changes, a new cover needs `force`.
    if (usable_file(thumb) && !force) return true;
    if (!process::find_program("ffmpeg")) return false;
    try {
        const fs::path video_abs = fs::absolute(video);
        const fs::path thumb_abs = fs::absolute(thumb);
        storage::create_folders(thumb_abs.parent_path());
        // -2 lets ffmpeg pick an even height in proportion: 1080x1920 at width 360 gives 360x640.
        if (cover_run({"ffmpeg", "-y", "-v", "error", "-ss", values::shortest(seconds), "-i", video_abs.string(),
                       "-frames:v", "1", "-vf", "scale=" + std::to_string(width) + ":-2", "-q:v", "3"},
                      thumb_abs)) {
            return true;
        }
        // A stale or forced-out cover does not outlive a failed first run.
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link is found and removed too.
        if (fs::exists(fs::symlink_status(thumb_abs, ec))) fs::remove_all(thumb_abs);
        return cover_run({"ffmpeg", "-y", "-v", "error", "-i", video_abs.string(), "-frames:v", "1", "-q:v", "3"},
                         thumb_abs);
    } catch (const std::system_error&) {
        // Covers filesystem_error too, such as one from remove_all above.
        return false;
    } catch (const process::TimedOut&) {
        return false;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

fs::path ensure_clip_thumbnail(const fs::path& project, const fs::path& video) {
    fs::path thumb = clip_thumbnail_path(project, video);
    // The result is ignored, so the returned path may name a file that does not exist.
    ensure_video_thumbnail(video, thumb);
    return thumb;
}

}  // namespace vantoro::media
