// The reference audit report `05_reference_audit.json`: every broken asset
// mention, speaker or line time of a run's storyboards, and every on-screen
// character or prop without a completed reference still. A report only: it
// raises nothing for what it finds and no caller stops on it.
#pragma once

#include "app/asset_refs/audit.h"
#include "app/json_type.h"

#include <filesystem>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

inline constexpr const char* REFERENCE_AUDIT_FILE = "05_reference_audit.json";
// At most this many location and prop stills in a table built by the audit.
inline constexpr std::size_t REFERENCE_AUDIT_STILL_LIMIT = 200;

// The still table the audit builds when its caller gives none: the location
// and prop stills the storyboards use (at most REFERENCE_AUDIT_STILL_LIMIT),
// and under "characters" the completed portrait of every character of the
// library that has one, as the video job planning's table holds them.
asset_refs::StillMap reference_audit_stills(const std::filesystem::path& project, const Json& assets,
                                            const Json& storyboards);

// The report {"issues", "count", "missing_stills", "missing_still_count"}:
// the audit's issues with stills not required, then the still issues of a
// second audit with stills required. A given still table (even an empty one)
// is used unchanged. When the report is not clean, reports progress first
// ("视频生成准备" at 90 with `video_preflight`, else "引用校验" at 89), which
// raises PipelineCancelled after a stop before anything is written. Then
// writes the report and returns it.
Json _write_reference_audit(pipeline::Pipeline& p, const Json& storyboards, const Json& assets,
                            const asset_refs::StillMap* stills_by_key = nullptr, bool video_preflight = false);

}  // namespace vantoro::storyboard
