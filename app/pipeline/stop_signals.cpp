#include "app/project_folders.h"
#include "app/pipeline/stop_signals.h"

#include "app/clock.h"
#include "app/text.h"
#include "app/values.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

bool write_stop_file(const fs::path& path) {
    std::string content = stop_request_time();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    return !out.fail();
}

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::string stop_request_time() {
    auto now = clock().wall_now();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    if (micros < 0) micros += 1000000;
    std::string text = timestamps::local_format(now, "%Y-%m-%dT%H:%M:%S");
    if (micros != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
        text += buf;
    }
    return text;
}

fs::path stop_signal_path(const fs::path& project_dir) { return project_dir / STOP_FLAG_NAME; }

bool request_stop(const fs::path& project_dir) {
    std::error_code ec;
    if (!fs::is_directory(project_dir, ec)) return false;
    try {
        return write_stop_file(stop_signal_path(project_dir));
    } catch (const std::exception&) {
        return false;
    }
}

void clear_stop_signal(const fs::path& project_dir) {
    std::error_code ec;
    fs::remove(stop_signal_path(project_dir), ec);
}

bool is_stop_requested(const fs::path& project_dir) { return exists_quietly(stop_signal_path(project_dir)); }

std::string clip_stop_key(const Json& episode, const std::string& clip_id) {
    static const text::Regex unsafe("[^A-Za-z0-9_-]");
    return unsafe.sub("_", values::to_text(episode) + "_" + clip_id);
}

fs::path clip_stop_signal_path(const fs::path& project_dir, const Json& episode, const std::string& clip_id) {
    return project_dir / CLIP_STOPS_DIR / (clip_stop_key(episode, clip_id) + ".stop");
}

bool request_clip_stop(const fs::path& project_dir, const Json& episode, const std::string& clip_id) {
    try {
        fs::path path = clip_stop_signal_path(project_dir, episode, clip_id);
        std::error_code ec;
        storage::create_folders(path.parent_path(), ec);
        if (ec) return false;
        return write_stop_file(path);
    } catch (const std::exception&) {
        return false;
    }
}

bool is_clip_stop_requested(const fs::path& project_dir, const Json& episode, const std::string& clip_id) {
    return exists_quietly(clip_stop_signal_path(project_dir, episode, clip_id));
}

void clear_clip_stop_signal(const fs::path& project_dir, const Json& episode, const std::string& clip_id) {
    std::error_code ec;
    fs::remove(clip_stop_signal_path(project_dir, episode, clip_id), ec);
}

void clear_all_clip_stops(const fs::path& project_dir) {
    fs::path folder = project_dir / CLIP_STOPS_DIR;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".stop") != 0) continue;
        fs::remove(p, ec);
        if (ec) return;
    }
}

}  // namespace vantoro::pipeline
