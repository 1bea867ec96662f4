// Two read-only story graphs on a dark, pannable and zoomable canvas: the series outline as
// linked episode cards in snake order (StoryGraphView) and the story bible as core plot,
// characters, relationship curves and timeline (PlotDevelopmentView). A clickable card is a
// selectable item carrying its record (an ordered JSON object) under item data key 0; a
// click emits that record whole.
#pragma once

#include "app/json_type.h"

#include <QGraphicsView>
#include <QMetaType>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QGraphicsRectItem;
class QGraphicsScene;

namespace vantoro::story_graph {

struct OutlineLayout;

// The font every graph text is drawn in ("Microsoft YaHei UI", reaching the installed CJK
// font through the platform's substitution), at `points`.
QFont graph_font(double points, bool bold = false);

class StoryGraphView : public QGraphicsView {
    Q_OBJECT
public:
    // `episodes`: a list of episode cards or an outline object holding one under
    // "episode_cards" or "episodes".
    explicit StoryGraphView(const Json& episodes = Json::array(), QWidget* parent = nullptr);

    // 用新数据刷新图谱，保留当前缩放/滚动位置（用于边生成边显示）。
    // False when the new cards equal the shown ones (compared by value, key order ignored).
    bool set_episodes(const Json& episodes);

    // The cards shown, always the result of _normalize.
    std::vector<Json> episodes;
    QGraphicsScene* scene = nullptr;

    static std::vector<Json> _normalize(const Json& episodes);
    // Six labelled facts, so the card makes sense without the source novel.
    static std::vector<std::string> _synopsis_lines(const Json& card);
    // Redraws the scene from `episodes`. Up to EAGER_CARDS cards are measured and drawn at
    // once; a longer outline is measured on a worker thread, and the old cards stay until its
    // layout arrives (on a later event-loop turn). Of a long outline only the cards near the
    // visible region are made, more as the view scrolls or zooms out.
    void _render();

    static constexpr size_t EAGER_CARDS = 24;
    // True while a layout being measured on a worker has not arrived yet.
    bool layout_pending() const { return _pending; }
    // The rectangle of the card at list position `index` of the drawn cards, made now when it
    // was not made yet; null when there is no such card or the layout has not arrived.
    QGraphicsRectItem* card_item(size_t index);
    // How many cards of the drawn outline have their items in the scene.
    size_t made_cards() const;

signals:
    void episodeSelected(const vantoro::Json& record);
    // A layout measured on a worker has been put into the scene.
    void layoutApplied();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _apply(std::shared_ptr<const OutlineLayout> layout);
    void _make_card(size_t index);
    // Makes the cards that lie in the visible region widened by one viewport height above
    // and below.
    void _make_visible();

    std::shared_ptr<const OutlineLayout> _layout;
    std::vector<bool> _card_made;
    std::vector<bool> _link_made;
    unsigned _generation = 0;
    bool _pending = false;
};

class PlotDevelopmentView : public QGraphicsView {
    Q_OBJECT
public:
    // A bible that is not a JSON object counts as an empty one.
    explicit PlotDevelopmentView(const Json& bible = Json::object(), QWidget* parent = nullptr);

    Json bible;
    QGraphicsScene* scene = nullptr;
    bool _positioned = false;

    static std::string _event_text(const Json& event);
    // Draws one card with its top-left corner at (x, y); returns its height.
    double _node(double x, double y, double w, const QString& title, const QString& body,
                 const QString& color = QStringLiteral("#1a201d"), const Json& data = Json(), double min_h = 60,
                 double font_size = 8);
    void _render();

signals:
    void characterSelected(const vantoro::Json& record);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

}  // namespace vantoro::story_graph
