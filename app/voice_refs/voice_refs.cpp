#include "app/project_folders.h"
#include "app/voice_refs/voice_refs.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/uploads.h"
#include "app/clock.h"
#include "app/file_lock.h"
#include "app/json.h"
#include "app/media/service_helpers.h"
#include "app/process/runner.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoro::voice_refs {

namespace {

bool plain_id(std::string_view id) {
    try {
        asset_images::check_plain_file_id(id);
        return true;
    } catch (const asset_images::ValueError&) {
        return false;
    }
}

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

enum class Wave { sound, silent, undecoded, other };

// The sample formats read here: integer PCM of 1 to 4 bytes a sample and floats of 4 or 8.
struct SampleFormat {
    bool floating = false;
    std::uint32_t bytes = 0;  // a sample's container
    std::uint32_t frame = 0;  // block align: one sample of every channel
};

// Whether the data of `in` (from its position, `held` bytes) holds sound: a whole frame
// that differs from the first. A level that never changes is silence, digital zero (0x80 in
// 8-bit data) or any other; data shorter than two whole frames holds none.
bool holds_sound(std::ifstream& in, std::uint64_t held, const SampleFormat& format) {
    const std::uint64_t frames = held / format.frame;
    if (frames < 2) return false;
    // A float sample of -0 is the same silence as +0.
    const auto normalised = [&](unsigned char* frame) {
        if (!format.floating) return;
        for (std::uint32_t at = 0; at + format.bytes <= format.frame; at += format.bytes) {
            bool zero = true;
            for (std::uint32_t i = 0; i + 1 < format.bytes; ++i) zero = zero && frame[at + i] == 0;
            if (zero && (frame[at + format.bytes - 1] & 0x7f) == 0) frame[at + format.bytes - 1] = 0;
        }
    };
    std::vector<unsigned char> first(format.frame);
    if (!in.read(reinterpret_cast<char*>(first.data()), format.frame)) return false;
    normalised(first.data());
    const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 16) / format.frame);
    std::vector<unsigned char> block(per_block * format.frame);
    for (std::uint64_t left = frames - 1; left > 0;) {
        const std::uint64_t count = std::min(left, per_block);
        if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(count * format.frame)))
            return false;
        for (std::uint64_t f = 0; f < count; ++f) {
            unsigned char* frame = block.data() + f * format.frame;
            normalised(frame);
            if (std::memcmp(frame, first.data(), format.frame) != 0) return true;
        }
        left -= count;
    }
    return false;
}

// What `path` holds as a WAV file: a RIFF/WAVE header, a fmt chunk naming channels and a
// rate, then a data chunk. `sound` and `silent` for PCM or float samples, by holds_sound;
// `undecoded` for samples of another codec (ffmpeg decodes them to tell); `other` for
// anything else (no WAV file, or one only ffmpeg may read).
Wave read_wave(const fs::path& path) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (ec || !in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return Wave::other;
    std::optional<SampleFormat> format;  // none: a codec read here only by ffmpeg
    bool fmt = false;
    std::uint64_t at = sizeof head;
    // Recorders put a few chunks before the data; a file of endless little chunks is left to ffmpeg.
    for (int chunk = 0; chunk < 64 && at + 8 <= size; ++chunk) {
        unsigned char header[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return Wave::other;
        const std::uint32_t length = little_endian(header + 4, 4);
        at += sizeof header;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            unsigned char fields[40] = {};
            const std::uint32_t read = std::min<std::uint32_t>(length, sizeof fields);
            if (length < 16 || !in.read(reinterpret_cast<char*>(fields), read)) return Wave::other;
            const std::uint32_t channels = little_endian(fields + 2, 2);
            const std::uint32_t block = little_endian(fields + 12, 2);
            fmt = channels > 0 && little_endian(fields + 4, 4) > 0;  // channels, samples a second
            if (!fmt) return Wave::other;
            std::uint32_t tag = little_endian(fields, 2);
            // WAVE_FORMAT_EXTENSIBLE: the codec is the first two bytes of its sub-format.
            if (tag == 0xFFFE) tag = read >= 40 ? little_endian(fields + 24, 2) : 0;
            const std::uint32_t bytes = block % channels == 0 ? block / channels : 0;
            if ((tag == 1 && bytes >= 1 && bytes <= 4) || (tag == 3 && (bytes == 4 || bytes == 8)))
                format = SampleFormat{tag == 3, bytes, block};
            else
                format.reset();
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!fmt) return Wave::other;
            if (!format) return Wave::undecoded;
            const std::uint64_t rest = size - at;
            // A writer that could not go back to fill in the length leaves 0 or the
            // largest length: players read such a chunk to the end of the file.
            const std::uint64_t held =
                length == 0 || length == 0xFFFFFFFFu ? rest : std::min<std::uint64_t>(length, rest);
            return holds_sound(in, held, *format) ? Wave::sound : Wave::silent;
        }
        at += length + (length & 1u);  // chunks are padded to an even length
    }
    return Wave::other;
}

Unplayable unplayable(const fs::path& source, std::string_view why) {
    return Unplayable("「" + source.filename().string() + "」" + std::string(why) +
                      "，无法用作角色语音，未绑定；请换一个有声音的音频文件。");
}

constexpr std::string_view EMPTY = "是空文件（0 字节）";
constexpr std::string_view UNREADABLE = "不是能播放的音频";
constexpr std::string_view SILENT = "里没有声音";
constexpr std::string_view CONVERSION_FAILED = "的音频未能转换（文件可能已损坏，或工程所在磁盘空间不足），未绑定。";


// The library's characters, for the file-owner rule and the names in messages.
Json library_of(const fs::path& folder) { return asset_images::_read_json(folder / "04_assets.json", Json::object()); }

std::string character_name(const Json& assets, std::string_view asset_id) {
    for (const auto& entry : asset_images::file_claimants(assets, "characters", "character",
                                                          [](const std::string&) { return std::string(); }))
        if (entry.id == asset_id) return entry.name;
    return std::string(asset_id);
}

// The samples in the folder `dir`: each regular, non-empty "<id>.wav" file, by the id its name
// gives exactly, with its folded stem.
std::map<std::string, std::string> held_samples(const fs::path& dir) {
    std::map<std::string, std::string> held;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code e;
        if (p.extension() != ".wav" || !fs::is_regular_file(p, e) || fs::file_size(p, e) == 0 || e) continue;
        const std::string stem = p.stem().string();
        held.emplace(stem, asset_images::folded_file_name(stem));
    }
    return held;
}

// The file-owner rule of pictures and portraits (asset_images::asset_file_keeper), for the
// sample file of `asset_id`: refused when another character keeps a sample of that name, as a
// case-insensitive disk compares names ("Lin" and "LIN" are one file there).
void refuse_taken_sample(const fs::path& folder, const Json& assets, std::string_view asset_id) {
    const auto keeper =
        asset_images::asset_file_keeper(assets, "characters", "character", held_samples(voice_dir(folder)), asset_id,
                                        [](std::string_view id) { return asset_images::folded_file_name(id); });
    if (keeper) throw ValueError(asset_images::collision_message(*keeper, character_name(assets, asset_id)));
}

asset_images::Superseded superseded(const Json& assets, std::string_view asset_id, const fs::path& source) {
    return asset_images::Superseded("之后又为「" + character_name(assets, asset_id) + "」选择了另一个语音文件，本次选择的「" +
                                    source.filename().string() + "」未绑定");
}

std::mutex voice_place_lock;

// Puts a checked sample in place by `put` (a rename), under the samples' locks: an upload of
// which a later one was chosen for the character is dropped, and the file-owner rule is
// checked against the folder as it is now; a conversion stopped meanwhile (`stop`) puts
// nothing in place (process::Stopped).
void place_sample(const fs::path& folder, std::string_view asset_id, const asset_images::UploadChoice& choice,
                  const fs::path& source, const std::function<void()>& put, const process::Stop* stop = nullptr) {
    std::lock_guard<std::mutex> guard(voice_place_lock);
    const storage::FileLock lock = storage::lock_for_update(voice_dir(folder));
    if (stop && stop->stopped()) throw process::Stopped("ffmpeg");
    const Json assets = library_of(folder);
    if (!choice.latest()) throw superseded(assets, asset_id, source);
    refuse_taken_sample(folder, assets, asset_id);
    put();
}

// Whether ffmpeg's probe finds an audio stream in `file`; nothing when no probe can tell (ffprobe
// missing, or taking longer than a probe may).
std::optional<bool> probed_audio(const fs::path& file) {
    if (!process::find_program("ffprobe")) return std::nullopt;
    process::Result result;
    try {
        result = process::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "json",
                               "file:" + file.string()},
                              std::chrono::seconds(60));
    } catch (const process::TimedOut&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (result.exit_code != 0) return false;  // no media file the probe can open
    Json found;
    try {
        found = json::parse(result.out);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const Json streams = found.is_object() ? found.value("streams", Json::array()) : Json::array();
    if (!streams.is_array()) return std::nullopt;
    for (const Json& stream : streams)
        if (stream.is_object() && stream.value("codec_type", Json()) == Json("audio")) return true;
    return false;
}

// ffmpeg's conversion of `input` to mono 16 kHz 16-bit PCM `output`; `no_ffmpeg` when it cannot
// be started; `failed` when it ends without a complete output. A stopped conversion throws
// process::Stopped.
void convert(const fs::path& input, const fs::path& output, const process::Stop& stop,
             const std::function<void()>& no_ffmpeg, const std::function<void()>& failed) {
    process::Result result;
    try {
        result = process::run({"ffmpeg", "-y", "-i", "file:" + input.string(), "-ac", "1", "-ar", "16000", "-c:a",
                               "pcm_s16le", "file:" + output.string()},
                              std::chrono::seconds(180), &stop);
    } catch (const process::TimedOut&) {
        throw ConversionError(std::string(TIMEOUT_MESSAGE));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) no_ffmpeg();
        throw;
    }
    std::error_code ec;
    const bool made = fs::is_regular_file(output, ec) && fs::file_size(output, ec) > 0 && !ec;
    if (result.exit_code != 0 || !made) failed();
}

// The conversions in hand in this process, by their stops, and the sweeps on threads of their
// own: the program's end stops the one and waits for both.
struct Conversions {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<process::Stop*> stops;
    std::size_t sweeps = 0;
    bool ended = false;
};

Conversions& conversions() {
    static auto* live = new Conversions;  // never destroyed: detached upload threads end after it
    return *live;
}

std::string ended_message(const fs::path& source) {
    return "程序正在结束，「" + source.filename().string() + "」的语音转换已停止，未绑定。";
}

constexpr std::string_view WORK_PREFIX = ".converting-";
constexpr std::string_view OWNER_SUFFIX = ".owner";
// Longer than a conversion lives (the probe, the copy, 180 s of ffmpeg): a work folder this old
// that names no owner is nobody's.
constexpr std::chrono::minutes ABANDONED_AGE{10};

// A conversion's hidden working folder inside the samples' folder, removed with everything in
// it. Its owner marker, the sibling "<folder>.owner", is made and locked (flock) before the
// folder and unlocked after it is removed, so a folder whose marker no process holds was left
// by a program that was killed (remove_abandoned_conversions). The conversion can be stopped
// (cancel_conversions) until its sample is put in place.
struct WorkFolder {
    fs::path dir;
    fs::path owner;
    int owner_fd = -1;
    process::Stop stop;

    // `source` and `target` name the upload in the user's words when it is refused here.
    WorkFolder(const fs::path& samples, const fs::path& source, const fs::path& target) {
        {
            std::lock_guard<std::mutex> guard(conversions().mutex);
            if (conversions().ended) throw ConversionError(ended_message(source));
            conversions().stops.insert(&stop);
        }
        try {
            const std::string name = std::string(WORK_PREFIX) + media::random_hex(6);
            owner = samples / (name + std::string(OWNER_SUFFIX));
            std::error_code ec;
            owner_fd = ::open(owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (owner_fd < 0) throw storage::FileFailure(storage::FileAction::write, target, errno);
            if (::flock(owner_fd, LOCK_EX | LOCK_NB) != 0) {
                // A disk without locks: the folder is known as nobody's by its age alone.
                ::close(owner_fd);
                owner_fd = -1;
                ::unlink(owner.c_str());
            }
            if (!fs::create_directory(samples / name, ec) || ec)
                throw storage::FileFailure(storage::FileAction::write, target,
                                           ec ? ec : std::make_error_code(std::errc::file_exists));
            dir = samples / name;  // removed by release() only once it is this conversion's own
        } catch (...) {
            release();
            throw;
        }
    }
    ~WorkFolder() { release(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

private:
    void release() {
        std::error_code e;
        if (!dir.empty()) fs::remove_all(dir, e);
        if (owner_fd >= 0) {
            ::unlink(owner.c_str());
            ::close(owner_fd);
            owner_fd = -1;
        }
        std::lock_guard<std::mutex> guard(conversions().mutex);
        conversions().stops.erase(&stop);
        conversions().changed.notify_all();
    }
};

enum class Owner { alive, gone, unknown };

// Whose the marker `owner` is: `gone` when its lock can be had (it is then held by `held`
// until it closes), `alive` while a process holds it, `unknown` when it is missing or the disk
// gives no locks.
Owner owner_of(const fs::path& owner, int& held) {
    held = ::open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (held < 0) return Owner::unknown;
    if (::flock(held, LOCK_EX | LOCK_NB) == 0) return Owner::gone;
    const int error = errno;
    ::close(held);
    held = -1;
    return error == EWOULDBLOCK ? Owner::alive : Owner::unknown;
}

bool older_than_a_conversion(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return clock().wall_now() - changed > ABANDONED_AGE;
}

}  // namespace

fs::path voice_dir(const fs::path& folder) { return folder / std::string(VOICE_FOLDER); }

fs::path voice_path(const fs::path& folder, std::string_view asset_id) {
    return voice_dir(folder) / (std::string(asset_id) + ".wav");
}

std::optional<fs::path> find_voice(const fs::path& folder, std::string_view asset_id) {
    if (!plain_id(asset_id)) return std::nullopt;
    const fs::path p = voice_path(folder, asset_id);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    auto size = fs::file_size(p, ec);
    if (ec || size == 0) return std::nullopt;
    // On a disk that folds letter case "LIN.wav" opens "Lin.wav": a sample is the character's
    // only under its own name exactly.
    const std::string name = p.filename().string();
    for (fs::directory_iterator it(voice_dir(folder), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == name) return p;
    return std::nullopt;
}

namespace {
// The converted sample goes in place; a failure names the sample, not the work copy.
void place_converted(const fs::path& converted, const fs::path& target) {
    std::error_code placed;
    fs::rename(converted, target, placed);
    if (placed) throw storage::FileFailure(storage::FileAction::write, target, placed);
}

fs::path bind_sample(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                     const asset_images::UploadChoice& choice) {
    std::error_code ec;
    if (!fs::is_regular_file(source_path, ec)) throw FileNotFound("音频文件不存在：" + source_path.string());
    const std::string suffix = text::ascii_lower(source_path.extension().string());
    if (std::find(AUDIO_SUFFIXES.begin(), AUDIO_SUFFIXES.end(), suffix) == AUDIO_SUFFIXES.end())
        throw ValueError("不支持的音频格式：" + source_path.extension().string());
    if (!plain_id(asset_id)) throw ValueError("角色 ID「" + std::string(asset_id) + "」不能用作文件名");

    const fs::path dir = voice_dir(folder);
    const fs::path target = voice_path(folder, asset_id);
    if (target.parent_path() != dir) throw ValueError("角色 ID「" + std::string(asset_id) + "」不能用作文件名");
    // Refused before anything is copied; checked again when the sample goes into place.
    refuse_taken_sample(folder, library_of(folder), asset_id);
    // What a killed upload left behind goes before this one works beside it.
    remove_abandoned_conversions(folder);
    if (fs::file_size(source_path, ec) == 0 && !ec) throw unplayable(source_path, EMPTY);
    const bool wav = suffix == ".wav";
    // Without ffmpeg, or when ffmpeg cannot read it either, a ".wav" holds no sound to be read.
    const auto no_ffmpeg = [&] {
        if (wav) throw unplayable(source_path, UNREADABLE);
        throw ConversionError(std::string(FFMPEG_MISSING_MESSAGE));
    };
    // What ffmpeg's probe finds no audio in holds no sound: refused before anything is
    // converted. A conversion that fails on what it found is told by the file's name (ffmpeg's
    // own log names only the work copy).
    const auto require_audio = [&](const fs::path& file) {
        if (probed_audio(file) == false) throw unplayable(source_path, UNREADABLE);
    };
    const auto failed = [&] {
        if (wav) throw unplayable(source_path, UNREADABLE);
        throw ConversionError("「" + source_path.filename().string() + "」" + std::string(CONVERSION_FAILED));
    };

    if (wav) {
        if (fs::exists(target, ec) && fs::equivalent(source_path, target, ec))
            throw asset_images::SameFileError("所选文件就是当前已绑定的语音");
        // The copy, what goes in place, is the file judged.
        storage::PreparedCopy copy(source_path, target);
        const Wave as_wave = read_wave(copy.temporary());
        if (as_wave == Wave::silent) throw unplayable(source_path, SILENT);
        if (as_wave == Wave::sound) {
            place_sample(folder, asset_id, choice, source_path, [&] { copy.commit(); });
            return target;
        }
        // Samples of another codec, or no WAV file at all (an MP3 renamed): ffmpeg decodes them,
        // unless a later upload was chosen meanwhile.
        if (!choice.latest()) throw superseded(library_of(folder), asset_id, source_path);
        if (!process::find_program("ffmpeg")) no_ffmpeg();
        require_audio(fs::absolute(copy.temporary()));
        const WorkFolder work(dir, source_path, target);
        const fs::path converted = fs::absolute(work.dir / (std::string(asset_id) + ".wav"));
        convert(fs::absolute(copy.temporary()), converted, work.stop, no_ffmpeg, failed);
        if (read_wave(converted) != Wave::sound) throw unplayable(source_path, SILENT);
        // A WAV file of another codec is stored as it came; anything else as converted.
        place_sample(
            folder, asset_id, choice, source_path,
            [&] {
                if (as_wave == Wave::undecoded)
                    copy.commit();
                else
                    place_converted(converted, target);
            },
            &work.stop);
        return target;
    }

    if (!choice.latest()) throw superseded(library_of(folder), asset_id, source_path);
    if (!process::find_program("ffmpeg")) no_ffmpeg();
    require_audio(fs::absolute(source_path));  // nothing is written for a file without audio
    storage::create_folders(dir);
    // ffmpeg works in a hidden sub-folder; only a complete result replaces the sample.
    const WorkFolder work(dir, source_path, target);
    const fs::path upload = fs::absolute(work.dir / (std::string(asset_id) + ".upload" + suffix));
    const fs::path converted = fs::absolute(work.dir / (std::string(asset_id) + ".wav"));
    try {
        fs::copy_file(source_path, upload, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& e) {
        throw storage::FileFailure(storage::FileAction::copy, target, e.code());  // named as the sample, not the work copy
    }
    convert(upload, converted, work.stop, no_ffmpeg, failed);
    if (read_wave(converted) != Wave::sound) throw unplayable(source_path, SILENT);
    place_sample(folder, asset_id, choice, source_path, [&] { place_converted(converted, target); }, &work.stop);
    return target;
}

}  // namespace

fs::path import_voice_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                             std::optional<asset_images::UploadChoice> choice) {
    if (!choice) choice = asset_images::UploadChoice::take(folder, "voice", asset_id);
    try {
        return bind_sample(folder, asset_id, source_path, *choice);
    } catch (const asset_images::Superseded&) {
        throw;
    } catch (const process::Stopped&) {
        // Stopped by the program's end: nothing was bound, and the message says so.
        throw ConversionError(ended_message(source_path));
    } catch (...) {
        // An upload the user has since replaced by a later choice (a long conversion that
        // timed out meanwhile, say) says that it was dropped.
        if (!choice->latest()) throw superseded(library_of(folder), asset_id, source_path);
        throw;
    }
}

std::vector<fs::path> remove_abandoned_conversions(const fs::path& folder) {
    std::vector<fs::path> removed;
    const fs::path dir = voice_dir(folder);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!text::starts_with(name, WORK_PREFIX)) continue;
        std::error_code e;
        const fs::file_status status = fs::symlink_status(path, e);
        if (e) continue;
        const bool marker = text::ends_with(name, OWNER_SUFFIX);
        if (marker ? !fs::is_regular_file(status) : !fs::is_directory(status)) continue;
        const fs::path work = marker ? dir / name.substr(0, name.size() - OWNER_SUFFIX.size()) : path;
        const fs::path owner = marker ? path : dir / (name + std::string(OWNER_SUFFIX));
        // A marker alone is removed with its folder, when that is there.
        if (marker && fs::exists(fs::symlink_status(work, e))) continue;
        int held = -1;
        const Owner whose = owner_of(owner, held);
        const bool abandoned = whose == Owner::gone || (whose == Owner::unknown && older_than_a_conversion(path));
        if (abandoned) {
            if (!marker && fs::remove_all(work, e) > 0 && !e) removed.push_back(work);
            // The marker goes after its folder, while its lock is held here.
            if (held >= 0 || whose == Owner::unknown) {
                if (::unlink(owner.c_str()) == 0 && marker) removed.push_back(owner);
            }
        }
        if (held >= 0) ::close(held);
    }
    return removed;
}

void remove_abandoned_conversions_later(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(voice_dir(folder), ec)) return;
    {
        std::lock_guard<std::mutex> guard(conversions().mutex);
        if (conversions().ended) return;
        ++conversions().sweeps;
    }
    std::thread([folder] {
        try {
            remove_abandoned_conversions(folder);
        } catch (...) {
        }
        std::lock_guard<std::mutex> guard(conversions().mutex);
        --conversions().sweeps;
        conversions().changed.notify_all();
    }).detach();
}

bool cancel_conversions(std::chrono::milliseconds limit) {
    Conversions& live = conversions();
    std::unique_lock<std::mutex> guard(live.mutex);
    live.ended = true;
    const std::size_t stopped = live.stops.size();
    for (process::Stop* stop : live.stops) stop->stop();
    const bool ended =
        live.changed.wait_for(guard, limit, [&] { return live.stops.empty() && live.sweeps == 0; });
    if (stopped > 0)
        std::fprintf(stderr, "程序结束：已停止 %zu 个语音转换，所选文件未绑定\n", stopped);
    if (!ended) std::fprintf(stderr, "程序结束：仍有语音转换未能停止\n");
    return ended;
}

}  // namespace vantoro::voice_refs
