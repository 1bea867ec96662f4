// Pictures at the sizes people's cameras and phones make them, made once per test program
// (in a folder of its own in the program's temporary home, removed when the program ends): 50 MP (8660 x 5774)
// baseline JPEG, progressive JPEG and PNG with detail in every pixel, beside a 1 x 20,000
// PNG strip and a PNG cut after its first rows (its header names a picture, its rows are
// missing). Making the three 50 MP ones takes a few seconds; a program makes them on
// first use only.
#pragma once

#include <QSize>
#include <QString>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantoro::testing {

struct PhotoPicture {
    std::string name;            // what the form is, for a test's trace
    std::filesystem::path file;  // the picture (do not change it: link or copy it)
    QSize size;                  // as stored (width x height)
    bool drawable;               // a viewer can draw it
};

// Every form, drawable ones first.
const std::vector<PhotoPicture>& photo_pictures();
// The form named `name` (throws when there is none).
const PhotoPicture& photo_picture(const std::string& name);
// A file of its own with the picture's content at `target` (a hard link where the folders
// allow, else a copy): a new path, so its thumbnails are made anew.
void place_photo(const PhotoPicture& picture, const std::filesystem::path& target);
// Removes the pictures' folder now (a program that ends without its destructors).
void remove_photo_pictures();

inline constexpr const char* PHOTO_JPEG_50MP = "50 MP JPEG";
inline constexpr const char* PHOTO_PROGRESSIVE_50MP = "50 MP progressive JPEG";
inline constexpr const char* PHOTO_PNG_50MP = "50 MP PNG";
inline constexpr const char* PHOTO_STRIP = "1 x 20,000 PNG strip";
inline constexpr const char* PHOTO_CUT = "PNG cut after its first rows";


// Sees every decode of a picture while it lives (the thumbnail cache's decode hook): which
// file, at which size, on which thread. A decode asked at more than `refused_pixels` is
// noted and refused before it allocates anything. `hold(file)` keeps the next decode of
// `file` waiting until `release()`.
class DecodeLog {
public:
    struct Decode {
        QString file;
        QSize size;
        bool on_gui_thread;
    };
    explicit DecodeLog(long long refused_pixels = 64LL * 1000 * 1000);
    ~DecodeLog();
    DecodeLog(const DecodeLog&) = delete;
    DecodeLog& operator=(const DecodeLog&) = delete;

    std::vector<Decode> of(const QString& file) const;
    std::vector<Decode> all() const;
    void hold(const QString& file);
    // A decode waits at the hold.
    bool holding() const;
    void release();

private:
    // Shared with the hook: a decode may leave it after the log is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        std::vector<Decode> decodes;
        QString held;
        bool waiting = false;
        bool open = true;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vantoro::testing
