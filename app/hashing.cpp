/*
 * Computes SHA-256 digests of files and byte strings through OpenSSL and remembers the file
 * digests in one process-wide LRU cache. file_sha256 stats the file, builds a key from path text,
 * size and modification time, and lets digest_file read the content only when the cache has no
 * such key. The cache's lock is held for a lookup or an insert but not while hashing, so a slow
 * disk read does not block threads working on other files.
 */
#include "app/hashing.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <string_view>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vantoro::hashing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 1u << 20;  // 1 MiB per read

std::atomic<std::uint64_t> g_reads{0};

// The list keeps the entries in order of use and the map points into its nodes. Both change
// together under m_, so each key in index_ has exactly one node in order_.
class LruCache {
public:
    bool get(const std::string& key, std::string& value) {
        std::lock_guard<std::mutex> guard(m_);
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        // Splicing relinks the node without moving it, so the iterator stored in index_ stays
        // valid.
        order_.splice(order_.begin(), order_, it->second);  // counts as a use
        value = it->second->second;
        return true;
    }

    void put(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> guard(m_);
        auto it = index_.find(key);
        // Two threads may miss on the same key and both hash the file; the later insert lands here
        // and must not add a second node.
        if (it != index_.end()) {
            it->second->second = value;
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, value);
        index_[key] = order_.begin();
        if (order_.size() > CACHE_CAPACITY) {
            // The map entry goes first, because its key is read from the node that pop_back
            // destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

private:
    std::mutex m_;
    std::list<std::pair<std::string, std::string>> order_;  // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
};

LruCache& cache() {
    static LruCache c;
    return c;
}

[[noreturn]] void raise(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::system_category()));
}

std::string hex_text(const unsigned char* bytes, unsigned int length) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[bytes[i] >> 4];
        out += HEX[bytes[i] & 0x0f];
    }
    return out;
}

std::string digest_file(const fs::path& path) {
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) raise("file_sha256: open", path, errno);
    // Counted once the open has succeeded: a missing file adds nothing, while a read that fails
    // later still counts.
    g_reads.fetch_add(1, std::memory_order_relaxed);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
    std::vector<unsigned char> buf(CHUNK);
    for (;;) {
        std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) throw std::runtime_error("SHA-256 update failed");
        // A short read means end of file or an error, and ferror tells which. A file of exactly 1
        // MiB fills the first read and ends on a second one of 0 bytes.
        if (n < buf.size()) {
            if (std::ferror(f.get())) raise("file_sha256: read", path, errno ? errno : EIO);
            break;
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) throw std::runtime_error("SHA-256 final failed");
    return hex_text(md, len);
}

}  // namespace

// For example "/a//./b/" gives "/a/b", and both "" and "./" give ".". Differently spelled paths
// thus share one cache entry.
std::string cache_path_text(const fs::path& path) {
    const std::string s = path.generic_string();
    std::string out;
    out.reserve(s.size());
    const bool absolute = !s.empty() && s.front() == '/';
    bool first = true;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        const std::string_view part(s.data() + i, j - i);
        if (!part.empty() && part != ".") {
            if (absolute || !first) out.push_back('/');
            out.append(part);
            first = false;
        }
        i = j + 1;
    }
    if (out.empty()) out.push_back(absolute ? '/' : '.');
    return out;
}

std::string file_sha256(const fs::path& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) raise("file_sha256: stat", path, errno);
    const std::int64_t mtime_ns =
        static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000LL + static_cast<std::int64_t>(sb.st_mtim.tv_nsec);
    std::string key = cache_path_text(path);
    // A path cannot contain a NUL byte, so these separators keep the three fields from running
    // into one another.
    key += '\0';
    key += std::to_string(static_cast<long long>(sb.st_size));
    key += '\0';
    key += std::to_string(mtime_ns);

    std::string value;
    if (cache().get(key, value)) return value;
    value = digest_file(path);
    cache().put(key, value);
    return value;
}

std::uint64_t read_count() { return g_reads.load(std::memory_order_relaxed); }

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
    return hex_text(md, len);
}

}  // namespace vantoro::hashing
