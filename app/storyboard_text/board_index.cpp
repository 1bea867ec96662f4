#include "app/storyboard_text/board_index.h"
#include "app/json.h"

#include "app/file_lock.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/storyboard/record.h"
#include "app/storyboard_text/storyboard_text.h"
#include "app/values.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoro::storyboard_text {

namespace fs = std::filesystem;

namespace {

// One version of a file: device, inode, modification time (ns) and size. Every atomic
// replace gives a new inode, so a rewrite within the clock's granularity still differs.
struct Stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t mtime = 0, size = 0;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                 static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                 static_cast<std::int64_t>(info.st_size)};
}

// The bytes of a regular file (false when it cannot be opened or read).
bool read_whole(const fs::path& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    bool whole = true;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = n == 0 && got == bytes.size();
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return whole;
}

// One element of the index as the writer keeps it: its text inside the array and what the
// match and the order read from it.
struct Element {
    std::string text;
    bool object = false;
    Json episode;  // null when missing (or the element is no object)
    std::int64_t order = 0;
};

Element element_of(const Json& value, std::string dumped) {
    Element e;
    e.text = index_element_text(dumped);
    e.object = value.is_object();
    if (e.object) {
        auto it = value.find("episode");
        if (it != value.end()) e.episode = *it;
    }
    e.order = index_order(value);
    return e;
}

// A queued save: the board's match and order keys, its file text (indented later) and the
// file it was saved to (empty for the repair's own).
struct Update {
    std::string text;
    fs::path path;
    bool object = false;
    Json episode;
    std::int64_t order = 0;
};

// The parsed index of one file version.
struct Loaded {
    Stamp stamp;
    bool usable = false;  // an array (or an empty value, read as one); anything else stays untouched
    std::vector<Element> elements;
};

// The whole number of an episode as the readers of a board take it (index_order, the video
// planning): a whole number, a real without a fraction, or a text holding a whole number
// (spaces around it); nothing for anything else.
std::optional<std::int64_t> episode_key(const Json& episode) {
    if (episode.is_number_integer()) return values::to_int(episode);
    if (episode.is_number_float()) {
        const double d = episode.get<double>();
        if (std::isfinite(d) && std::floor(d) == d) return values::to_int(episode);
        return std::nullopt;
    }
    if (episode.is_string()) return values::parse_int(episode.get_ref<const std::string&>());
    return std::nullopt;
}

// Whether two boards' episodes are one: the same whole number however either writes it (2,
// "2", " 2 ", 2.0); an episode without a whole number only by an equal value.
bool same_episode(const Json& a, const Json& b) {
    const auto ka = episode_key(a), kb = episode_key(b);
    if (ka || kb) return ka == kb;
    return a == b;
}

// Whether an element stands for the board whose episode is `wanted`.
bool same_episode(const Element& element, const Json& wanted) {
    return element.object && same_episode(element.episode, wanted);
}

struct Project {
    std::deque<Update> pending;
    std::uint64_t queued = 0;  // updates ever queued
    std::uint64_t done = 0;    // updates settled (written, found unneeded, or dropped)
    std::uint64_t epoch = 0;   // raised by a drop: a rewrite of an older epoch is not put in place
    bool prepare = false;
    bool repair = false;  // compare the saved boards with the index (counts as one queued item)
    bool in_flight = false;
    // The last batch failed: the next one also compares the saved boards with the index, so
    // the updates of the failed one are taken in at the next chance.
    bool failed = false;
    std::optional<Loaded> cache;
    std::uint64_t last_used = 0;
};

std::atomic<long long> g_parses{0};
std::atomic<long long> g_writes{0};

constexpr std::size_t KEPT_INDEXES = 2;

// `update`, or the board its file holds now when another process saved the same episode
// after it: the index follows the board file, whichever save came last.
Update as_saved_now(const Update& update);

// The hand-edited board files of the project whose content `elements` does not hold.
std::vector<Update> unindexed_edits(const fs::path& project_root, const std::vector<Element>& elements);

class Writer {
public:
    static Writer& instance() {
        // Never destroyed: the detached writer thread may outlive static destruction.
        static Writer* writer = new Writer();
        return *writer;
    }

    void queue(const fs::path& index, Update update) {
        std::lock_guard<std::mutex> lock(_mutex);
        Project& project = _projects[index];
        project.pending.push_back(std::move(update));
        ++project.queued;
        start_thread();
        _work.notify_one();
    }

    void prepare(const fs::path& index) {
        std::lock_guard<std::mutex> lock(_mutex);
        _projects[index].prepare = true;
        start_thread();
        _work.notify_one();
    }

    // Has the next batch compare every hand-edited board file with the index; settled like
    // a queued save.
    void queue_repair(const fs::path& index) {
        std::lock_guard<std::mutex> lock(_mutex);
        Project& project = _projects[index];
        if (!project.repair) {
            project.repair = true;
            ++project.queued;
        }
        start_thread();
        _work.notify_one();
    }

    void drop(const fs::path& index) {
        std::lock_guard<std::mutex> lock(_mutex);
        Project& project = _projects[index];
        project.pending.clear();
        project.prepare = false;
        project.repair = false;
        ++project.epoch;
        project.done = project.queued;
        _settled.notify_all();
    }

    // Until every update queued before the call is settled; takes the queue over itself
    // when the thread has not started on it.
    void wait_for(const fs::path& index) {
        std::unique_lock<std::mutex> lock(_mutex);
        Project& project = _projects[index];
        const std::uint64_t target = project.queued;
        while (project.done < target) {
            if (!project.in_flight && (!project.pending.empty() || project.repair)) {
                run_batch(lock, index, project);
                continue;
            }
            _settled.wait(lock);
        }
    }

    void hold(bool held) {
        std::lock_guard<std::mutex> lock(_mutex);
        _held = held;
        _work.notify_one();
    }

    void listen(IndexListener listener) {
        std::lock_guard<std::mutex> guard(_listener_mutex);
        _listener = std::move(listener);
    }

    std::vector<fs::path> busy() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<fs::path> out;
        for (const auto& [index, project] : _projects)
            if (project.done < project.queued || project.in_flight) out.push_back(index);
        return out;
    }

private:
    Writer() = default;

    void start_thread() {
        if (_started) return;
        _started = true;
        std::thread([this] {
            pthread_setname_np(pthread_self(), "storyboard-index");
            loop();
        }).detach();
    }

    void loop() {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            Project* chosen = nullptr;
            const fs::path* chosen_index = nullptr;
            for (auto& [index, project] : _projects) {
                if (_held) break;
                if (project.in_flight || (project.pending.empty() && !project.prepare && !project.repair)) continue;
                chosen = &project;
                chosen_index = &index;
                break;
            }
            if (chosen == nullptr) {
                _work.wait(lock);
                continue;
            }
            run_batch(lock, *chosen_index, *chosen);
        }
    }

    // Takes the project's queue, works on it without the lock, settles it. `lock` holds
    // the writer's mutex on entry and on return.
    void run_batch(std::unique_lock<std::mutex>& lock, const fs::path& index, Project& project) {
        std::vector<Update> updates(std::make_move_iterator(project.pending.begin()),
                                    std::make_move_iterator(project.pending.end()));
        project.pending.clear();
        project.prepare = false;
        const bool repair = project.repair || project.failed;
        project.repair = false;
        project.in_flight = true;
        const std::uint64_t upto = project.queued;
        const std::uint64_t epoch = project.epoch;
        std::optional<Loaded> cache = std::move(project.cache);
        project.cache.reset();
        lock.unlock();
        std::optional<std::string> failure;
        try {
            apply(index, updates, repair, cache, epoch);
        } catch (const std::exception& error) {
            cache.reset();
            failure = storage::failure_message(error);
        } catch (...) {
            cache.reset();
            failure = std::string();
        }
        if (failure)
            std::fprintf(stderr, "分镜索引未更新（%s）%s%s\n", index.string().c_str(), failure->empty() ? "" : "：",
                         failure->c_str());
        lock.lock();
        // The window hears of a failure once, and of the update that mends it.
        if (failure.has_value() != project.failed) {
            project.failed = failure.has_value();
            std::lock_guard<std::mutex> guard(_listener_mutex);
            if (_listener) {
                try {
                    _listener(index.parent_path(), failure);
                } catch (...) {
                }
            }
        }
        project.cache = std::move(cache);
        project.in_flight = false;
        project.done = std::max(project.done, upto);
        project.last_used = ++_clock;
        evict();
        _settled.notify_all();
    }

    // Keeps the parsed copies of the most recently used indexes only.
    void evict() {
        std::vector<std::pair<std::uint64_t, Project*>> kept;
        for (auto& [index, project] : _projects)
            if (project.cache) kept.emplace_back(project.last_used, &project);
        if (kept.size() <= KEPT_INDEXES) return;
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = KEPT_INDEXES; i < kept.size(); ++i) kept[i].second->cache.reset();
    }

    // The index as it is now, or none when it went away. Read without the storage lock: a
    // file is only ever replaced whole, so the open file is one complete version, and its
    // stamp is taken from the same open file.
    static std::optional<Loaded> load(const fs::path& index) {
        const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        Loaded loaded;
        std::string bytes;
        bool readable = true;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        loaded.stamp = Stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                             static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                             static_cast<std::int64_t>(info.st_size)};
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                readable = n == 0 && got == bytes.size();
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        ++g_parses;
        Json value;
        if (readable) {
            try {
                value = storage::parse_json_file_text(std::move(bytes), index);
            } catch (const std::runtime_error&) {
                readable = false;
            }
        }
        if (!readable) return loaded;
        if (values::is_empty(value)) value = Json::array();
        if (!value.is_array()) return loaded;
        loaded.usable = true;
        loaded.elements.reserve(value.size());
        for (Json& element : value) {
            Element kept = element_of(element, json::dump(element));
            element = nullptr;  // the parsed copy goes as soon as its text is kept
            loaded.elements.push_back(std::move(kept));
        }
        return loaded;
    }

    // Brings `index` up to date with `updates` and, with `repair`, with every hand-edited
    // board file whose content the index does not hold (none of both: only reads it into
    // `cache`). The read, the merge and the new file (its temporary sibling) are made without
    // the index's cross-process lock; the lock is taken only to compare the index with the
    // version the merge started from and to put the new one in place, so a writer of another
    // process (a clip list write in the same folder, the window's refresh) waits for a rename,
    // never for a rewrite. An index that changed meanwhile (another process saved a board) is
    // merged again from the newer file, so no save is undone; after a few such rounds the
    // merge is made under the lock, so a busy index is still brought up to date.
    void apply(const fs::path& index, const std::vector<Update>& updates, bool repair, std::optional<Loaded>& cache,
               std::uint64_t epoch) {
        // No index: it is not created by a save, nor its folder made for the lock.
        if (!stamp_of(index)) {
            cache.reset();
            return;
        }
        constexpr int UNLOCKED_ROUNDS = 4;
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::optional<storage::FileLock> file_lock;
            if (attempt >= UNLOCKED_ROUNDS) file_lock.emplace(storage::lock_for_update(index));
            const auto now = stamp_of(index);
            if (!now) {
                // No index: it is not created by a save.
                cache.reset();
                return;
            }
            if (!cache || cache->stamp != *now) {
                cache = load(index);
                if (!cache) continue;
            }
            if ((updates.empty() && !repair) || !cache->usable) return;

            std::vector<Element>& elements = cache->elements;
            bool changed = false;
            const auto merge = [&](const Update& update) {
                Element fresh;
                fresh.text = index_element_text(update.text);
                fresh.object = update.object;
                fresh.episode = update.episode;
                fresh.order = update.order;
                auto match = std::find_if(elements.begin(), elements.end(),
                                          [&](const Element& e) { return same_episode(e, update.episode); });
                if (match == elements.end()) {
                    elements.push_back(std::move(fresh));
                    changed = true;
                } else if (match->text != fresh.text) {
                    *match = std::move(fresh);
                    changed = true;
                }
            };
            for (const Update& update : updates) merge(as_saved_now(update));
            // The board files are read after this process's own queued saves are merged, so
            // they are at least as new as anything merged before; a board another process
            // saves after this read reaches the index through that process's own update.
            if (repair)
                for (const Update& update : unindexed_edits(index.parent_path(), elements)) merge(update);
            const auto by_order = [](const Element& a, const Element& b) { return a.order < b.order; };
            if (!std::is_sorted(elements.begin(), elements.end(), by_order)) {
                std::stable_sort(elements.begin(), elements.end(), by_order);
                changed = true;
            }
            if (!changed) return;

            std::vector<const std::string*> texts;
            texts.reserve(elements.size());
            for (const Element& e : elements) texts.push_back(&e.text);
            storage::PreparedWrite write(index, index_file_text(texts));
            // The file lock before the storage lock, as every writer of a shared file takes them.
            if (!file_lock) file_lock.emplace(storage::lock_for_update(index));
            {
                std::lock_guard<std::recursive_mutex> storage_guard(storage::lock());
                if (stamp_of(index) != std::optional<Stamp>(cache->stamp)) {
                    // Rewritten since the merge began: merge again from the newer file.
                    cache.reset();
                    continue;
                }
                {
                    std::lock_guard<std::mutex> guard(_mutex);
                    auto found = _projects.find(index);
                    if (found != _projects.end() && found->second.epoch != epoch) {
                        cache.reset();
                        return;
                    }
                    write.commit();
                }
                const auto written = stamp_of(index);
                if (written) {
                    cache->stamp = *written;
                } else {
                    cache.reset();
                }
            }
            ++g_writes;
            return;
        }
        throw std::runtime_error("索引在改写期间反复被其他写入者改动");
    }

    std::mutex _mutex;
    std::mutex _listener_mutex;  // taken inside _mutex, never the other way round
    IndexListener _listener;
    std::condition_variable _work;
    std::condition_variable _settled;
    std::map<fs::path, Project> _projects;
    bool _started = false;
    bool _held = false;
    std::uint64_t _clock = 0;
};

// One key per index file, however the project folder is spelt.
fs::path index_key(const fs::path& project_root) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::absolute(project_root, ec), ec);
    if (ec) root = fs::absolute(project_root, ec).lexically_normal();
    return root / storyboard::STORYBOARDS_INDEX_FILE;
}

// The episode number of a file named episode_<digits>.json.
std::optional<std::int64_t> board_file_episode(const std::string& name) {
    static constexpr std::string_view head = "episode_", tail = ".json";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return values::parse_int(digits);
}

Update update_of(const Json& board, std::string text) {
    Update update;
    update.text = std::move(text);
    update.object = board.is_object();
    if (update.object) {
        auto it = board.find("episode");
        if (it != board.end()) update.episode = *it;
    }
    update.order = index_order(board);
    return update;
}

// Every hand-edited ("user_edited") board file of 05_storyboards whose content differs from
// its element in the index, or that has none: a process that ended between a board write
// and the index write (or whose rewrite lost a race) left it out. Decided by content alone:
// a board whose file text is its element's text costs one read and one comparison; only a
// differing file is parsed. Boards the storyboard step wrote (not hand-edited) stay out.
std::vector<Update> unindexed_edits(const fs::path& project_root, const std::vector<Element>& elements) {
    std::vector<Update> found;
    std::unordered_map<std::int64_t, const Element*> by_order;
    for (const Element& e : elements)
        if (e.object) by_order.emplace(e.order, &e);
    std::error_code ec;
    const fs::path folder = project_root / storyboard::STORYBOARDS_FOLDER;
    std::string bytes;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto named = board_file_episode(it->path().filename().string());
        if (!named) continue;
        if (!read_whole(it->path(), bytes)) continue;
        const auto indexed = by_order.find(*named);
        if (indexed != by_order.end() && indexed->second->text == index_element_text(bytes)) continue;
        try {
            const Json board = storage::parse_json_file_text(std::move(bytes), it->path());
            bytes.clear();
            if (!board.is_object() || values::is_empty(json::member(board, "user_edited"))) continue;
            if (index_order(board) != *named) continue;
            std::string text = json::dump(board);
            const Json* episode = json::member(board, "episode");
            const Json wanted = episode ? *episode : Json();
            const auto match = std::find_if(elements.begin(), elements.end(),
                                            [&](const Element& e) { return same_episode(e, wanted); });
            if (match != elements.end() && match->text == index_element_text(text)) continue;
            found.push_back(update_of(board, std::move(text)));
        } catch (const std::exception&) {
            // A damaged board is named by the run that reads it.
        }
    }
    return found;
}

Update as_saved_now(const Update& update) {
    std::string bytes;
    if (update.path.empty() || !read_whole(update.path, bytes) || bytes == update.text) return update;
    try {
        const Json board = storage::parse_json_file_text(std::move(bytes), update.path);
        const Json* episode = json::member(board, "episode");
        if (board.is_object() && same_episode(episode ? *episode : Json(), update.episode)) {
            Update now = update_of(board, json::dump(board));
            now.path = update.path;
            return now;
        }
    } catch (const std::exception&) {
        // A file that does not parse now keeps the saved text.
    }
    return update;
}

}  // namespace

std::string index_element_text(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find('\n', from);
        if (at == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        out.append(text, from, at + 1 - from);
        out.append("  ");
        from = at + 1;
    }
}

std::string index_file_text(const std::vector<const std::string*>& elements) {
    if (elements.empty()) return "[]";
    std::size_t size = 4;
    for (const std::string* e : elements) size += e->size() + 4;
    std::string out;
    out.reserve(size);
    out += "[\n  ";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ",\n  ";
        out += *elements[i];
    }
    out += "\n]";
    return out;
}

void queue_index_update(const fs::path& project_root, const fs::path& path, const Json& board,
                        const std::string& text) {
    Update update = update_of(board, text);
    update.path = path;
    Writer::instance().queue(index_key(project_root), std::move(update));
}

void flush_board_index(const fs::path& project_root) {
    Writer& writer = Writer::instance();
    const fs::path index = index_key(project_root);
    writer.queue_repair(index);
    writer.wait_for(index);
}

void repair_board_index(const fs::path& project_root) { Writer::instance().queue_repair(index_key(project_root)); }

void flush_all_board_indexes() {
    Writer& writer = Writer::instance();
    for (const fs::path& index : writer.busy()) writer.wait_for(index);
}

bool flush_all_board_indexes(std::chrono::milliseconds limit) {
    if (Writer::instance().busy().empty()) return true;
    struct Flush {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    auto flush = std::make_shared<Flush>();
    // On a thread of its own: a flush that waits for another program's hold is left behind.
    std::thread([flush] {
        pthread_setname_np(pthread_self(), "index-flush");
        try {
            flush_all_board_indexes();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(flush->mutex);
        flush->done = true;
        flush->done_cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(flush->mutex);
    if (flush->done_cv.wait_for(lock, limit, [&] { return flush->done; })) return true;
    std::fprintf(stderr, "分镜索引仍在等待另一个程序释放文件，未能写入；分镜本身已保存，下次打开或运行项目时补入索引\n");
    return false;
}

void replace_board_index(const fs::path& project_root, const Json& boards,
                         const std::vector<std::pair<fs::path, const Json*>>& also) {
    const fs::path index = storyboard::index_path(project_root);
    std::vector<std::unique_ptr<storage::PreparedWrite>> writes;
    for (const auto& [path, value] : also) writes.push_back(std::make_unique<storage::PreparedWrite>(path, json::dump(*value)));
    writes.push_back(std::make_unique<storage::PreparedWrite>(index, json::dump(boards)));
    {
        // The file lock before the storage lock, as every writer of a shared file takes them.
        const storage::FileLock file_lock = storage::lock_for_update(index);
        std::lock_guard<std::recursive_mutex> storage_guard(storage::lock());
        for (auto& write : writes) write->commit();
    }
    // `boards` were read before the new index went in place: a board the user saved since (in
    // another window or program, whose own index update came before this write) is taken in
    // again by the comparison of the saved boards with the index.
    flush_board_index(project_root);
}

void prepare_board_index(const fs::path& project_root) { Writer::instance().prepare(index_key(project_root)); }

void drop_board_index_updates(const fs::path& project_root) { Writer::instance().drop(index_key(project_root)); }

void listen_to_board_index(IndexListener listener) { Writer::instance().listen(std::move(listener)); }

void hold_index_writer_thread(bool hold) { Writer::instance().hold(hold); }

IndexWriterCounts index_writer_counts() { return {g_parses.load(), g_writes.load()}; }

}  // namespace vantoro::storyboard_text
