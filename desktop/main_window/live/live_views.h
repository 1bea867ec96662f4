// The live views of the window: the four boxes of the live production page (outline graph,
// episode scripts, reference pictures, finished results) with their page fields, and the
// refreshers the job monitor's ticks call. Every refresher compares a cheap measure with
// the one it remembers and touches widgets only on a change; none lets an exception out.
// Page fields are guarded pointers: a destroyed widget counts as absent, and every build of
// the page overwrites them all.
#pragma once

#include "app/json_type.h"
#include "app/json_type.h"
#include "desktop/main_window/frame/task_facts.h"
#include "desktop/main_window/clips/video_cards.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace vantoro::story_graph {
class StoryGraphView;
}

namespace vantoro::main_window {

class IconComboBox;
class MainWindow;

// One finished picture: label ("角色", the record's label or kind, or "资产"), name, path.
struct PictureRow {
    QString label;
    QString name;
    std::string path;
    // How the user knows the picture (uploaded_picture_name of its record), else "".
    QString known_name = {};
    bool operator==(const PictureRow&) const = default;
};
// (label, name, path, mtime ns, size) of every picture whose file could be examined.
using PictureSignature = std::vector<std::tuple<QString, QString, std::string, std::int64_t, std::int64_t>>;

// The file a cover is made into for a film, on the background worker (never on the GUI
// thread). The default makes the first-frame cover through the program runner.
using CoverMaker = std::function<bool(const std::filesystem::path& video, const std::filesystem::path& cover)>;
// Replaces the cover maker (tests); an empty function restores the default.
void set_cover_maker(CoverMaker maker);

class LiveViews : public QObject {
    Q_OBJECT
public:
    explicit LiveViews(MainWindow& window);
    ~LiveViews() override;

    MainWindow& window;

    // ---- page fields (set by build_boxes) ------------------------------------------------
    std::optional<std::filesystem::path> _live_outline_path;
    int _live_graph_count = -1;
    QPointer<QWidget> _live_graph_box;
    QPointer<story_graph::StoryGraphView> _live_graph;
    QPointer<QWidget> _live_scripts_box;
    QPointer<IconComboBox> _live_script_combo;
    QPointer<QTextEdit> _live_script_view;
    std::optional<std::filesystem::path> _live_scripts_dir;
    int _live_script_count = -1;
    QPointer<QWidget> _live_assets_box;
    QPointer<QWidget> _live_assets_host;
    std::optional<std::pair<PictureSignature, int>> _live_asset_signature;
    QPointer<QWidget> _live_files_box;
    QPointer<QLabel> _live_files_label;
    QPointer<QScrollArea> _live_video_scroll;
    QPointer<QWidget> _live_video_host;
    QPointer<QGridLayout> _live_video_grid;
    std::optional<FilmSignature> _live_video_signature;
    // The step-3 result page's graph and outline path.
    QPointer<story_graph::StoryGraphView> _outline_graph;
    std::optional<std::filesystem::path> _outline_path;

    // Adds the four boxes to the page's root layout for `step` and resets every field.
    void build_boxes(QVBoxLayout* root, int step);
    // Shows the box of `step` (3 graph, 4 scripts, 5 pictures, 6 and 7 results), hides the rest.
    void set_visible_box(int step);

    // ---- refreshers -----------------------------------------------------------------------
    void refresh_outline_graph();
    void refresh_scripts();
    void show_script();
    void open_script();
    void refresh_assets();
    void refresh_files(int step);

    // ---- readers ------------------------------------------------------------------------
    // The cards of an outline file: none for a missing, unreadable, non-UTF-8,
    // byte-order-marked or malformed file or an unusable shape.
    static std::vector<Json> read_outline_cards(const std::optional<std::filesystem::path>& path);
    // Finished portraits, then finished stills, whose files exist inside `folder`.
    std::vector<PictureRow> asset_pictures(const std::filesystem::path& folder);
    std::vector<PictureRow> asset_pictures(const std::filesystem::path& folder, PictureSignature& signature);
    // The same without the views' index cache.
    static std::vector<PictureRow> asset_pictures_fresh(const std::filesystem::path& folder);
    PictureSignature asset_picture_signature();
    int asset_grid_columns();
    // Script files of `folder` ("第*集.txt", regular files, not links) in name order.
    static std::vector<std::filesystem::path> script_files(const std::filesystem::path& folder);

    // The facts of the window's clip records, gathered once per change of them.
    const TaskFacts& task_facts();
    TaskFactsCache task_facts_cache;

    // Outline reads and index reads done so far (tests and the benchmark watch the cache).
    int outline_reads = 0;
    int index_reads = 0;

    // Has the covers of `rows` that are missing made by the one background worker (each tried
    // once, never queued twice at once; a cover made and gone since is made again); the cards
    // shown take a cover as it is made.
    void queue_covers(const std::vector<FilmRow>& rows);

private:
    struct CachedFile {
        std::filesystem::path path;
        std::int64_t mtime = -1;
        std::int64_t size = -1;
        Json value;
        bool valid = false;
    };
    // The parsed content of `path` (null when missing or unusable), re-read only when its size
    // or modification time changed; a failed read is not remembered.
    const Json& cached_outline(const std::filesystem::path& path);
    const Json& cached_index(CachedFile& cache, const std::filesystem::path& path);

    CachedFile _outline_cache;
    // Cards of the cached outline, counted once per read of it.
    int _outline_count = 0;
    int _outline_count_reads = -1;
    const Json* _outline_counted = nullptr;
    bool _outline_count_valid = false;
    CachedFile _character_index;
    CachedFile _asset_index;
    struct CoverQueue;
    std::shared_ptr<CoverQueue> _covers;
    struct Anchor;
    std::shared_ptr<Anchor> _anchor;
};

}  // namespace vantoro::main_window
