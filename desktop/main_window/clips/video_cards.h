// Episode film cards: a cover with a play badge and the caption "第 NN 集 · <kind>"; a click
// plays the film in the embedded player. The live kind marks a film whose episode still
// has an unfinished clip record as an older film ("·旧版"); the card signature says when a
// grid of cards must be rebuilt.
#pragma once

#include "app/json_type.h"

#include <QPixmap>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class QImage;
class QLabel;
class QPushButton;

namespace vantoro::main_window {

class MainWindow;

// One film as the cards take it: episode, film path, cover path, kind.
struct FilmRow {
    int episode = 0;
    std::filesystem::path video;
    std::filesystem::path cover;
    QString kind;
};

// One row of a card signature: episode, film path, (mtime ns, size) or (0, 0), live kind.
using FilmStamp = std::tuple<int, std::string, std::int64_t, std::int64_t, QString>;
using FilmSignature = std::vector<FilmStamp>;

// `kind` + "·旧版" when a record of `tasks` (an array; anything else has none) for
// `episode` is not "completed"; records that are not objects or whose episode is not a
// whole number are skipped.
QString live_video_kind(int episode, const QString& kind, const Json& tasks);
FilmSignature live_video_signature(const std::vector<FilmRow>& videos, const Json& tasks);
// The same with the episodes that have an unfinished record already known.
FilmSignature live_video_signature(const std::vector<FilmRow>& videos, const std::set<std::int64_t>& older);

// The cover of `thumb` centre-cropped to width x height with the play badge; a flat
// placeholder with the badge when there is no usable picture. The picture form decodes on
// any thread.
QPixmap _video_cover_pixmap(const QString& thumb, int width, int height);
QImage video_cover_image(const QString& thumb, int width, int height);

// Shows the cover of `thumb` in `label` without decoding on the GUI thread: a cover decoded
// before (same file, size and time) at once, else the flat placeholder now and the cover
// when a worker has decoded it (a picture that does not decode leaves the placeholder).
void show_video_cover(QLabel* label, const QString& thumb, int width, int height);
// Covers asked for and not yet delivered (tests wait for them).
int video_covers_in_flight();
// Tells the film cards made before their cover existed that `thumb` is there now: each such
// card still shown takes the cover's shape and shows it (GUI thread).
void video_cover_made(const QString& thumb);

// The width of a film card.
inline constexpr int FILM_CARD_WIDTH = 216;

// A parentless card; a click plays `path` in the embedded player with the caption as title
// and the card as parent. Its cover comes through show_video_cover. `window` is accepted for
// older callers and not used.
QPushButton* video_episode_card(int episode, const QString& path, const QString& thumb,
                                const QString& kind = QStringLiteral("成片"), MainWindow* window = nullptr);

}  // namespace vantoro::main_window
