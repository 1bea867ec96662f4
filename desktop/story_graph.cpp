#include "desktop/story_graph.h"

#include "app/text.h"
#include "app/values.h"
#include "desktop/platform.h"
#include "desktop/worker_pool.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QApplication>
#include <QPointer>
#include <QPolygonF>
#include <QThreadPool>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

namespace vantoro::story_graph {

namespace {

constexpr double ZOOM_STEP = 1.15;
constexpr double ZOOM_BACK = 0.8695652173913044;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The text form of a value shown on a card.
std::string shown(const Json& value) { return value.is_string() ? value.get<std::string>() : values::to_text(value); }

// A value's text, or "" when the value is empty (absent, null, false, 0, "", [], {}).
std::string text_or_empty(const Json* value) { return values::is_empty(value) ? std::string() : shown(*value); }

const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Records compared by value, object key order ignored.
bool same_value(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_value(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// Common set-up of both canvases.
void setup_canvas(QGraphicsView* view, QGraphicsScene*& scene) {
    platform::register_ui_fonts();
    view->setRenderHint(QPainter::Antialiasing, true);
    view->setDragMode(QGraphicsView::ScrollHandDrag);
    view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background:#111512"));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scene = new QGraphicsScene(view);
    view->setScene(scene);
}

// The first selected item carrying a JSON object under key 0.
std::optional<Json> selected_record(QGraphicsScene* scene) {
    for (QGraphicsItem* item : scene->selectedItems()) {
        const QVariant data = item->data(0);
        if (data.canConvert<Json>() && data.metaType() == QMetaType::fromType<Json>()) {
            const Json record = data.value<Json>();
            if (record.is_object()) return record;
        }
    }
    return std::nullopt;
}

// One Ctrl+wheel zoom step; true when the event was a zoom.
bool zoom_step(QGraphicsView* view, QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) return false;
    const double factor = event->angleDelta().y() > 0 ? ZOOM_STEP : ZOOM_BACK;
    view->scale(factor, factor);
    event->accept();
    return true;
}

// A relationship's label: its text on a small dark plate, so it reads over a line or a card.
class EdgeLabel : public QGraphicsTextItem {
public:
    using QGraphicsTextItem::QGraphicsTextItem;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(QColor("#3a463e"), 1));
        painter->setBrush(QColor(14, 19, 15, 238));
        painter->drawRoundedRect(boundingRect().adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter->restore();
        QGraphicsTextItem::paint(painter, option, widget);
    }
};

// Rectangles filed by horizontal bands of the scene, so that a test looks only at the few
// that share its band.
class Obstacles {
public:
    void add(const QRectF& box) {
        const size_t index = _boxes.size();
        _boxes.push_back(box);
        _bounds = _bounds.isNull() ? box : (_bounds | box);
        for (long band = band_of(box.top()); band <= band_of(box.bottom()); ++band) _bands[band].push_back(index);
    }
    bool hit(const QRectF& box) const {
        bool any = false;
        visit(box, [&](const QRectF& other) {
            any = box.intersects(other);
            return any;
        });
        return any;
    }
    // The area `box` shares with the rectangles filed, summed.
    double overlap(const QRectF& box) const {
        double area = 0;
        visit(box, [&](const QRectF& other) {
            const QRectF common = box.intersected(other);
            if (!common.isEmpty()) area += common.width() * common.height();
            return false;
        });
        return area;
    }
    // How far `point` lies inside the rectangles filed: its distance to the nearest edge of
    // the one holding it deepest, 0 outside all of them.
    double depth(const QPointF& point) const {
        double deepest = 0;
        auto it = _bands.find(band_of(point.y()));
        if (it == _bands.end()) return 0;
        for (const size_t index : it->second) {
            const QRectF& box = _boxes[index];
            if (!box.contains(point)) continue;
            deepest = std::max(deepest, std::min({point.x() - box.left(), box.right() - point.x(),
                                                  point.y() - box.top(), box.bottom() - point.y()}));
        }
        return deepest;
    }
    const QRectF& bounds() const { return _bounds; }

private:
    static long band_of(double y) { return static_cast<long>(std::floor(y / 64.0)); }
    // Calls `each` once with every rectangle sharing a band with `box` until it returns true.
    template <typename Each>
    void visit(const QRectF& box, Each&& each) const {
        const long first = band_of(box.top());
        const long last = band_of(box.bottom());
        for (long band = first; band <= last; ++band) {
            auto it = _bands.find(band);
            if (it == _bands.end()) continue;
            for (const size_t index : it->second) {
                // A rectangle spanning several bands is seen once, in the first band both share.
                if (band > first && band_of(_boxes[index].top()) < band) continue;
                if (each(_boxes[index])) return;
            }
        }
    }
    std::vector<QRectF> _boxes;
    std::map<long, std::vector<size_t>> _bands;
    QRectF _bounds;
};

// A curve flattened to a polyline and walked by length: the point and the unit direction at
// any distance from its start.
class CurveWalk {
public:
    explicit CurveWalk(const QPainterPath& curve) {
        for (const QPolygonF& part : curve.toSubpathPolygons())
            for (const QPointF& point : part) {
                if (!_points.empty()) {
                    const QPointF step = point - _points.back();
                    const double length = std::hypot(step.x(), step.y());
                    if (length <= 0) continue;
                    _lengths.push_back(_lengths.back() + length);
                } else {
                    _lengths.push_back(0);
                }
                _points.push_back(point);
            }
        if (_points.empty()) {
            _points.push_back(curve.currentPosition());
            _lengths.push_back(0);
        }
    }
    double length() const { return _lengths.back(); }
    // Point and direction at `distance` along the curve; a curve of no length points right.
    std::pair<QPointF, QPointF> at(double distance) const {
        if (_points.size() < 2) return {_points.front(), QPointF(1, 0)};
        distance = std::clamp(distance, 0.0, length());
        size_t i = static_cast<size_t>(std::upper_bound(_lengths.begin(), _lengths.end(), distance) - _lengths.begin());
        i = std::clamp<size_t>(i, 1, _points.size() - 1);
        const QPointF a = _points[i - 1];
        const QPointF b = _points[i];
        const double span = _lengths[i] - _lengths[i - 1];
        const QPointF direction = (b - a) / span;
        return {a + direction * (distance - _lengths[i - 1]), direction};
    }

private:
    std::vector<QPointF> _points;
    std::vector<double> _lengths;
};

// How far a label may stand from its line: its rectangle comes at least this near the line.
constexpr double LABEL_REACH = 12.0;

double distance_to(const QRectF& box, const QPointF& point) {
    const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
    const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
    return std::hypot(dx, dy);
}

double point_to_segment(const QPointF& point, const QPointF& a, const QPointF& b) {
    const QPointF ab = b - a;
    const double squared = QPointF::dotProduct(ab, ab);
    const double t = squared > 0 ? std::clamp(QPointF::dotProduct(point - a, ab) / squared, 0.0, 1.0) : 0.0;
    const QPointF nearest = a + ab * t;
    return std::hypot(point.x() - nearest.x(), point.y() - nearest.y());
}

// Distance from a rectangle to the segment a-b: 0 when the segment enters it.
double box_to_segment(const QRectF& box, const QPointF& a, const QPointF& b) {
    if (box.contains(a) || box.contains(b)) return 0;
    const QPointF corners[] = {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    const auto side = [](const QPointF& o, const QPointF& u, const QPointF& v) {
        return (u.x() - o.x()) * (v.y() - o.y()) - (u.y() - o.y()) * (v.x() - o.x());
    };
    double nearest = std::min(distance_to(box, a), distance_to(box, b));
    for (int e = 0; e < 4; ++e) {
        const QPointF& c = corners[e];
        const QPointF& d = corners[(e + 1) % 4];
        if (side(a, b, c) * side(a, b, d) <= 0 && side(c, d, a) * side(c, d, b) <= 0) return 0;
        nearest = std::min(nearest, point_to_segment(c, a, b));
    }
    return nearest;
}

QRectF centred_on(const QPointF& centre, const QSizeF& size) {
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

// Every relationship's curve flattened to segments, filed by square cells of the scene, so
// that the lines near a spot are found without looking at the others.
class Lines {
public:
    explicit Lines(const std::vector<QPainterPath>& curves) {
        for (size_t line = 0; line < curves.size(); ++line)
            for (const QPolygonF& part : curves[line].toSubpathPolygons())
                for (int i = 0; i + 1 < part.size(); ++i) {
                    const size_t index = _segments.size();
                    _segments.push_back({part[i], part[i + 1], line});
                    const QRectF span = QRectF(part[i], part[i + 1]).normalized();
                    for (long cx = cell_of(span.left()); cx <= cell_of(span.right()); ++cx)
                        for (long cy = cell_of(span.top()); cy <= cell_of(span.bottom()); ++cy)
                            _cells[{cx, cy}].push_back(index);
                }
    }
    // Distance from `box` to line `line`, when it is nearer than `within`; `within` otherwise.
    double distance(const QRectF& box, size_t line, double within) const {
        return nearest(box, within, [line](size_t other) { return other == line; });
    }
    // Distance from `box` to the nearest line other than `line`, when nearer than `within`;
    // `within` otherwise.
    double other_distance(const QRectF& box, size_t line, double within) const {
        return nearest(box, within, [line](size_t other) { return other != line; });
    }

private:
    struct Segment {
        QPointF a;
        QPointF b;
        size_t line;
    };
    static long cell_of(double v) { return static_cast<long>(std::floor(v / 32.0)); }
    template <typename Wanted>
    double nearest(const QRectF& box, double within, Wanted&& wanted) const {
        double best = within;
        const QRectF reach = box.adjusted(-within, -within, within, within);
        for (long cx = cell_of(reach.left()); cx <= cell_of(reach.right()); ++cx)
            for (long cy = cell_of(reach.top()); cy <= cell_of(reach.bottom()); ++cy) {
                auto it = _cells.find({cx, cy});
                if (it == _cells.end()) continue;
                for (const size_t index : it->second) {
                    const Segment& segment = _segments[index];
                    if (!wanted(segment.line)) continue;
                    best = std::min(best, box_to_segment(box, segment.a, segment.b));
                    if (best <= 0) return 0;
                }
            }
        return best;
    }
    std::vector<Segment> _segments;
    std::map<std::pair<long, long>, std::vector<size_t>> _cells;
};

// Where a label goes, and in which of its shapes.
struct LabelSpot {
    QPointF at;
    size_t shape = 0;
};

// Where the label of relationship `line` (its curve `curve`) goes: always within LABEL_REACH
// of its own curve, never on a card when any spot along the curve allows it. `shapes` are the
// label's sizes in order of preference (one line first, then wrapped narrow enough for the
// gap between the columns). Spots are tried along the curve from its middle outward, about
// one unit apart, skipping the stretches buried deeper in a card than the label may stand
// from its line. The first spot found of:
//   1. the label centred on its line, free of cards (`cards`), of the labels placed
//      (`labels`) and of every other line, one shape after the other;
//   2. the same, other lines allowed under it;
//   3. the label just beside its line (square to it, or straight up, down, left or right of
//      it, its edge 0 to 12 units away), free, with no other line as near to it as its own;
//   4. the same, other lines allowed nearer;
//   5. of the spots of steps 1 and 3, the one off every card that covers the least of other
//      labels; with no spot off the cards at all, the one covering the least card.
// Steps 3 to 5 look at no more than BESIDE_STOPS points spread along the line, so a label
// costs a bounded amount of work however crowded the graph is.
// A curve of no length (a character joined to itself) has no line to sit on: its label moves
// from the card's middle straight up or down to the nearest free spot.
LabelSpot label_place(const QPainterPath& curve, size_t line, const std::vector<QSizeF>& shapes,
                      const Obstacles& cards, const Obstacles& labels, const Lines& lines) {
    const auto free = [&](const QRectF& box) { return !cards.hit(box) && !labels.hit(box); };
    const CurveWalk walk(curve);
    if (walk.length() <= 0) {
        const QRectF centred = centred_on(walk.at(0).first, shapes.front());
        constexpr double OFFSET_STEP = 2.0;
        constexpr int MAX_OFFSETS = 1000;
        for (int k = 1; k <= MAX_OFFSETS; ++k)
            for (const int way : {-1, 1}) {
                const QRectF moved = centred.translated(0, way * k * OFFSET_STEP);
                if (free(moved)) return {moved.topLeft(), 0};
            }
        return {QPointF(std::max(std::max(cards.bounds().right(), labels.bounds().right()), centred.right()) + 8,
                        centred.top()),
                0};
    }

    struct Stop {
        QPointF at;
        QPointF direction;
    };
    std::vector<Stop> stops;
    const double middle = walk.length() / 2;
    constexpr int MAX_STEPS_EACH_WAY = 4000;
    const double step = std::max(1.0, middle / MAX_STEPS_EACH_WAY);
    const int steps = static_cast<int>(middle / step);
    for (int k = 0; k <= steps; ++k)
        for (const int way : {-1, 1}) {
            if (k == 0 && way > 0) continue;
            const auto [at, direction] = walk.at(middle + way * k * step);
            if (cards.depth(at) <= LABEL_REACH) stops.push_back({at, direction});
        }
    if (stops.empty()) {
        const auto [at, direction] = walk.at(middle);
        stops.push_back({at, direction});
    }

    // Steps 1 and 2.
    // Other lines are looked for under the first FREE_LOOKS free spots of each shape only.
    constexpr int FREE_LOOKS = 48;
    std::optional<LabelSpot> on_line;
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
        int looks = 0;
        for (const Stop& stop : stops) {
            const QRectF box = centred_on(stop.at, shapes[shape]);
            if (!free(box)) continue;
            if (!on_line) on_line = LabelSpot{box.topLeft(), shape};
            if (lines.other_distance(box, line, 0.5) > 0) return {box.topLeft(), shape};
            if (++looks == FREE_LOOKS) break;
        }
    }
    if (on_line) return *on_line;

    // Steps 3 to 5, over points spread evenly through the list (which runs from the middle
    // outward).
    constexpr size_t BESIDE_STOPS = 120;
    const size_t stride = (stops.size() + BESIDE_STOPS - 1) / BESIDE_STOPS;
    std::optional<LabelSpot> first_free;
    LabelSpot least;
    double least_card = std::numeric_limits<double>::infinity();
    double least_label = least_card;
    // Weighs one box; true when it is free and no other line is as near to it as its own.
    const auto weigh = [&](const QRectF& box, size_t shape, bool centred) {
        const double card = cards.overlap(box);
        if (card > least_card) return false;
        const double label = labels.overlap(box);
        if (card <= 0 && label <= 0) {
            if (centred) return false;  // a free centred spot would have been taken above
            const double own = lines.distance(box, line, LABEL_REACH + 1);
            if (lines.other_distance(box, line, own + 1) > own) {
                least = {box.topLeft(), shape};
                return true;
            }
            if (!first_free) first_free = LabelSpot{box.topLeft(), shape};
        }
        if (card < least_card || label < least_label) {
            least_card = card;
            least_label = label;
            least = {box.topLeft(), shape};
        }
        return false;
    };
    const auto beside = [](const Stop& stop, const QSizeF& size, auto&& each) {
        const QPointF normal(stop.direction.y(), -stop.direction.x());
        const QPointF ways[] = {normal, -normal, QPointF(0, -1), QPointF(0, 1), QPointF(1, 0), QPointF(-1, 0)};
        for (const double gap : {0.0, LABEL_REACH / 2, LABEL_REACH})
            for (const QPointF& way : ways) {
                const double reach = (size.width() * std::abs(way.x()) + size.height() * std::abs(way.y())) / 2;
                const QRectF box = centred_on(stop.at + way * (gap + reach), size);
                if (distance_to(box, stop.at) <= LABEL_REACH && each(box)) return true;
            }
        return false;
    };
    for (size_t i = 0; i < stops.size(); i += stride)
        for (size_t shape = 0; shape < shapes.size(); ++shape) {
            weigh(centred_on(stops[i].at, shapes[shape]), shape, true);
            if (beside(stops[i], shapes[shape], [&](const QRectF& box) { return weigh(box, shape, false); }))
                return least;
        }
    return first_free ? *first_free : least;
}

// The width of a label wrapped to fit the gap between the two character columns (30 units,
// less one unit of each card's margin and one of air each side).
constexpr double NARROW_LABEL_W = 26.0;

QGraphicsTextItem* text_item(const QString& text, const QFont& font, const QColor& color) {
    auto* item = new QGraphicsTextItem();
    item->setFont(font);
    item->setDefaultTextColor(color);
    item->setPlainText(text);
    return item;
}

// Strips the characters space, line feed, "；" and ";" from both ends.
std::string strip_separators(std::string s) {
    static const std::string full = "\xEF\xBC\x9B";  // ；
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        if (s.front() == ' ' || s.front() == '\n' || s.front() == ';') {
            s.erase(0, 1);
            changed = true;
        } else if (s.compare(0, full.size(), full) == 0) {
            s.erase(0, full.size());
            changed = true;
        }
        if (s.empty()) break;
        if (s.back() == ' ' || s.back() == '\n' || s.back() == ';') {
            s.pop_back();
            changed = true;
        } else if (s.size() >= full.size() && s.compare(s.size() - full.size(), full.size(), full) == 0) {
            s.erase(s.size() - full.size());
            changed = true;
        }
    }
    return s;
}

}  // namespace

QFont graph_font(double points, bool bold) {
    QFont font(QString::fromLatin1(platform::UI_FONT_FAMILY));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// ---- outline graph ----------------------------------------------------------------------

StoryGraphView::StoryGraphView(const Json& input, QWidget* parent) : QGraphicsView(parent) {
    episodes = _normalize(input);
    setup_canvas(this, scene);
    _render();
}

std::vector<Json> StoryGraphView::_normalize(const Json& input) {
    Json list = Json::array();
    if (input.is_object()) {
        const Json* cards = field(input, "episode_cards");
        if (values::is_empty(cards)) cards = field(input, "episodes");
        if (!values::is_empty(cards) && cards->is_array()) list = *cards;
    } else if (input.is_array()) {
        list = input;
    }
    std::vector<Json> out;
    for (const Json& card : list)
        if (card.is_object()) out.push_back(card);
    return out;
}

std::vector<std::string> StoryGraphView::_synopsis_lines(const Json& card) {
    static const char* LABELS[] = {"时间：", "地点：", "人物：", "起因：", "经过：", "结果："};
    std::vector<std::string> lines;
    const std::string synopsis = text::trim(text_or_empty(field(card, "synopsis")));
    if (!synopsis.empty()) {
        std::vector<size_t> cuts;
        for (size_t pos = 0; pos < synopsis.size(); ++pos) {
            for (const char* label : LABELS) {
                if (synopsis.compare(pos, std::char_traits<char>::length(label), label) == 0) {
                    cuts.push_back(pos);
                    break;
                }
            }
        }
        size_t start = 0;
        cuts.push_back(synopsis.size());
        for (size_t cut : cuts) {
            std::string piece = strip_separators(synopsis.substr(start, cut - start));
            if (!piece.empty()) lines.push_back(std::move(piece));
            start = cut;
        }
    }
    if (lines.empty()) {
        const std::string premise = text::trim(text_or_empty(field(card, "premise")));
        if (!premise.empty()) lines.push_back("剧情：" + premise);
        const std::string hook = text::trim(text_or_empty(field(card, "ending_hook")));
        if (!hook.empty()) lines.push_back("钩子：" + hook);
    }
    return lines;
}

bool StoryGraphView::set_episodes(const Json& input) {
    std::vector<Json> fresh = _normalize(input);
    if (fresh.size() == episodes.size()) {
        bool same = true;
        for (size_t i = 0; i < fresh.size() && same; ++i) same = same_value(fresh[i], episodes[i]);
        if (same) return false;
    }
    episodes = std::move(fresh);
    _render();
    return true;
}

// What one drawing pass puts into the scene, measured without touching the scene: the text
// of every card, the size its text items take, the card rectangles, the links and the scene
// rectangle. Text is measured with documents set up as the text items set up theirs (font,
// width, then plain text), so a worker thread can measure what the GUI thread later shows.
struct OutlineCard {
    QRectF rect;
    QString heading;
    QString title;
    QString body;
    QString tip;
};

struct OutlineLayout {
    std::shared_ptr<const std::vector<Json>> records;
    std::vector<OutlineCard> cards;
    std::vector<QPainterPath> links;  // links[i] joins card i to card i + 1
    std::vector<double> row_bottoms;  // bottom of each row's tallest card, rows top to bottom
    QRectF scene_rect;
};

namespace {

constexpr double NODE_W = 360, GAP_X = 36, GAP_Y = 26, INSET = 14;
constexpr int PER_ROW = 2;

QPen outline_link_pen() { return QPen(QColor("#465049"), 2); }

// "第 NN 集" for a card at list position `index`.
QString card_heading(const Json& card, size_t index) {
    const Json* episode = field(card, "episode");
    if (episode == nullptr) return QStringLiteral("第 %1 集").arg(static_cast<qlonglong>(index + 1), 2, 10, QLatin1Char('0'));
    if (episode->is_number_integer()) {
        return QStringLiteral("第 %1 集").arg(static_cast<qlonglong>(episode->get<std::int64_t>()), 2, 10, QLatin1Char('0'));
    }
    if (episode->is_number_float()) {
        const double v = episode->get<double>();
        if (std::isfinite(v) && std::floor(v) == v && std::abs(v) < 1e15)
            return QStringLiteral("第 %1 集").arg(static_cast<qlonglong>(v), 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("第 ") + qs(shown(*episode)) + QStringLiteral(" 集");
}

// Measures text the way a QGraphicsTextItem lays it out: the size of its document.
class TextMeasure {
public:
    TextMeasure(const QFont& font, double width) {
        _doc.setDefaultFont(font);
        if (width > 0) _doc.setTextWidth(width);
    }
    QSizeF size(const QString& text) {
        _doc.setPlainText(text);
        return _doc.size();
    }

private:
    QTextDocument _doc;
};

// The layout of `cards` (not empty). Runs on any thread.
std::shared_ptr<OutlineLayout> measure_outline(std::shared_ptr<const std::vector<Json>> records) {
    auto layout = std::make_shared<OutlineLayout>();
    const std::vector<Json>& cards = *records;
    layout->records = std::move(records);
    TextMeasure heading_measure(graph_font(9, true), -1);
    TextMeasure title_measure(graph_font(11, true), NODE_W - 2 * INSET);
    TextMeasure body_measure(graph_font(9), NODE_W - 2 * INSET);
    std::vector<double> heights;
    std::vector<QRectF> text_bounds;  // relative to the card's top-left corner
    layout->cards.resize(cards.size());
    heights.reserve(cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        const Json& card = cards[i];
        OutlineCard& out = layout->cards[i];
        out.body = qs(text::join(StoryGraphView::_synopsis_lines(card), "\n"));
        out.tip = out.body;
        const std::string twist = text::trim(text_or_empty(field(card, "twist_payoff")));
        if (!twist.empty()) out.tip += QStringLiteral("\n\n反转爽点：") + qs(twist);
        out.heading = card_heading(card, i);
        const std::string title = text_or_empty(field(card, "title"));
        out.title = title.empty() ? QStringLiteral("未命名") : qs(title);
        const QSizeF body = body_measure.size(out.body);
        heights.push_back(std::max(112.0, 62 + body.height() + 14));
        QRectF bounds(QPointF(INSET, 62), body);
        bounds |= QRectF(QPointF(INSET, 9), heading_measure.size(out.heading));
        bounds |= QRectF(QPointF(INSET, 31), title_measure.size(out.title));
        text_bounds.push_back(bounds);
    }
    // Snake grid: even rows left to right, odd rows right to left.
    std::vector<std::optional<QPointF>> positions;
    std::vector<double> row_heights;
    double top = 0;
    for (size_t start = 0; start < cards.size(); start += PER_ROW) {
        double row_h = 0;
        for (size_t c = 0; c < PER_ROW && start + c < cards.size(); ++c) row_h = std::max(row_h, heights[start + c]);
        const bool even = (start / PER_ROW) % 2 == 0;
        for (size_t c = 0; c < PER_ROW; ++c) {
            const size_t i = start + c;
            row_heights.push_back(row_h);
            if (i >= cards.size()) {
                positions.emplace_back(std::nullopt);
                continue;
            }
            const size_t slot = even ? c : PER_ROW - 1 - c;
            positions.emplace_back(QPointF(static_cast<double>(slot) * (NODE_W + GAP_X), top));
        }
        layout->row_bottoms.push_back(top + row_h);
        top += row_h + GAP_Y;
    }
    QRectF bounds;
    for (size_t i = 0; i < cards.size(); ++i) {
        layout->cards[i].rect = QRectF(*positions[i], QSizeF(NODE_W, heights[i]));
        bounds |= layout->cards[i].rect;
        bounds |= text_bounds[i].translated(*positions[i]);
    }
    const QPen link_pen = outline_link_pen();
    for (size_t i = 0; i + 1 < positions.size(); ++i) {
        if (!positions[i] || !positions[i + 1]) continue;
        const QPointF a = *positions[i];
        const QPointF b = *positions[i + 1];
        QPointF start(a.x() + NODE_W, a.y() + row_heights[i] / 2);
        QPointF end(b.x(), b.y() + row_heights[i + 1] / 2);
        if (std::abs(a.y() - b.y()) > 1) {
            start = QPointF(a.x() + NODE_W / 2, a.y() + heights[i]);
            end = QPointF(b.x() + NODE_W / 2, b.y());
        }
        QPainterPath path(start);
        const double mid = (start.y() + end.y()) / 2;
        if (std::abs(start.y() - end.y()) > 1) {
            path.cubicTo(QPointF(start.x(), mid), QPointF(end.x(), mid), end);
        } else {
            const double mx = (start.x() + end.x()) / 2;
            path.cubicTo(QPointF(mx, start.y()), QPointF(mx, end.y()), end);
        }
        // The link's bounds as its path item reports them: the outline of its stroke (the
        // pen's square caps reach 1 past the cards of a right-to-left row).
        QPainterPathStroker stroker;
        stroker.setCapStyle(link_pen.capStyle());
        stroker.setWidth(link_pen.widthF());
        stroker.setJoinStyle(link_pen.joinStyle());
        stroker.setMiterLimit(link_pen.miterLimit());
        QPainterPath shape = stroker.createStroke(path);
        shape.addPath(path);
        bounds |= shape.controlPointRect();
        layout->links.push_back(path);
    }
    layout->scene_rect = bounds.adjusted(-30, -30, 30, 30);
    return layout;
}

// The thread that measures long outlines: one, kept for the life of the program, so the fonts it
// has loaded serve every later layout.
QThreadPool& layout_pool() {
    return desktop::worker_pool("outline-graph", 1, [] {}, /*keep_threads=*/true);
}

}  // namespace

void StoryGraphView::_render() {
    ++_generation;
    _pending = false;
    if (episodes.empty()) {
        _layout.reset();
        _card_made.clear();
        _link_made.clear();
        scene->clear();
        auto* empty = text_item(QStringLiteral("尚未生成全剧大纲"), graph_font(14), QColor("#7f8a83"));
        scene->addItem(empty);
        empty->setPos(0, 0);
        return;
    }
    auto records = std::make_shared<const std::vector<Json>>(episodes);
    if (episodes.size() <= EAGER_CARDS) {
        _apply(measure_outline(std::move(records)));
        return;
    }
    // A long outline is measured on a worker; the newest request wins.
    _pending = true;
    const unsigned generation = _generation;
    QPointer<StoryGraphView> self(this);
    layout_pool().start([self, generation, records = std::move(records)]() mutable {
        try {
            std::shared_ptr<const OutlineLayout> layout = measure_outline(std::move(records));
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, layout] {
                    try {
                        if (self && self->_generation == generation) self->_apply(layout);
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

void StoryGraphView::_apply(std::shared_ptr<const OutlineLayout> layout) {
    _pending = false;
    scene->clear();
    // The old layout (texts and records of every card) is let go on the worker.
    if (_layout && _layout->cards.size() > EAGER_CARDS)
        layout_pool().start([old = std::move(_layout)]() mutable { old.reset(); });
    _layout = std::move(layout);
    const size_t count = _layout->cards.size();
    _card_made.assign(count, false);
    _link_made.assign(_layout->links.size(), false);
    if (count <= EAGER_CARDS) {
        // Links first, below every card, then the cards in list order.
        for (size_t i = 0; i < _layout->links.size(); ++i) {
            auto* link = scene->addPath(_layout->links[i], outline_link_pen());
            link->setZValue(-1);
            _link_made[i] = true;
        }
        for (size_t i = 0; i < count; ++i) _make_card(i);
    }
    scene->setSceneRect(_layout->scene_rect);
    if (count > EAGER_CARDS) {
        _make_visible();
        emit layoutApplied();
    }
}

void StoryGraphView::_make_card(size_t i) {
    if (!_layout || i >= _card_made.size() || _card_made[i]) return;
    _card_made[i] = true;
    const QPen link_pen = outline_link_pen();
    for (size_t l : {i - 1, i}) {
        if (l >= _link_made.size() || _link_made[l]) continue;  // i - 1 wraps for the first card
        _link_made[l] = true;
        auto* link = scene->addPath(_layout->links[l], link_pen);
        link->setZValue(-1);
    }
    const OutlineCard& card = _layout->cards[i];
    const QPointF at = card.rect.topLeft();
    auto* rect = scene->addRect(card.rect, QPen(Qt::NoPen), QBrush(QColor(i == 0 ? "#20291d" : "#1a201d")));
    rect->setZValue(0);
    rect->setFlag(QGraphicsItem::ItemIsSelectable, true);
    rect->setData(0, QVariant::fromValue((*_layout->records)[i]));
    rect->setToolTip(card.tip);

    auto* heading = text_item(card.heading, graph_font(9, true), QColor("#c8ff24"));
    scene->addItem(heading);
    heading->setPos(at.x() + INSET, at.y() + 9);
    heading->setZValue(1);

    auto* title_item = new QGraphicsTextItem();
    title_item->setFont(graph_font(11, true));
    title_item->setDefaultTextColor(QColor("#eef2ef"));
    title_item->setTextWidth(NODE_W - 2 * INSET);
    title_item->setPlainText(card.title);
    scene->addItem(title_item);
    title_item->setPos(at.x() + INSET, at.y() + 31);
    title_item->setZValue(1);

    auto* body = new QGraphicsTextItem();
    body->setFont(graph_font(9));
    body->setTextWidth(NODE_W - 2 * INSET);
    body->setPlainText(card.body);
    body->setDefaultTextColor(QColor("#aeb9b1"));
    scene->addItem(body);
    body->setPos(at.x() + INSET, at.y() + 62);
    body->setZValue(1);
    body->setToolTip(card.tip);
}

QGraphicsRectItem* StoryGraphView::card_item(size_t index) {
    if (!_layout || index >= _layout->cards.size()) return nullptr;
    _make_card(index);
    const QRectF& want = _layout->cards[index].rect;
    for (QGraphicsItem* item : scene->items(want.center())) {
        auto* rect = dynamic_cast<QGraphicsRectItem*>(item);
        if (rect != nullptr && rect->rect() == want) return rect;
    }
    return nullptr;
}

size_t StoryGraphView::made_cards() const { return static_cast<size_t>(std::count(_card_made.begin(), _card_made.end(), true)); }

void StoryGraphView::_make_visible() {
    if (!_layout || _layout->cards.empty()) return;
    const QRectF seen = mapToScene(viewport()->rect()).boundingRect();
    const QRectF wanted = seen.adjusted(0, -seen.height(), 0, seen.height());
    const std::vector<double>& bottoms = _layout->row_bottoms;
    // Rows are stacked top to bottom, so the first row reaching into the region is found by
    // its bottom, and rows are made until one starts below the region.
    size_t row = static_cast<size_t>(std::lower_bound(bottoms.begin(), bottoms.end(), wanted.top()) - bottoms.begin());
    for (; row < bottoms.size(); ++row) {
        const size_t first = row * PER_ROW;
        if (_layout->cards[first].rect.top() > wanted.bottom()) break;
        for (size_t i = first; i < first + PER_ROW && i < _layout->cards.size(); ++i) _make_card(i);
    }
}

bool StoryGraphView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint || event->type() == QEvent::ToolTip) {
        try {
            _make_visible();
        } catch (...) {
        }
    }
    return QGraphicsView::viewportEvent(event);
}

void StoryGraphView::scrollContentsBy(int dx, int dy) {
    QGraphicsView::scrollContentsBy(dx, dy);
    _make_visible();
}

void StoryGraphView::mousePressEvent(QMouseEvent* event) {
    _make_visible();
    QGraphicsView::mousePressEvent(event);
    if (auto record = selected_record(scene)) emit episodeSelected(*record);
}

void StoryGraphView::wheelEvent(QWheelEvent* event) {
    if (!zoom_step(this, event)) QGraphicsView::wheelEvent(event);
}

// ---- bible graph ------------------------------------------------------------------------

PlotDevelopmentView::PlotDevelopmentView(const Json& input, QWidget* parent) : QGraphicsView(parent) {
    bible = input.is_object() ? input : Json::object();
    _positioned = false;
    setup_canvas(this, scene);
    _render();
}

std::string PlotDevelopmentView::_event_text(const Json& event) {
    if (event.is_object()) {
        static const std::pair<const char*, const char*> PAIRS[] = {
            {"time", "时间"}, {"event", "事件"}, {"cause", "原因"}, {"effect", "结果"}};
        std::vector<std::string> lines;
        for (const auto& [key, label] : PAIRS) {
            const Json* value = field(event, key);
            if (values::is_empty(value)) value = field(event, label);
            if (!values::is_empty(value)) lines.push_back(std::string(label) + "：" + shown(*value));
        }
        if (!lines.empty()) return text::join(lines, "\n");
    }
    return shown(event);
}

double PlotDevelopmentView::_node(double x, double y, double w, const QString& title, const QString& body,
                                  const QString& color, const Json& data, double min_h, double font_size) {
    auto* rect = scene->addRect(QRectF(x, y, w, min_h), QPen(QColor("#36413b"), 1), QBrush(QColor(color)));
    rect->setData(0, QVariant::fromValue(data));
    rect->setFlag(QGraphicsItem::ItemIsSelectable, !values::is_empty(data));
    auto* heading = text_item(title, graph_font(10, true), QColor("#c8ff24"));
    scene->addItem(heading);
    heading->setPos(x + 12, y + 8);
    auto* text = new QGraphicsTextItem();
    text->setFont(graph_font(font_size));
    text->setDefaultTextColor(QColor("#d8ddd9"));
    text->setTextWidth(w - 24);
    text->setPlainText(body);
    scene->addItem(text);
    text->setPos(x + 12, y + 34);
    const double h = std::max(min_h, 34 + text->boundingRect().height() + 12);
    rect->setRect(QRectF(x, y, w, h));
    return h;
}

void PlotDevelopmentView::_render() {
    scene->clear();
    auto list_of = [this](const char* key) {
        const Json* value = field(bible, key);
        return (value != nullptr && value->is_array()) ? *value : Json::array();
    };
    const Json characters = list_of("characters");
    const Json relationships = list_of("relationships");
    const Json timeline = list_of("timeline");

    std::string core = text_or_empty(field(bible, "logline"));
    if (core.empty()) core = text_or_empty(field(bible, "theme"));
    if (core.empty()) core = "尚未生成";
    const double core_h = _node(20, 20, 620, QStringLiteral("核心剧情"), qs(core), QStringLiteral("#20291d"), Json(), 115, 9);
    double y = 20 + core_h + 30;

    std::vector<QRectF> cards{QRectF(20, 20, 620, core_h)};
    std::map<std::string, QPointF> positions;
    std::vector<std::pair<size_t, const Json*>> entries;
    for (size_t i = 0; i < characters.size(); ++i)
        if (characters[i].is_object()) entries.emplace_back(i, &characters[i]);
    for (size_t start = 0; start < entries.size(); start += 2) {
        double row_h = 0;
        for (size_t c = 0; c < 2 && start + c < entries.size(); ++c) {
            const auto& [index, person] = entries[start + c];
            const double x = 20 + static_cast<double>(c) * 320;
            std::string key = text_or_empty(field(*person, "id"));
            if (key.empty()) key = std::to_string(index);
            std::string role = text_or_empty(field(*person, "role"));
            if (role.empty()) role = text_or_empty(field(*person, "voice"));
            if (role.empty()) role = "—";
            std::string want = text_or_empty(field(*person, "want"));
            if (want.empty()) want = "—";
            std::string secret = text_or_empty(field(*person, "secret"));
            if (secret.empty()) secret = "—";
            std::string name = text_or_empty(field(*person, "name"));
            if (name.empty()) name = key;
            const QString body = qs("身份：" + role + "\n目标：" + want + "\n秘密：" + secret);
            const double h = _node(x, y, 290, qs(name), body, QStringLiteral("#1a201d"), *person, 120, 8);
            positions[key] = QPointF(x + 145, y + h / 2);
            cards.emplace_back(x, y, 290, h);
            row_h = std::max(row_h, h);
        }
        y += row_h + 24;
    }

    const QPen curve_pen(QColor("#59665f"), 1.5);
    // Labels are placed once every card stands, the timeline's included, so none lands on one.
    std::vector<std::pair<QGraphicsTextItem*, QPainterPath>> placing;
    for (const Json& relation : relationships) {
        if (!relation.is_object()) continue;
        const Json* from = field(relation, "from");
        const Json* to = field(relation, "to");
        if (from == nullptr || to == nullptr) continue;
        auto a = positions.find(shown(*from));
        auto b = positions.find(shown(*to));
        if (a == positions.end() || b == positions.end()) continue;
        const QPointF pa = a->second;
        const QPointF pb = b->second;
        const double mx = (pa.x() + pb.x()) / 2;
        QPainterPath path(pa);
        path.cubicTo(QPointF(mx, pa.y()), QPointF(mx, pb.y()), pb);
        auto* curve = scene->addPath(path, curve_pen);
        curve->setZValue(-1);
        std::string type = text_or_empty(field(relation, "type"));
        if (type.empty()) type = "关系";
        auto* label = new EdgeLabel();
        label->document()->setDocumentMargin(3);
        label->setFont(graph_font(7));
        // Wrapped, a label breaks between any two characters, so it narrows to fit the gap
        // between the columns.
        QTextOption wrap = label->document()->defaultTextOption();
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        label->document()->setDefaultTextOption(wrap);
        label->setDefaultTextColor(QColor("#8f9993"));
        label->setPlainText(qs(text::cp_left(type, 18)));
        label->setZValue(2);
        scene->addItem(label);
        placing.emplace_back(label, path);
    }

    for (size_t start = 0; start < timeline.size(); start += 2) {
        double row_h = 0;
        for (size_t c = 0; c < 2 && start + c < timeline.size(); ++c) {
            const size_t i = start + c;
            const double x = 20 + static_cast<double>(c) * 320;
            const double h = _node(x, y, 290, QStringLiteral("事件 %1").arg(i + 1), qs(_event_text(timeline[i])),
                                   QStringLiteral("#171d1a"), Json(), 78, 8);
            cards.emplace_back(x, y, 290, h);
            row_h = std::max(row_h, h);
        }
        y += row_h + 14;
    }
    // A card's frame pen reaches half a unit past its rectangle; one unit keeps a plate off it.
    Obstacles taken_cards;
    for (const QRectF& card : cards) taken_cards.add(card.adjusted(-1, -1, 1, 1));
    Obstacles taken_labels;
    std::vector<QPainterPath> curves;
    for (const auto& [label, path] : placing) curves.push_back(path);
    const Lines lines(curves);
    for (size_t line = 0; line < placing.size(); ++line) {
        const auto& [label, path] = placing[line];
        std::vector<QSizeF> shapes{label->boundingRect().size()};
        if (shapes[0].width() > NARROW_LABEL_W) {
            label->setTextWidth(NARROW_LABEL_W);
            shapes.push_back(label->boundingRect().size());
        }
        const LabelSpot spot = label_place(path, line, shapes, taken_cards, taken_labels, lines);
        if (spot.shape == 0) label->setTextWidth(-1);
        label->setPos(spot.at);
        taken_labels.add(QRectF(spot.at, shapes[spot.shape]));
    }
    scene->setSceneRect(scene->itemsBoundingRect().adjusted(-30, -30, 30, 30));
}

void PlotDevelopmentView::mousePressEvent(QMouseEvent* event) {
    QGraphicsView::mousePressEvent(event);
    if (auto record = selected_record(scene)) emit characterSelected(*record);
}

void PlotDevelopmentView::wheelEvent(QWheelEvent* event) {
    if (!zoom_step(this, event)) QGraphicsView::wheelEvent(event);
}

void PlotDevelopmentView::showEvent(QShowEvent* event) {
    QGraphicsView::showEvent(event);
    if (!_positioned) {
        centerOn(330, 260);
        _positioned = true;
    }
}

}  // namespace vantoro::story_graph
