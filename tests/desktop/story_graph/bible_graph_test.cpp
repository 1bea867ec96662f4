// The bible graph: core-plot card, character places, relationship curves and labels,
// skipped ends, timeline rows and event texts, selection and the first-show centring.
#include "desktop/story_graph.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include "tests/desktop/story_graph/helpers.h"

#include <gtest/gtest.h>

namespace {

using vantoro::Json;
using vantoro::story_graph::PlotDevelopmentView;

template <typename T>
std::vector<T*> items_of(QGraphicsScene* scene) {
    std::vector<T*> out;
    for (QGraphicsItem* item : scene->items(Qt::AscendingOrder))
        if (auto* typed = dynamic_cast<T*>(item)) out.push_back(typed);
    return out;
}

QStringList texts(QGraphicsScene* scene) {
    QStringList out;
    for (auto* item : items_of<QGraphicsTextItem>(scene)) out << item->toPlainText();
    return out;
}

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
    // A card to itself gives a curve of no length; its label sits over the card.
    const auto labels = items_of<QGraphicsTextItem>(view.scene);
    const QString cut = QString::fromStdString(long_type).left(18);
    auto found = std::find_if(labels.begin(), labels.end(), [&](auto* t) { return t->toPlainText() == cut; });
    ASSERT_NE(found, labels.end());
    EXPECT_EQ((*found)->pos(), QPointF(165 - 40, (a.y() + c.y()) / 2 - 12));
    auto self = std::find_if(labels.begin(), labels.end(), [&](auto* t) { return t->toPlainText() == "关系"; });
    ASSERT_NE(self, labels.end());
    EXPECT_EQ((*self)->pos(), QPointF(485 - 40, b.y() - 12));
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
