/*
 * Builds a clip on this machine with two programs run one after the other. The dialogue becomes
 * narration text, espeak-ng turns that into a WAV file, and ffmpeg joins it with a still picture
 * or a plain background. Speech has to finish first because its WAV file is an ffmpeg input;
 * without narration that run is skipped and generated silence takes its place. The render goes
 * through a PartialFile, so the target changes only after ffmpeg has succeeded.
 */
#include "app/project_folders.h"
#include "app/media/local_clip.h"

#include <chrono>
#include <system_error>

#include "app/media/errors.h"
#include "app/media/ffmpeg_files.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds SPEECH_LIMIT{90};
constexpr std::chrono::seconds RENDER_LIMIT{180};

// Swaps the last extension only: "ep1.mp4" with ".speech.txt" gives "ep1.speech.txt".
fs::path with_suffix(const fs::path& target, const std::string& suffix) {
    fs::path p = target;
    p.replace_extension(suffix);
    return p;
}

}  // namespace

std::string local_motion_narration(const Json& dialogue) {
    std::vector<std::string> pieces;
    if (!dialogue.is_array()) return {};
    for (const Json& entry : dialogue) {
        if (!entry.is_object()) continue;
        auto it = entry.find("line");
        if (it == entry.end() || values::is_empty(*it)) continue;
        pieces.push_back(text::trim(values::text_or_empty(*it)));
    }
    return text::join(pieces, " ");
}

std::optional<fs::path> local_motion_picture(const std::vector<std::string>& reference_paths) {
    for (const std::string& entry : reference_paths) {
        if (!entry.empty() && regular_file(entry)) return fs::path(entry);
    }
    return std::nullopt;
}

process::Result speak_to_wav(const fs::path& text_file, const fs::path& wav_file) {
    if (!process::find_program("espeak-ng")) throw MediaError("本地配音失败：未找到语音合成程序 espeak-ng");
    // Absolute paths keep a file name that begins with "-" from being read as an option.
    return process::run({"espeak-ng", "-v", "cmn", "-f", fs::absolute(text_file).string(), "-w",
                         fs::absolute(wav_file).string()},
                        SPEECH_LIMIT);
}

VideoResult local_motion_clip(std::string_view /*prompt*/, int duration, const fs::path& target,
                              const std::vector<std::string>& reference_paths, const Json& dialogue,
                              std::pair<int, int> frame_size) {
    if (!process::find_program("ffmpeg")) throw MediaError("本地动态剧需要 FFmpeg");
    const fs::path target_abs = fs::absolute(target);
    storage::create_folders(target_abs.parent_path());

    const fs::path speech_text = with_suffix(target_abs, ".speech.txt");
    const fs::path speech_wav = with_suffix(target_abs, ".wav");
    std::vector<std::string> audio_source = {"-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono"};
    const std::string narration = local_motion_narration(dialogue);
    if (!narration.empty()) {
        storage::write_text(speech_text, narration);
        process::Result spoken = speak_to_wav(speech_text, speech_wav);
        // An exit code of 0 is not enough: without the WAV file ffmpeg would have no sound input.
        if (spoken.exit_code != 0 || !fs::exists(speech_wav)) {
            throw_run_failure("本地配音失败", spoken, target_abs, 300);
        }
        audio_source = {"-i", speech_wav.string()};
    }

    const std::string w = std::to_string(frame_size.first);
    const std::string h = std::to_string(frame_size.second);
    const std::string seconds = std::to_string(duration);
    std::vector<std::string> video_source;
    std::string picture_filter;
    if (std::optional<fs::path> image = local_motion_picture(reference_paths)) {
        video_source = {"-loop", "1", "-i", fs::absolute(*image).string()};
        // Scaling covers the whole frame and the crop cuts the overhang: a 1000x1000 still for a
        // 540x960 frame becomes 960x960, then loses 420 columns.
        picture_filter = "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h +
                         ",zoompan=z='min(zoom+0.0006,1.10)':d=1:s=" + w + "x" + h + ":fps=15";
    } else {
        video_source = {"-f", "lavfi", "-i", "color=c=0x1c2524:s=" + w + "x" + h + ":r=15"};
        // ffmpeg's pass-through filter; the same word is tested at the end to mark a clip made
        // without a picture.
        picture_filter = "null";
    }
    // Input 0 is the picture and input 1 the sound, so the order of the arguments below must hold.
    // In a 5 s clip, 3 s of speech is followed by 2 s of silence, and 7 s of speech is cut at 5 s.
    const std::string graph = "[0:v]" + picture_filter + "[v];[1:a]apad,atrim=0:" + seconds + "[a]";

    PartialFile partial(target_abs);
    std::vector<std::string> args = {"ffmpeg", "-y"};
    args.insert(args.end(), video_source.begin(), video_source.end());
    args.insert(args.end(), audio_source.begin(), audio_source.end());
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-t", seconds, "-c:v",
                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-r", "15", "-c:a", "aac",
                             "-shortest", partial.path().string()});
    process::Result rendered = process::run(args, RENDER_LIMIT);
    // Both speech files go before the outcome is checked, so a failed render does not leave them
    // behind. With no narration they may not exist, which remove does not treat as an error.
    std::error_code ec;
    fs::remove(speech_text, ec);
    fs::remove(speech_wav, ec);
    if (rendered.exit_code != 0 || !partial.usable()) {
        throw_run_failure("本地动态剧渲染失败", rendered, target_abs, 500);
    }
    partial.commit();
    VideoResult result = make_video_result("motion_comic", target.string());
    // A clip drawn over the plain background says so in its record.
    if (picture_filter == "null") result[WITHOUT_PICTURE] = true;
    return result;
}

}  // namespace vantoro::media
