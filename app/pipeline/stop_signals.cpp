/*
 * Turns stop requests into small files and answers questions about them by looking at the disk.
 * Both request functions end in write_stop_file, which fills a temporary file with
 * stop_request_time and renames it into place. A job stop is tested by existence alone, while a
 * clip stop must also pass whole_marker. Request, test and clear build their path with the same
 * helper, so equal arguments meet at the same file. No state is kept in memory between calls.
 */
#include "app/project_folders.h"
#include "app/pipeline/stop_signals.h"

#include "app/clock.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

// Writes the stop file at `path` whole or not at all: the time goes into a temporary sibling
// (named as the storage writer names its own, so a sweep takes one a killed writer left),
// which then replaces `path`. A disk that takes no more bytes leaves no marker behind. On
// failure `failure` (when given) receives the user's text.
bool write_stop_file(const fs::path& path, std::string* failure) {
    const auto fail = [&](int error) {
        if (failure) *failure = storage::file_failure_text(storage::FileAction::write, path, error);
        return false;
    };
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix(8, 'a');
    for (char& c : suffix) c = ALPHABET[random() % (sizeof(ALPHABET) - 1)];
    // The temporary file lies in the same folder because rename cannot cross file systems. For
    // "3_c1.stop" the name is like ".3_c1-ab12cd34.tmp"; it does not end in ".stop", so
    // clear_all_clip_stops passes over it.
    const fs::path tmp = path.parent_path() / ("." + path.stem().string() + "-" + suffix + ".tmp");
    // O_EXCL turns a name that is already taken into EEXIST, so two writers never share one
    // temporary file.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    const std::string content = stop_request_time();
    std::size_t written = 0;
    int error = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in; without an error here the
            // loop would end and a short file would be renamed into place.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Close can report a write error that came late, so it is checked before the rename. An
    // earlier write error is kept, since it is the cause the user should read.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return fail(error);
    }
    return true;
}

// True when `path` holds a whole stop marker: a file that begins with the request's time to
// the second. A marker cut short (an empty file an older writer left on a full disk) stops nothing.
bool whole_marker(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // The time to the second takes 19 characters, so 32 bytes cover all that the pattern looks at.
    char head[32];
    ssize_t n;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    static const text::Regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
    return time.match(std::string_view(head, static_cast<std::size_t>(n))).has_value();
}

// A file system error counts as "not there", so the caller sees no stop instead of an exception.
bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::string stop_request_time() {
    auto now = clock().wall_now();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    // The remainder keeps the sign of a time before the epoch; -250000 becomes 750000, which
    // prints as six digits without a minus.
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

bool request_stop(const fs::path& project_dir, std::string* failure) {
    try {
        const fs::path path = stop_signal_path(project_dir);
        std::error_code ec;
        // Anything that is not a reachable folder, a plain file included, is reported as ENOENT.
        if (!fs::is_directory(project_dir, ec)) {
            if (failure) *failure = storage::file_failure_text(storage::FileAction::write, path, ENOENT);
            return false;
        }
        return write_stop_file(path, failure);
    } catch (const std::exception& error) {
        if (failure) *failure = storage::failure_message(error);
        return false;
    }
}

void clear_stop_signal(const fs::path& project_dir) {
    std::error_code ec;
    fs::remove(stop_signal_path(project_dir), ec);
}

// Existence is enough here, so even an empty file stops the job.
bool is_stop_requested(const fs::path& project_dir) { return exists_quietly(stop_signal_path(project_dir)); }

// Slashes and dots become underscores too, so the key stays one file name directly inside
// clip_stops. Episode 3 with clip id "a/b.1" gives "3_a_b_1".
std::string clip_stop_key(const Json& episode, const std::string& clip_id) {
    static const text::Regex unsafe("[^A-Za-z0-9_-]");
    return unsafe.sub("_", values::to_text(episode) + "_" + clip_id);
}

fs::path clip_stop_signal_path(const fs::path& project_dir, const Json& episode, const std::string& clip_id) {
    return project_dir / CLIP_STOPS_DIR / (clip_stop_key(episode, clip_id) + ".stop");
}

bool request_clip_stop(const fs::path& project_dir, const Json& episode, const std::string& clip_id,
                       std::string* failure) {
    fs::path path;
    try {
        path = clip_stop_signal_path(project_dir, episode, clip_id);
        std::error_code ec;
        storage::create_folders(path.parent_path(), ec);
        if (ec) {
            if (failure) *failure = storage::file_failure_text(storage::FileAction::write, path, ec);
            return false;
        }
        return write_stop_file(path, failure);
    } catch (const std::exception& error) {
        if (failure) *failure = storage::failure_message(error);
        return false;
    }
}

bool is_clip_stop_requested(const fs::path& project_dir, const Json& episode, const std::string& clip_id) {
    return whole_marker(clip_stop_signal_path(project_dir, episode, clip_id));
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
        // The length test comes first because size() - 5 would wrap around for a shorter name and
        // make compare throw.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".stop") != 0) continue;
        // An entry that another process has already removed sets no error, so the sweep goes on.
        fs::remove(p, ec);
        if (ec) return;
    }
}

}  // namespace vantoro::pipeline
