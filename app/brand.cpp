#include "app/brand.h"

#include "app/storage.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

namespace vantoro::brand {

namespace fs = std::filesystem;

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

const fs::path& root() { return keep(storage::root()); }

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
