// The run modes "storyboard_only" and "script_only": the storyboard layer,
// or the scripts together with their storyboards, written again under the
// current rules from the saved text layer, without any image or video
// request. Each ends the job "awaiting_video" with its own manifest.
#pragma once

namespace vantoro::pipeline {

class Pipeline;

// Keeps bible, outline, scripts and asset library; archives the old
// storyboard layer and writes every saved episode's storyboard again.
void _run_storyboard_only(Pipeline& p);

// Keeps bible, outline and asset library; archives the old scripts and
// storyboards and writes both again for the episodes on disk.
void _run_script_only(Pipeline& p);

}  // namespace vantoro::pipeline
