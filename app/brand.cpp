#include "app/brand.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#ifndef VANTORO_SOURCE_ROOT
#define VANTORO_SOURCE_ROOT "."
#endif

namespace vantoro::brand {

namespace fs = std::filesystem;

fs::path resolve_root(const fs::path& start) {
    std::error_code ec;
    fs::path absolute = fs::absolute(start, ec);
    if (ec) absolute = start;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    // weakly_canonical keeps a trailing separator for folder paths; drop it so joins and
    // comparisons see one spelling.
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

namespace {

// Keeps every distinct path handed out, so callers may hold references to them. The set
// only grows by the few program folders a process ever sees.
const fs::path& keep(fs::path value) {
    static std::mutex mutex;
    static std::set<fs::path> kept;
    std::lock_guard<std::mutex> lock(mutex);
    return *kept.insert(std::move(value)).first;
}

}  // namespace

const fs::path& root() {
    const char* env = std::getenv("VANTORO_ROOT");
    if (env != nullptr && *env != '\0') return keep(resolve_root(fs::path(env)));
    return keep(resolve_root(fs::path(VANTORO_SOURCE_ROOT)));
}

const fs::path& brand_dir() { return keep(root() / "brand"); }

const fs::path& icon_png() { return keep(brand_dir() / "vantmark.png"); }

const fs::path& icon_ico() { return keep(brand_dir() / "vantmark.ico"); }

std::string window_title(std::string_view app, std::string_view project, std::string_view suffix) {
    // Fill the template field by field, left to right, so a field value that itself looks
    // like "{project}" is never filled a second time.
    const std::string_view tmpl = WINDOW_TITLE;
    std::string out;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            const std::size_t close = tmpl.find('}', i);
            const std::string_view field = tmpl.substr(i + 1, close - i - 1);
            if (field == "app") out += app;
            else if (field == "project") out += project;
            else if (field == "suffix") out += suffix;
            i = close + 1;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

}  // namespace vantoro::brand
