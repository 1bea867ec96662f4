// The bible graph: core-plot card, character places, relationship curves and labels,
// skipped ends, timeline rows and event texts, selection and the first-show centring.
#include "desktop/story_graph.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include "tests/desktop/story_graph/helpers.h"

#include <gtest/gtest.h>

namespace {

using vantoro::Json;
using vantoro::story_graph::PlotDevelopmentView;

using vantoro::testing::items_of;

using vantoro::testing::texts;

TEST(BibleEventText, Forms) {
    struct Case {
        Json event;
        std::string text;
    };
    const Case cases[] = {
        {Json::parse(R"({"event":"相遇"})"), "事件：相遇"},
        {Json::parse(R"({"time":"","时间":"清晨","effect":"离开"})"), "时间：清晨\n结果：离开"},
        {Json::parse(R"({"time":"夜","event":"火","cause":"仇","effect":"散"})"), "时间：夜\n事件：火\n原因：仇\n结果：散"},
        {"纯文本事件", "纯文本事件"},
        {42, "42"},
        {Json::parse(R"({"other":1})"), R"({"other": 1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlotDevelopmentView::_event_text(c.event), c.text) << c.event.dump();
}

TEST(BibleGraph, EmptyBibleShowsCorePlotOnly) {
    for (const Json& bible : {Json::object(), Json::array({1, 2}), Json("text")}) {
        PlotDevelopmentView view(bible);
        const auto rects = items_of<QGraphicsRectItem>(view.scene);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0]->rect(), QRectF(20, 20, 620, 115));
        EXPECT_EQ(rects[0]->brush().color(), QColor("#20291d"));
        EXPECT_FALSE(rects[0]->flags() & QGraphicsItem::ItemIsSelectable);
        EXPECT_EQ(texts(view.scene), (QStringList{"核心剧情", "尚未生成"}));
        // The frame pen widens the bounds by half a pixel.
        EXPECT_EQ(view.scene->sceneRect(), QRectF(-10.5, -10.5, 681, 176));
    }
    PlotDevelopmentView theme(Json{{"logline", ""}, {"theme", "复仇"}});
    EXPECT_EQ(texts(theme.scene)[1], "复仇");
    PlotDevelopmentView both(Json{{"logline", "一句话"}, {"theme", "复仇"}});
    EXPECT_EQ(texts(both.scene)[1], "一句话");
}

TEST(BibleGraph, CharacterPlacesKeysAndBodies) {
    Json bible = Json::parse(R"({"characters":[
        "skip",
        {},
        {"role":"","voice":"低沉","want":"复仇"},
        {"id":"c9","name":"林","role":"医生","secret":"卧底"}
    ]})");
    PlotDevelopmentView view(bible);
    const auto rects = items_of<QGraphicsRectItem>(view.scene);
    ASSERT_EQ(rects.size(), 4u);
    const double top = 20 + 115 + 30;
    EXPECT_EQ(rects[1]->rect(), QRectF(20, top, 290, 120));
    EXPECT_EQ(rects[2]->rect(), QRectF(340, top, 290, 120));
    EXPECT_EQ(rects[3]->rect().topLeft(), QPointF(20, top + 120 + 24));
    // The empty mapping is drawn but not selectable; the others carry their records.
    EXPECT_FALSE(rects[1]->flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_TRUE(rects[2]->flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_EQ(rects[3]->data(0).value<Json>(), bible["characters"][3]);
    const QStringList shown = texts(view.scene);
    EXPECT_EQ(shown.mid(2, 2), (QStringList{"1", "身份：—\n目标：—\n秘密：—"}));
    EXPECT_EQ(shown.mid(4, 2), (QStringList{"2", "身份：低沉\n目标：复仇\n秘密：—"}));
    EXPECT_EQ(shown.mid(6, 2), (QStringList{"林", "身份：医生\n目标：—\n秘密：卧底"}));
}

TEST(BibleGraph, RelationshipCurvesLabelsAndSkippedEnds) {
    std::string long_type(25 * 3, 'x');
    long_type = "";
    for (int i = 0; i < 25; ++i) long_type += "关";
    Json bible = Json{{"characters", Json::parse(R"([{"id":"a","name":"甲"},{"id":"b","name":"乙"},{"id":"c","name":"丙"}])")},
                      {"relationships", Json::array({Json{{"from", "a"}, {"to", "c"}, {"type", long_type}},
                                                     Json{{"from", "甲"}, {"to", "乙"}},
                                                     Json{{"from", "a"}, {"to", "zz"}},
                                                     "skip",
                                                     Json{{"from", "b"}, {"to", "b"}}})}};
    PlotDevelopmentView view(bible);
    const auto curves = items_of<QGraphicsPathItem>(view.scene);
    ASSERT_EQ(curves.size(), 2u);
    const double top = 165;
    const QPointF a(165, top + 60), c(165, top + 144 + 60), b(485, top + 60);
    // The scene's index decides the order of items of equal depth: look the curve up by its start.
    auto curve = std::find_if(curves.begin(), curves.end(), [&](auto* item) {
        return item->path().elementCount() > 0 && item->path().elementAt(0) == a;
    });
    ASSERT_NE(curve, curves.end());
    EXPECT_EQ((*curve)->path().currentPosition(), c);
    EXPECT_EQ((*curve)->zValue(), -1);
    EXPECT_EQ((*curve)->pen().widthF(), 1.5);
    // The labels: cut to 18 characters, "关系" when untyped, drawn above every card.
    const auto labels = items_of<QGraphicsTextItem>(view.scene);
    const QString cut = QString::fromStdString(long_type).left(18);
    auto found = std::find_if(labels.begin(), labels.end(), [&](auto* t) { return t->toPlainText() == cut; });
    ASSERT_NE(found, labels.end());
    auto self = std::find_if(labels.begin(), labels.end(), [&](auto* t) { return t->toPlainText() == "关系"; });
    ASSERT_NE(self, labels.end());
    for (QGraphicsItem* item : view.scene->items())
        if (item != *found && item != *self) {
            EXPECT_LT(item->zValue(), (*found)->zValue());
            EXPECT_LT(item->zValue(), (*self)->zValue());
        }
    // The steep curve from a down to c: its label sits on the line, within its span.
    const QRectF beside = (*found)->sceneBoundingRect();
    EXPECT_LT(beside.left(), a.x());
    EXPECT_GT(beside.right(), a.x());
    EXPECT_GT(beside.center().y(), a.y());
    EXPECT_LT(beside.center().y(), c.y());
    // A card to itself gives a curve of no length: its label still shows, straight above or
    // below the card's middle in the nearest free gap.
    EXPECT_NEAR((*self)->sceneBoundingRect().center().x(), b.x(), 1.0);
    for (auto* rect : items_of<QGraphicsRectItem>(view.scene))
        EXPECT_FALSE((*self)->sceneBoundingRect().intersects(rect->sceneBoundingRect()));
    EXPECT_FALSE((*self)->sceneBoundingRect().intersects(beside));
}

// Labels stand beside their lines where there is room, on a plate of their own, and never
// on one another: a relationship across the column gap and two more between the same
// cards, whose labels would fall on the same spot.
TEST(BibleGraph, RelationshipLabelsKeepClearOfCardsAndOfEachOther) {
    Json bible = Json{{"characters", Json::parse(R"([{"id":"a","name":"甲"},{"id":"b","name":"乙"},
                                                   {"id":"c","name":"丙"},{"id":"d","name":"丁"}])")},
                      {"relationships", Json::parse(R"([{"from":"a","to":"d","type":"表兄妹，救命之恩"},
                                                        {"from":"a","to":"b","type":"主仆"},
                                                        {"from":"a","to":"b","type":"同门"},
                                                        {"from":"b","to":"d","type":"旧识"}])")}};
    PlotDevelopmentView view(bible);
    std::vector<QRectF> cards;
    for (auto* rect : items_of<QGraphicsRectItem>(view.scene)) cards.push_back(rect->sceneBoundingRect());
    ASSERT_EQ(cards.size(), 5u);  // the core plot and four characters
    std::vector<QGraphicsTextItem*> labels;
    for (auto* item : items_of<QGraphicsTextItem>(view.scene))
        if (item->zValue() > 1) labels.push_back(item);
    ASSERT_EQ(labels.size(), 4u);
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i]->sceneBoundingRect().intersects(labels[j]->sceneBoundingRect()))
                << labels[i]->toPlainText().toStdString() << " / " << labels[j]->toPlainText().toStdString();
    // b (right column, first row) down to d (right column, second row): the line runs in the
    // gap between the two cards, so its label sits right beside it in the open.
    auto find = [&](const char* text) {
        return *std::find_if(labels.begin(), labels.end(), [&](auto* t) { return t->toPlainText() == text; });
    };
    const QRectF clear = find("旧识")->sceneBoundingRect();
    for (const QRectF& card : cards) EXPECT_FALSE(clear.intersects(card));
    // Rendered, the long label reads light on its dark plate wherever it stands.
    QGraphicsTextItem* long_label = find("表兄妹，救命之恩");
    const QRectF box = long_label->sceneBoundingRect();
    QImage image(box.size().toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.scene->render(&painter, QRectF(QPointF(0, 0), box.size()), box);
    painter.end();
    const QColor plate = image.pixelColor(3, image.height() / 2);
    EXPECT_LT(plate.lightness(), 40) << plate.name().toStdString();
}

// A bible of `characters` characters in rows of two, joined by `pairs`; relationship k is
// named `type_of(k)`. Every third card has a long secret, so rows differ in height.
Json cast_bible(int characters, const std::vector<std::array<int, 2>>& pairs,
                const std::function<std::string(size_t)>& type_of, int timeline = 2) {
    static const char* NAMES[] = {"林晚", "沈砚", "许曼", "周表舅", "陈叔", "小满"};
    Json bible = Json{{"logline", "雪夜旧案"}, {"characters", Json::array()}, {"relationships", Json::array()},
                      {"timeline", Json::array()}};
    for (int i = 0; i < characters; ++i) {
        const std::string name = i < 6 ? NAMES[i] : "角色" + std::to_string(i);
        const std::string secret = i % 3 == 2 ? "多年前在码头替人顶罪，此后一直隐姓埋名，暗中追查当年那场大火的真相" : "无";
        bible["characters"].push_back({{"id", "c" + std::to_string(i)}, {"name", name}, {"role", "掌柜"}, {"secret", secret}});
    }
    for (size_t i = 0; i < pairs.size(); ++i)
        bible["relationships"].push_back({{"from", "c" + std::to_string(pairs[i][0])},
                                          {"to", "c" + std::to_string(pairs[i][1])},
                                          {"type", type_of(i)}});
    for (int i = 0; i < timeline; ++i) bible["timeline"].push_back("事件" + std::to_string(i));
    return bible;
}

// Short relationship names, told apart by a number once the list comes round again.
std::string short_type(size_t k) {
    static const char* TYPES[] = {"雇佣", "表兄妹", "旧识", "救命之恩", "债主", "师徒", "同谋", "宿敌", "暗恋", "合作伙伴",
                                  "夫妻", "父女", "上下级", "同窗", "结拜兄弟", "邻居", "仇人", "青梅竹马", "恩师", "情敌"};
    return TYPES[k % 20] + (k < 20 ? std::string() : std::to_string(k / 20));
}

// Twelve-character names, each its own.
std::string long_type(size_t k) {
    static const char* POOL[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸",
                                 "子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉"};
    return std::string("多年恩怨纠缠不清的") + POOL[k / 400 % 20] + POOL[k / 20 % 20] + POOL[k % 20];
}

struct DrawnLabel {
    QString text;
    QRectF box;
};

std::vector<DrawnLabel> relationship_labels(QGraphicsScene* scene) {
    std::vector<DrawnLabel> out;
    for (auto* item : items_of<QGraphicsTextItem>(scene))
        if (item->zValue() > 1) out.push_back({item->toPlainText(), item->sceneBoundingRect()});
    return out;
}

double point_to_rect(const QPointF& p, const QRectF& box) {
    const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
    const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
    return std::hypot(dx, dy);
}

double point_to_segment(const QPointF& p, const QPointF& a, const QPointF& b) {
    const QPointF ab = b - a;
    const double squared = QPointF::dotProduct(ab, ab);
    const double t = squared > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / squared, 0.0, 1.0) : 0.0;
    const QPointF nearest = a + ab * t;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// Distance from a rectangle to a drawn line, as flattened by Qt: 0 where the line enters it.
double rect_to_line(const QRectF& box, const QPainterPath& line) {
    double best = std::numeric_limits<double>::infinity();
    const QPointF corners[] = {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    for (const QPolygonF& part : line.toSubpathPolygons()) {
        for (int i = 0; i < part.size(); ++i) {
            const QPointF a = part[i];
            const QPointF b = i + 1 < part.size() ? part[i + 1] : a;
            if (box.contains(a) || box.contains(b)) return 0;
            for (int e = 0; e < 4; ++e) {
                // The segment crosses an edge of the box: its ends lie on opposite sides of each.
                const QPointF c = corners[e], d = corners[(e + 1) % 4];
                auto side = [](QPointF o, QPointF u, QPointF v) {
                    return (u.x() - o.x()) * (v.y() - o.y()) - (u.y() - o.y()) * (v.x() - o.x());
                };
                if (side(a, b, c) * side(a, b, d) <= 0 && side(c, d, a) * side(c, d, b) <= 0) return 0;
                best = std::min(best, point_to_segment(c, a, b));
            }
            best = std::min({best, point_to_rect(a, box), point_to_rect(b, box)});
        }
    }
    return best;
}

using Pairs = std::vector<std::array<int, 2>>;

// Each character joined to those `steps` further on (wrapping round), then `extra` more
// joined to the one half the cast away.
Pairs ring(int characters, std::initializer_list<int> steps, int extra) {
    Pairs out;
    for (int i = 0; i < characters; ++i)
        for (const int step : steps) out.push_back({i, (i + step) % characters});
    for (int i = 0; i < extra; ++i) out.push_back({i, (i + characters / 2) % characters});
    return out;
}

// Every relationship's label touches its own line (its rectangle within 12 units of it; a
// character joined to itself has none) and stands on no card (character, core plot or
// timeline), in casts from a handful to sixty characters. Where there is room it keeps off
// the other labels, and in a cast of fourteen no other line runs nearer to it than its own.
TEST(BibleGraph, RelationshipLabelsTouchTheirOwnLineAndNoCard) {
    struct Case {
        const char* name;
        int characters;
        Pairs pairs;
        std::function<std::string(size_t)> type_of = short_type;
        bool apart = false;      // no label on another
        bool own_nearest = false;  // no other line nearer than its own
    };
    Pairs sixty_sparse;  // each joined to the next, to the one two rows down and across
    for (int i = 0; i < 60; ++i) {
        sixty_sparse.push_back({i, (i + 1) % 60});
        sixty_sparse.push_back({i, (i + 4) % 60});
        if (i % 2 == 0) sixty_sparse.push_back({i, (i + 7) % 60});
    }
    const Pairs fourteen{{0, 1}, {0, 2}, {0, 3},  {0, 5},  {0, 8},   {1, 2},  {1, 4},  {1, 6},  {2, 7},  {3, 4},
                         {3, 9}, {4, 10}, {5, 6}, {6, 11}, {7, 12}, {8, 13}, {9, 12}, {10, 11}, {2, 13}};
    const Case cases[] = {
        {"six characters, nine relationships", 6,
         Pairs{{1, 5}, {0, 1}, {0, 4}, {2, 3}, {0, 3}, {4, 1}, {2, 5}, {3, 4}, {0, 5}}, short_type, true, true},
        {"fourteen characters", 14, fourteen, short_type, true, true},
        {"a pair joined twice", 4, Pairs{{0, 3}, {0, 3}, {1, 2}}, short_type, true},
        {"one pair many times over", 2, Pairs(12, {0, 1})},
        {"one card to itself and its neighbours", 4, Pairs{{0, 0}, {0, 0}, {0, 0}, {0, 2}, {0, 2}, {0, 2}, {1, 3}}},
        {"twenty characters, sixty-five relationships", 20, ring(20, {1, 3, 7}, 5)},
        {"forty characters, twelve-character names", 40, ring(40, {1, 3, 8, 13}, 14), long_type},
        {"sixty characters, each joined to three", 60, sixty_sparse},
        {"sixty characters, 324 relationships", 60, ring(60, {1, 2, 5, 11, 17}, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json bible = cast_bible(c.characters, c.pairs, c.type_of);
        PlotDevelopmentView view(bible);
        std::vector<QRectF> cards;
        std::map<std::string, QPointF> centres;
        for (auto* rect : items_of<QGraphicsRectItem>(view.scene)) {
            cards.push_back(rect->sceneBoundingRect());
            const Json record = rect->data(0).value<Json>();
            if (record.is_object() && record.contains("id")) centres[record["id"].get<std::string>()] = rect->rect().center();
        }
        const auto curves = items_of<QGraphicsPathItem>(view.scene);
        std::map<QString, QRectF> label_at;
        for (const DrawnLabel& label : relationship_labels(view.scene)) label_at[label.text] = label.box;
        ASSERT_EQ(label_at.size(), c.pairs.size());
        std::vector<QRectF> boxes;
        for (size_t k = 0; k < c.pairs.size(); ++k) {
            const QString text = QString::fromStdString(c.type_of(k));
            ASSERT_TRUE(label_at.count(text)) << text.toStdString();
            const QRectF box = label_at[text];
            boxes.push_back(box);
            for (const QRectF& card : cards) EXPECT_FALSE(box.intersects(card)) << text.toStdString() << " on a card";
            const auto [from, to] = c.pairs[k];
            if (from == to) continue;
            const QPointF start = centres.at("c" + std::to_string(from));
            const QPointF end = centres.at("c" + std::to_string(to));
            auto own = std::find_if(curves.begin(), curves.end(), [&](auto* curve) {
                return curve->path().elementCount() > 0 && curve->path().elementAt(0) == start &&
                       curve->path().currentPosition() == end;
            });
            ASSERT_NE(own, curves.end());
            const double near = rect_to_line(box, (*own)->path());
            EXPECT_LE(near, 12.0) << text.toStdString() << " away from its line";
            if (!c.own_nearest) continue;
            for (auto* other : curves) {
                if (other->path() != (*own)->path()) {
                    EXPECT_GE(rect_to_line(box, other->path()), near) << text.toStdString() << " nearer another line";
                }
            }
        }
        if (!c.apart) continue;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_FALSE(boxes[i].intersects(boxes[j])) << c.type_of(i) << " / " << c.type_of(j);
    }
    // The first case as the window shows it: "雇佣" joins 沈砚 (right column, first row) to 小满
    // (right column, third row), straight down under 周表舅's card. Its label sits on its line
    // in one of the gaps between the rows.
    PlotDevelopmentView view(cast_bible(6, Pairs{{1, 5}, {0, 1}, {0, 4}, {2, 3}, {0, 3}, {4, 1}, {2, 5}, {3, 4}, {0, 5}},
                                        short_type));
    const auto rects = items_of<QGraphicsRectItem>(view.scene);
    ASSERT_GE(rects.size(), 7u);
    const QRectF uncle = rects[4]->sceneBoundingRect();  // after the core plot and three cards
    ASSERT_TRUE(texts(view.scene).contains("周表舅"));
    const std::vector<DrawnLabel> labels = relationship_labels(view.scene);
    const QRectF hired = std::find_if(labels.begin(), labels.end(), [](auto& l) { return l.text == "雇佣"; })->box;
    EXPECT_FALSE(hired.intersects(uncle));
    const double line_x = 340 + 145;
    EXPECT_LT(hired.left(), line_x);
    EXPECT_GT(hired.right(), line_x);
    const double top = rects[2]->sceneBoundingRect().top();
    const double bottom = rects[6]->sceneBoundingRect().bottom();
    EXPECT_GT(hired.top(), top);
    EXPECT_LT(hired.bottom(), bottom);
}

TEST(BibleGraph, TimelineRowsAndNumbering) {
    Json bible = Json{{"timeline", Json::array({"一", Json{{"event", "二"}}, 3, "四", "五"})}};
    PlotDevelopmentView view(bible);
    const auto rects = items_of<QGraphicsRectItem>(view.scene);
    ASSERT_EQ(rects.size(), 6u);
    const double top = 165;  // 30 below the core plot: no characters
    EXPECT_EQ(rects[1]->rect(), QRectF(20, top, 290, 78));
    EXPECT_EQ(rects[2]->rect(), QRectF(340, top, 290, 78));
    EXPECT_EQ(rects[3]->rect().topLeft(), QPointF(20, top + 78 + 14));
    EXPECT_EQ(rects[5]->rect().topLeft(), QPointF(20, top + 2 * (78 + 14)));
    EXPECT_EQ(rects[5]->brush().color(), QColor("#171d1a"));
    const QStringList shown = texts(view.scene);
    EXPECT_EQ(shown.mid(2, 6), (QStringList{"事件 1", "一", "事件 2", "事件：二", "事件 3", "3"}));
}

TEST(BibleGraph, ClickOnCharacterEmitsOnceAndFirstShowCentres) {
    Json bible = Json::parse(R"({"logline":"x","characters":[{"id":"a","name":"甲"}]})");
    PlotDevelopmentView view(bible);
    view.resize(400, 300);
    std::vector<Json> got;
    QObject::connect(&view, &PlotDevelopmentView::characterSelected, [&](const Json& r) { got.push_back(r); });
    view.show();
    QApplication::processEvents();
    EXPECT_TRUE(view._positioned);
    const QPointF centre = view.mapToScene(view.viewport()->rect().center());
    EXPECT_NEAR(centre.x(), 330, 12);  // within a scroll bar's width
    vantoro::testing::click(view, view.mapFromScene(QPointF(100, 200)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bible["characters"][0]);
    got.clear();
    view.clearFocus();
    view.scene->clearSelection();
    vantoro::testing::click(view, view.mapFromScene(QPointF(100, 60)));
    EXPECT_TRUE(got.empty());  // the core plot is not clickable
    view.centerOn(0, 0);
    view.hide();
    view.show();
    QApplication::processEvents();
    EXPECT_LT(view.mapToScene(view.viewport()->rect().center()).x(), 300);
}

}  // namespace
