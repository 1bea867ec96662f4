/*
 * Brings a finished clip's cover up to date from the clip file and the file times of both. Records
 * that are not completed, or whose clip is missing or empty, are left before any cover work
 * starts.
 */
#include "app/video_jobs/clip_cover.h"

#include "app/media/covers.h"
#include "app/media/errors.h"
#include "app/process/runner.h"
#include "app/project_paths.h"
#include "app/values.h"

#include <stdexcept>
#include <system_error>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

void _sync_clip_thumbnail(const fs::path& project_dir, const Json& record) {
    if (!record.is_object()) return;
    auto status = record.find("status");
    if (status == record.end() || *status != "completed") return;
    auto path_value = record.find("path");
    const fs::path path = path_value == record.end()
                              ? fs::path()
                              : fs::path(storage::resolve_project_path_text(project_dir, values::text_or_empty(*path_value)));
    try {
        std::error_code ec;
        // A failed size query returns a huge value rather than 0, so ec is tested last to catch
        // it.
        if (path.empty() || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return;
        const fs::path cover = media::clip_thumbnail_path(project_dir, path);
        const auto cover_size = fs::file_size(cover, ec);
        const bool usable = !ec && cover_size > 0;
        // Equal times count as current. Time queries that fail throw here and end in the handlers
        // below.
        if (usable && fs::last_write_time(cover) < fs::last_write_time(path)) {
            media::ensure_video_thumbnail(path, cover, 360, 0.0, true);
        } else {
            // Reached with a missing or empty cover as well as with a current one.
            media::ensure_clip_thumbnail(project_dir, path);
        }
    } catch (const std::system_error&) {  // file access and program start failures
    } catch (const std::invalid_argument&) {
    } catch (const process::TimedOut&) {
    } catch (const media::MediaError&) {
    }
}

}  // namespace vantoro::video_jobs
