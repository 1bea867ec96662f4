#include "app/storage.h"
#include "app/project_folders.h"
#include "app/json.h"
#include "app/storage_prepared.h"

#include "app/clock.h"
#include "app/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <unistd.h>
#include "vantoro_source_root.h"

#ifndef VANTORO_SOURCE_ROOT
#error "VANTORO_SOURCE_ROOT must name the source folder of the program"
#endif

namespace vantoro::storage {

namespace {

std::recursive_mutex g_lock;

std::mutex g_replace_mutex;
ReplaceFunction g_replace;  // empty: the real rename

std::error_code real_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return {errno, std::system_category()};
}

std::error_code do_replace(const fs::path& from, const fs::path& to) {
    ReplaceFunction fn;
    {
        std::lock_guard<std::mutex> guard(g_replace_mutex);
        fn = g_replace;
    }
    return fn ? fn(from, to) : real_replace(from, to);
}

std::string random_suffix() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937_64 engine{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(),
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seq);
    }()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(ALPHABET)) - 2);
    std::string s(8, ' ');
    for (char& c : s) c = ALPHABET[pick(engine)];
    return s;
}

// Byte offset of the first byte that breaks UTF-8 well-formedness, or npos.
std::size_t first_invalid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        else return i;
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

std::string hex_byte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

// Every character a folder name must not hold becomes "_".
void replace_forbidden(std::u32string& s) {
    for (char32_t& c : s) {
        if (c < 0x20 || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' ||
            c == U'|' || c == U'?' || c == U'*') {
            c = U'_';
        }
    }
}


}  // namespace

std::string read_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileFailure(FileAction::read, path, errno);
    struct stat sb {};
    std::string bytes;
    if (::fstat(fd, &sb) == 0 && sb.st_size > 0) bytes.reserve(static_cast<std::size_t>(sb.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw FileFailure(FileAction::read, path, err);
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

fs::path root() {
    const char* env = std::getenv("VANTORO_ROOT");
    fs::path p = (env && *env) ? fs::path(env) : fs::path(VANTORO_SOURCE_ROOT);
    fs::path resolved = fs::weakly_canonical(fs::absolute(p));
    // weakly_canonical keeps a trailing separator on folder paths; drop it so
    // joins and comparisons see one spelling.
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved;
}

fs::path data_dir() {
    fs::path data = root() / "projects";
    fs::create_directory(data);  // parent must exist; an existing folder is fine, a file there raises
    return data;
}

std::recursive_mutex& lock() { return g_lock; }

namespace {

// The folder a file lies in, as the user would look for it.
std::string folder_of(const fs::path& file) {
    const fs::path parent = file.parent_path();
    return (parent.empty() ? fs::path(".") : parent).string();
}

// What went wrong and what to do, for one error of one kind of operation.
struct Wording {
    std::string reason;
    std::string advice;
};

constexpr const char* LOCAL_DISK_ADVICE = "请把项目放到本机的 NTFS、APFS、ext4 等磁盘上后重试";

Wording wording_of(FileAction action, const fs::path& file, int e) {
    const bool copy = action == FileAction::copy;
    if (e == ENOSPC) return {"磁盘空间已满", "请清理该磁盘的空间后重试"};
#ifdef EDQUOT
    if (e == EDQUOT) return {"磁盘配额已用完", "请清理空间，或请管理员提高配额后重试"};
#endif
    // "文件夹 <folder> " when the file is known.
    const std::string folder = file.empty() ? std::string() : "文件夹 " + folder_of(file) + " ";
    if (e == EROFS)
        return {"所在的文件系统是只读的" + (folder.empty() ? std::string() : "，" + folder + "不能写入"),
                "请把项目放到可写入的磁盘上，或解除该磁盘的只读后重试"};
    if (e == EACCES || e == EPERM) {
        if (action == FileAction::read) return {"没有读取该文件的权限", "请检查该文件的权限后重试"};
        if (copy)
            return {"没有写入" + folder +
                        "的权限，或该磁盘不允许设置文件权限（FAT 格式或部分网络挂载的磁盘如此，上传会一直被拒绝）",
                    "请检查该文件夹的权限，或把项目放到本机的 NTFS、APFS、ext4 等磁盘上后再上传"};
        return {"没有写入" + folder + "的权限", "请检查该文件夹的权限，或把项目放到可写入的位置后重试"};
    }
    if (e == ENOLCK) return {"该磁盘（常见于网络共享）不支持文件锁", "请把项目放到本机磁盘上，或在共享上启用文件锁后重试"};
    if (e == EIO)
        return {"磁盘读写出错（输入/输出错误）", "请检查磁盘或网络连接是否正常，必要时把项目复制到另一块磁盘后重试"};
    if (e == ENAMETOOLONG)
        return {"文件名或路径过长", "请把项目放到路径更短的文件夹中，或缩短项目、素材的名称后重试"};
    if (e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS) {
        if (copy)
            return {"该磁盘的文件系统不支持复制文件所需的操作（例如设置文件权限，FAT 格式或部分网络挂载的磁盘如此，上传会一直被拒绝）",
                    "请把项目放到本机的 NTFS、APFS、ext4 等磁盘上后再上传"};
        if (action == FileAction::lock) return {"该磁盘的文件系统不支持文件锁", LOCAL_DISK_ADVICE};
        return {"该磁盘的文件系统不支持此操作", LOCAL_DISK_ADVICE};
    }
    if (e == EFBIG) return {"文件超过了该磁盘允许的大小（FAT 格式的磁盘单个文件最大 4 GB）", LOCAL_DISK_ADVICE};
    if (e == EBUSY || e == ETXTBSY) return {"文件正被另一个程序占用", "请关闭占用它的程序后重试"};
    if (e == ENOENT || e == ENOTDIR) return {"文件或它所在的文件夹不存在", "请确认项目文件夹仍在原处后重试"};
    if (e == EISDIR) return {"该位置上是一个文件夹", "请移走该位置上的文件夹后重试"};
    if (e == EMFILE || e == ENFILE) return {"同时打开的文件过多", "请关闭一些程序后重试"};
    return {"文件系统出错（错误码 " + std::to_string(e) + "）", "请检查该磁盘是否正常后重试"};
}

const char* action_head(FileAction action) {
    switch (action) {
        case FileAction::copy: return "无法复制文件到 ";
        case FileAction::lock: return "无法锁定 ";
        case FileAction::read: return "无法读取 ";
        case FileAction::write: break;
    }
    return "无法写入 ";
}

// The errno of `error`, whatever category the system gave it in.
int errno_of(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) return error.value();
    return error.default_error_condition().value();
}

}  // namespace

std::string file_failure_text(FileAction action, const fs::path& file, int error) {
    const Wording w = wording_of(action, file, error);
    const std::string head = file.empty() ? std::string("文件读写失败") : action_head(action) + file.string();
    return head + "：" + w.reason + "。" + w.advice + "。";
}

std::string file_failure_text(FileAction action, const fs::path& file, const std::error_code& error) {
    return file_failure_text(action, file, errno_of(error));
}

FileFailure::FileFailure(FileAction action, const fs::path& file, const std::error_code& error)
    : fs::filesystem_error(file_failure_text(action, file, error), file, error),
      _action(action),
      _message(file_failure_text(action, file, error)) {}

FileFailure::FileFailure(FileAction action, const fs::path& file, int error)
    : FileFailure(action, file, std::error_code(error, std::system_category())) {}

FileFailure::FileFailure(FileAction action, const fs::path& file, const std::error_code& error, std::string_view lead)
    : FileFailure(action, file, error) {
    if (!lead.empty()) _message = std::string(lead) + "：" + _message;
}

std::string failure_message(const std::exception& error) {
    if (dynamic_cast<const FileFailure*>(&error) != nullptr) return error.what();
    const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error);
    if (fs_error == nullptr || !fs_error->code()) return error.what();
    fs::path file = fs_error->path2().empty() ? fs_error->path1() : fs_error->path2();
    if (is_write_temporary_name(file.filename().string())) file = file.parent_path();
    const std::string what = fs_error->what();
    const FileAction action = what.find("copy") != std::string::npos ? FileAction::copy
                              : what.find("read") != std::string::npos ? FileAction::read
                                                                       : FileAction::write;
    return file_failure_text(action, file, fs_error->code());
}

bool lock_held_by_this_thread() {
#if defined(__GLIBC__)
    // glibc keeps the owner's thread id in the mutex; only this thread writes its own id there.
    pthread_mutex_t* const handle = g_lock.native_handle();
    return __atomic_load_n(&handle->__data.__owner, __ATOMIC_RELAXED) == static_cast<int>(::gettid());
#else
    return false;
#endif
}

std::string safe_name(std::string_view value) {
    std::u32string s = text::to_u32(value);
    replace_forbidden(s);
    std::size_t begin = 0, end = s.size();
    while (begin < end && (s[begin] == U' ' || s[begin] == U'.')) ++begin;
    while (end > begin && (s[end - 1] == U' ' || s[end - 1] == U'.')) --end;
    std::u32string cut = s.substr(begin, std::min<std::size_t>(end - begin, 60));
    if (cut.empty()) return "未命名短剧";
    return text::from_u32(cut);
}

fs::path project_dir(std::string_view title, std::string_view job_id) {
    // The job id is generated, but it goes into a path: it gets the same
    // character replacement as the title, so the folder is always one
    // name directly inside the projects root.
    std::u32string id = text::to_u32(text::cp_left(job_id, 8));
    replace_forbidden(id);
    const std::string tail = "_" + text::from_u32(id);
    // A folder name holds at most 255 bytes: 60 characters of four-byte emoji
    // and a non-ASCII id would not fit, so the title gives way, whole
    // characters at a time.
    std::string head = safe_name(title);
    if (head.size() + tail.size() > MAX_FOLDER_NAME_BYTES) {
        std::size_t keep = text::cp_length(head);
        while (keep > 0 && text::cp_left(head, keep).size() + tail.size() > MAX_FOLDER_NAME_BYTES) --keep;
        head = text::cp_left(head, keep);
    }
    fs::path dir = data_dir() / (head + tail);
    fs::create_directories(dir);
    return dir;
}

namespace {

Json read_json_locked_or_not(const fs::path& path, const Json& default_value, bool locked) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (!fs::exists(st)) {
        // Only a plain "not there" means missing; any other status failure is
        // left to the read below, so it is reported rather than hidden behind the default.
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return default_value;
    }
    if (fs::is_directory(st)) throw FileFailure(FileAction::read, path, EISDIR);
    std::string bytes;
    if (locked) {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        bytes = read_bytes(path);
    } else {
        bytes = read_bytes(path);
    }
    return parse_json_file_text(std::move(bytes), path);
}

}  // namespace

Json read_json(const fs::path& path, const Json& default_value) { return read_json_locked_or_not(path, default_value, true); }

Json read_json_unlocked(const fs::path& path, const Json& default_value) {
    return read_json_locked_or_not(path, default_value, false);
}

Json parse_json_file_text(std::string bytes, const fs::path& path) {
    std::size_t bad = first_invalid_utf8(bytes);
    if (bad != std::string_view::npos) {
        throw EncodingError("'utf-8' codec can't decode byte " + hex_byte(static_cast<unsigned char>(bytes[bad])) +
                            " in position " + std::to_string(bad) + ": " + path.string());
    }
    if (bytes.find('\r') != std::string::npos) {
        std::string out;
        out.reserve(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r') {
                out += '\n';
                if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            } else {
                out += bytes[i];
            }
        }
        bytes.swap(out);
    }
    return json::parse(bytes);
}

void write_json(const fs::path& path, const Json& value) {
    std::string text = json::dump(value);
    write_text(path, text);
}

namespace {

void check_utf8_to_write(const fs::path& path, std::string_view value) {
    std::size_t bad = first_invalid_utf8(value);
    if (bad != std::string_view::npos) {
        throw EncodingError("'utf-8' codec can't encode byte " + hex_byte(static_cast<unsigned char>(value[bad])) +
                            " in position " + std::to_string(bad) + ": " + path.string());
    }
}

// Creates the folders `file` goes into (never a deleted project folder: ProjectFolderGone); a
// folder that cannot be made is worded for `file`.
void make_folders_for(const fs::path& file, FileAction action) {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return;
    try {
        create_folders(parent);
    } catch (const FileFailure&) {
        throw;
    } catch (const fs::filesystem_error& e) {
        throw FileFailure(action, file, e.code());
    }
}

// Writes `value` into a new, exclusively created temporary sibling of `path` and returns
// its name; on failure nothing is left behind.
fs::path write_temporary(const fs::path& path, std::string_view value, bool owner_only) {
    const fs::path parent = path.parent_path();
    const std::string stem = path.stem().string();
    fs::path tmp;
    int fd = -1;
    for (;;) {
        tmp = (parent.empty() ? fs::path(".") : parent) / ("." + stem + "-" + random_suffix() + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
        if (fd >= 0) break;
        if (errno == EACCES || errno == EPERM || errno == EROFS) throw FolderNotWritable(path, errno);
        if (errno != EEXIST) throw FileFailure(FileAction::write, path, errno);
    }
    // Write everything, then close; a failure of either removes the temporary file.
    const char* p = value.data();
    std::size_t left = value.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            std::error_code ignored;
            fs::remove(tmp, ignored);
            throw FileFailure(FileAction::write, path, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw FileFailure(FileAction::write, path, err);
    }
    return tmp;
}

// Puts `tmp` in place of `path`, retrying a busy target; the temporary file goes on every
// way out but a successful replace (an exception from an injected replace or clock included).
void replace_with_retries(const fs::path& tmp, const fs::path& path) {
    struct Discard {
        const fs::path& tmp;
        bool keep = false;
        ~Discard() {
            if (keep) return;
            std::error_code ignored;
            fs::remove(tmp, ignored);
        }
    } discard{tmp};
    constexpr std::size_t waits = std::size(REPLACE_RETRY_WAITS);
    for (std::size_t attempt = 0;; ++attempt) {
        std::error_code ec = do_replace(tmp, path);
        if (!ec) {
            discard.keep = true;
            return;
        }
        if (!is_busy_replace_error(ec) || attempt >= waits) throw FileFailure(FileAction::write, path, ec);
        clock().sleep_for(std::chrono::duration<double>(REPLACE_RETRY_WAITS[attempt]));
    }
}

// Runs a step of the write of `path`; a step that fails because a folder or
// file on its way went missing inside a project folder (the project is being
// deleted) says so as every write does: ProjectFolderGone.
template <class Step>
auto in_project(const fs::path& path, Step&& step) {
    try {
        return step();
    } catch (const fs::filesystem_error& e) {
        raise_if_project_deleted(path, e.code());
        throw;
    }
}

}  // namespace

void write_text(const fs::path& path, std::string_view value, bool owner_only) {
    make_folders_for(path, FileAction::write);
    check_utf8_to_write(path, value);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    in_project(path, [&] { replace_with_retries(write_temporary(path, value, owner_only), path); });
}

namespace {

// A prepared temporary that was never put in place goes.
void drop_temporary(const fs::path& tmp) noexcept {
    if (tmp.empty()) return;
    std::error_code ignored;
    fs::remove(tmp, ignored);
}

// Puts the prepared temporary `tmp` in place of `target` under the storage lock, with the
// retries of write_text; `tmp` is emptied first, so a second commit is refused. `ready`
// runs on the temporary just before the rename.
template <class Ready>
void commit_temporary(fs::path& tmp, const fs::path& target, const char* what, Ready&& ready) {
    if (tmp.empty()) throw std::logic_error(std::string(what) + ": committed twice");
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const fs::path taken = std::move(tmp);
    tmp.clear();
    ready(taken);
    in_project(target, [&] { replace_with_retries(taken, target); });
}

}  // namespace

PreparedWrite::PreparedWrite(const fs::path& path, std::string_view value) : _path(path) {
    make_folders_for(path, FileAction::write);
    check_utf8_to_write(path, value);
    _tmp = in_project(path, [&] { return write_temporary(path, value, false); });
}

PreparedWrite::~PreparedWrite() { drop_temporary(_tmp); }

void PreparedWrite::commit() {
    commit_temporary(_tmp, _path, "PreparedWrite", [](const fs::path&) {});
}

PreparedCopy::PreparedCopy(const fs::path& source, const fs::path& target) : _target(target) {
    // A source that cannot be read is named as such, not as a failure to write the copy.
    const int source_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) throw FileFailure(FileAction::read, source, errno);
    ::close(source_fd);
    make_folders_for(target, FileAction::copy);
    _tmp = in_project(target, [&] { return write_temporary(target, "", false); });
    try {
        in_project(target, [&] {
            std::error_code ec;
            fs::copy_file(source, _tmp, fs::copy_options::overwrite_existing, ec);
            if (!ec) {
                const fs::perms modes = fs::status(source, ec).permissions();
                if (!ec) fs::permissions(_tmp, modes, fs::perm_options::replace, ec);
            }
            if (ec) throw FileFailure(FileAction::copy, target, ec);
        });
        // The source's times go onto the copy when it is put in place: until then the copy is
        // as new as it is, and no sweep of old temporaries takes it.
        struct stat st {};
        if (::stat(source.c_str(), &st) == 0) {
            _times[0] = st.st_atim;
            _times[1] = st.st_mtim;
            _has_times = true;
        }
    } catch (...) {
        drop_temporary(_tmp);
        throw;
    }
}

PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept
    : _target(std::move(other._target)), _tmp(std::move(other._tmp)), _has_times(other._has_times) {
    _times[0] = other._times[0];
    _times[1] = other._times[1];
    other._tmp.clear();
}

PreparedCopy::~PreparedCopy() { drop_temporary(_tmp); }

void PreparedCopy::commit() {
    commit_temporary(_tmp, _target, "PreparedCopy", [&](const fs::path& tmp) {
        if (_has_times) ::utimensat(AT_FDCWD, tmp.c_str(), _times, 0);
    });
}

bool is_write_temporary_name(std::string_view name) {
    // "." + stem + "-" + 8 suffix characters + ".tmp"
    constexpr std::size_t tail = 1 + 8 + 4;
    if (name.size() < 1 + tail || name[0] != '.' || !text::ends_with(name, ".tmp")) return false;
    const std::size_t dash = name.size() - tail;
    if (name[dash] != '-') return false;
    for (char c : name.substr(dash + 1, 8))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::vector<fs::path> remove_stale_temporaries(const fs::path& folder, std::chrono::seconds min_age) {
    return remove_stale_files(folder, min_age, is_write_temporary_name);
}

std::vector<fs::path> remove_stale_files(const fs::path& folder, std::chrono::seconds min_age,
                                         const std::function<bool(std::string_view name)>& is_temporary_name) {
    std::vector<fs::path> removed;
    const auto now = clock().wall_now();
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_temporary_name(path.filename().string())) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed <= min_age) continue;
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec)) removed.push_back(path);
    }
    return removed;
}

ReplaceFunction set_replace_function(ReplaceFunction fn) {
    std::lock_guard<std::mutex> guard(g_replace_mutex);
    std::swap(g_replace, fn);
    return fn;
}

bool is_busy_replace_error(const std::error_code& ec) {
    if (!ec) return false;
#ifdef _WIN32
    if (ec.category() == std::system_category()) {
        return ec.value() == 5 || ec.value() == 32 || ec.value() == 33;
    }
#endif
    return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
           ec == std::errc::text_file_busy;
}

}  // namespace vantoro::storage
