#include "app/pipeline/reconcile_video_jobs.h"

#include "app/pipeline/clip_jobs.h"
#include "app/storage.h"

namespace vantoro::pipeline {

Json reconcile_video_jobs_from_disk(const std::filesystem::path& project_dir, bool /*persist*/) {
    try {
        Json records = storage::read_json(project_dir / VIDEO_JOBS_FILE, Json::array());
        if (records.is_array()) return records;
    } catch (const std::exception&) {
        // Unreadable or half-written: no records this time.
    }
    return Json::array();
}

}  // namespace vantoro::pipeline
