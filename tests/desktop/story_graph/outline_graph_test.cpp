// The outline graph: normalising, body lines, the snake grid with its links, headings,
// fills and tooltips, the re-feed, zoom steps and click selection.
#include "desktop/story_graph.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QScrollBar>
#include "tests/desktop/story_graph/helpers.h"
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vantoro::Json;
using vantoro::story_graph::StoryGraphView;

using vantoro::testing::items_of;

// Feeds outlines of different lengths to the outline view and reads the result back from its
// scene: card rectangles, link paths, texts and tooltips, along with scale and scroll position.
// The short lists are drawn by the time the constructor or set_episodes returns, so their tests
// look at the scene at once. For the long lists, 41 cards and up, the tests first wait in
// outline_layout_arrived, and cards are then made near the viewport or when card_item asks for
// them. Tests that click or scroll show the view and process events first, so that positions and
// scroll ranges are settled.
std::vector<QGraphicsRectItem*> cards(QGraphicsScene* scene) { return items_of<QGraphicsRectItem>(scene); }

using vantoro::testing::texts;

// The records have no synopsis, so their cards stay at the minimum height and grid positions can
// be written as plain numbers. The record at index i has episode i + 1.
Json plain_cards(int n) {
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) list.push_back({{"episode", i}, {"title", "第" + std::to_string(i) + "个"}});
    return list;
}

TEST(OutlineNormalize, Shapes) {
    // The count covers objects alone; strings and numbers in a list are dropped. An empty
    // episode_cards gives way to episodes, but a non-empty value of the wrong type does not: the
    // string "x" yields 0 although episodes holds a record.
    struct Case {
        const char* name;
        Json input;
        size_t count;
    };
    const Case cases[] = {
        {"list", Json::parse(R"([{"a":1},"x",{"b":2},3])"), 2},
        {"null", Json(), 0},
        {"string", "text", 0},
        {"object without keys", Json::parse(R"({"x":[{"a":1}]})"), 0},
        {"episode_cards", Json::parse(R"({"episode_cards":[{"a":1}],"episodes":[{"b":1},{"c":1}]})"), 1},
        {"empty episode_cards falls to episodes", Json::parse(R"({"episode_cards":[],"episodes":[{"b":1},{"c":1}]})"), 2},
        {"non-empty string under episode_cards", Json::parse(R"({"episode_cards":"x","episodes":[{"b":1}]})"), 0},
        {"number", 5, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StoryGraphView::_normalize(c.input).size(), c.count) << c.name;
}

TEST(OutlineSynopsis, Lines) {
    using Lines = std::vector<std::string>;
    // A synopsis is split at "；" and also before a label inside a sentence, so "雪夜开场。时间：深夜" gives
    // two lines. Either colon form is kept as written. If nothing but blanks and separators
    // remains, premise and ending_hook step in, trimmed and with labels of their own; any real
    // synopsis text keeps them out.
    struct Case {
        Json card;
        Lines lines;
    };
    const Case cases[] = {
        {{{"synopsis", "时间：深夜；地点：公司；人物：甲、乙"}}, {"时间：深夜", "地点：公司", "人物：甲、乙"}},
        {{{"synopsis", "雪夜开场。时间：深夜；结果：逃离"}}, {"雪夜开场。", "时间：深夜", "结果：逃离"}},
        {{{"synopsis", "时间:深夜"}}, {"时间:深夜"}},
        {{{"synopsis", " ；；"}, {"premise", " 复仇 "}, {"ending_hook", "门外有人"}}, {"剧情：复仇", "钩子：门外有人"}},
        {{{"synopsis", ""}, {"premise", ""}, {"ending_hook", "钩"}}, {"钩子：钩"}},
        {{{"synopsis", "正文"}, {"premise", "不混入"}}, {"正文"}},
        {{{"synopsis", 12}}, {"12"}},
        {Json::object(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(StoryGraphView::_synopsis_lines(c.card), c.lines) << c.card.dump();
}

TEST(OutlineGraph, EmptyOutlineShowsPlaceholderOnly) {
    for (const Json& input : {Json(), Json::array(), Json::object(), Json::parse(R"({"episodes":[]})")}) {
        StoryGraphView view(input);
        EXPECT_TRUE(cards(view.scene).empty());
        EXPECT_TRUE(items_of<QGraphicsPathItem>(view.scene).empty());
        EXPECT_EQ(texts(view.scene), QStringList{QStringLiteral("尚未生成全剧大纲")});
        EXPECT_EQ(items_of<QGraphicsTextItem>(view.scene)[0]->pos(), QPointF(0, 0));
    }
}

TEST(OutlineGraph, SnakeGridAndLinksForOneToSixCards) {
    // Cards without body text keep the minimum height 112, rows 138 apart.
    const QPointF expected_at[] = {{0, 0}, {396, 0}, {396, 138}, {0, 138}, {0, 276}, {396, 276}};
    // Cards run left to right in even rows and right to left in odd ones, so card 2 sits directly
    // below card 1 at x = 396. The column step is 360 plus a gap of 36, and the row step is 112
    // plus a gap of 26.
    for (int n = 1; n <= 6; ++n) {
        StoryGraphView view(plain_cards(n));
        const auto rects = cards(view.scene);
        ASSERT_EQ(static_cast<int>(rects.size()), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rects[i]->rect(), QRectF(expected_at[i], QSizeF(360, 112))) << n << " card " << i;
            EXPECT_EQ(rects[i]->brush().color(), QColor(i == 0 ? "#20291d" : "#1a201d"));
            EXPECT_TRUE(rects[i]->flags() & QGraphicsItem::ItemIsSelectable);
            EXPECT_EQ(rects[i]->data(0).value<Json>(), plain_cards(n)[i]);
            EXPECT_EQ(rects[i]->zValue(), 0);
        }
        const auto links = items_of<QGraphicsPathItem>(view.scene);
        // One link joins each card to the next, so a single card has none.
        ASSERT_EQ(static_cast<int>(links.size()), n - 1);
        for (int i = 0; i + 1 < n; ++i) {
            const QPainterPath path = links[i]->path();
            EXPECT_EQ(links[i]->zValue(), -1);
            EXPECT_EQ(links[i]->pen().color(), QColor("#465049"));
            const QPointF a = expected_at[i], b = expected_at[i + 1];
            // Within a row the link goes from the middle of one card's right edge to the middle of
            // the next card's left edge; between rows it goes from bottom centre to top centre.
            // Link 0 runs from (360, 56) to (396, 56), and link 1 from (576, 112) down to (576,
            // 138). The same rule holds in the right-to-left row, where link 2 runs from (756,
            // 194) to (0, 194), behind the cards because of its depth of -1.
            const bool same_row = a.y() == b.y();
            const QPointF start = same_row ? QPointF(a.x() + 360, a.y() + 56) : QPointF(a.x() + 180, a.y() + 112);
            const QPointF end = same_row ? QPointF(b.x(), b.y() + 56) : QPointF(b.x() + 180, b.y());
            EXPECT_EQ(path.elementAt(0), start) << n << " link " << i;
            EXPECT_EQ(path.currentPosition(), end) << n << " link " << i;
        }
        // The scene rectangle is the card widened by 30 on each side: 360 + 60 = 420 and 112 + 60
        // = 172.
        if (n == 1) {
            EXPECT_EQ(view.scene->sceneRect(), QRectF(-30, -30, 420, 172));
        }
    }
}

TEST(OutlineGraph, RowHeightFromTallestCardAndLinkAtRowMiddle) {
    std::string longer;
    // Twelve repeats wrap to enough lines to push the second card past the minimum height; the
    // assertion on tall below guards that assumption.
    for (int i = 0; i < 12; ++i) longer += "经过：很长很长的一段情节描述，需要换行显示在卡片里面。";
    Json list = Json::array({{{"episode", 1}}, {{"episode", 2}, {"synopsis", longer}}, {{"episode", 3}}});
    StoryGraphView view(list);
    const auto rects = cards(view.scene);
    const double tall = rects[1]->rect().height();
    ASSERT_GT(tall, 112);
    // A card keeps its own height even when its neighbour is taller. The row takes the taller one,
    // which is why the third card starts at tall + 26.
    EXPECT_EQ(rects[0]->rect().height(), 112);
    EXPECT_EQ(rects[2]->rect().topLeft(), QPointF(396, tall + 26));
    const auto links = items_of<QGraphicsPathItem>(view.scene);
    // The link leaves at half the row's height, not half of the first card's own 112.
    EXPECT_EQ(links[0]->path().elementAt(0), QPointF(360, tall / 2));
    EXPECT_EQ(links[1]->path().elementAt(0), QPointF(576, tall));
    EXPECT_EQ(links[1]->path().currentPosition(), QPointF(576, tall + 26));
}

TEST(OutlineGraph, HeadingsTitlesAndTooltips) {
    Json list = Json::parse(R"([
      {"title":"开端","synopsis":"时间：夜","twist_payoff":" 反转 "},
      {"episode":7},
      {"episode":120,"title":""},
      {"episode":"第三","title":5},
      {"episode":2.0}
    ])");
    StoryGraphView view(list);
    // Each card adds three text items, even when its body is empty, so card k starts at index 3k
    // and the fifth heading is at index 12.
    const QStringList shown = texts(view.scene);
    // Heading, title and body per card.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"第 01 集", "开端", "时间：夜"}));
    EXPECT_EQ(shown.mid(3, 2), (QStringList{"第 07 集", "未命名"}));
    // Numbers are padded to two digits and longer ones are left whole. A whole-valued float prints
    // as an integer, a string goes in unchanged, and the first card, which has no episode, shows
    // 01.
    EXPECT_EQ(shown.mid(6, 2), (QStringList{"第 120 集", "未命名"}));
    EXPECT_EQ(shown.mid(9, 2), (QStringList{"第 第三 集", "5"}));
    EXPECT_EQ(shown[12], "第 02 集");
    const auto rects = cards(view.scene);
    // The tooltip is the body lines, a blank line, then the trimmed twist_payoff behind its label.
    // With neither present it stays empty, as on the second card.
    EXPECT_EQ(rects[0]->toolTip(), QStringLiteral("时间：夜\n\n反转爽点：反转"));
    EXPECT_EQ(rects[1]->toolTip(), QString());
    const auto text_items = items_of<QGraphicsTextItem>(view.scene);
    EXPECT_TRUE(text_items[0]->toolTip().isEmpty());  // heading
    EXPECT_TRUE(text_items[1]->toolTip().isEmpty());  // title
    EXPECT_EQ(text_items[2]->toolTip(), rects[0]->toolTip());
    EXPECT_EQ(text_items[0]->pos(), QPointF(14, 9));
    EXPECT_EQ(text_items[1]->pos(), QPointF(14, 31));
    EXPECT_EQ(text_items[2]->pos(), QPointF(14, 62));
    EXPECT_EQ(text_items[0]->font().family(), QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(text_items[0]->defaultTextColor(), QColor("#c8ff24"));
}

TEST(OutlineGraph, SetEpisodesComparesByValueAndKeepsZoomAndScroll) {
    StoryGraphView view(plain_cards(12));
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
    view.scale(1.5, 1.5);
    // The scroll value is set after the view is shown and scaled, because a scroll bar clamps
    // values to its current range.
    view.verticalScrollBar()->setValue(120);
    const auto before = cards(view.scene);

    // Same records with another key order: nothing redrawn.
    Json reordered = Json::array();
    for (const Json& card : plain_cards(12)) reordered.push_back({{"title", card["title"]}, {"episode", card["episode"]}});
    EXPECT_FALSE(view.set_episodes(reordered));
    // This compares item pointers, so it would fail if equal-looking cards had been rebuilt.
    EXPECT_EQ(cards(view.scene), before);
    // Wrapping the same records in an object makes no difference, since the comparison is between
    // the normalised lists.
    EXPECT_FALSE(view.set_episodes(Json{{"episodes", plain_cards(12)}}));

    EXPECT_TRUE(view.set_episodes(plain_cards(13)));
    EXPECT_EQ(cards(view.scene).size(), 13u);
    EXPECT_EQ(view.transform().m11(), 1.5);
    EXPECT_EQ(view.verticalScrollBar()->value(), 120);
    // A changed field at equal length redraws too, leaving nothing of the old pass.
    Json changed = plain_cards(13);
    changed[4]["title"] = "新";
    EXPECT_TRUE(view.set_episodes(changed));
    EXPECT_EQ(cards(view.scene).size(), 13u);
    // Thirteen cards need twelve links; a higher count would mean that links of the earlier pass
    // were still in the scene.
    EXPECT_EQ(items_of<QGraphicsPathItem>(view.scene).size(), 12u);
}

// Sends one wheel event at the middle of the viewport. The pixel delta is left empty and the angle
// delta carries the movement, in eighths of a degree, so 120 is one notch of a common wheel.
void wheel(QGraphicsView& view, QPoint delta, Qt::KeyboardModifiers mods) {
    const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton, mods, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(view.viewport(), &event);
}

TEST(OutlineGraph, CtrlWheelSteps) {
    StoryGraphView view(plain_cards(20));
    view.resize(500, 300);
    view.show();
    QApplication::processEvents();
    wheel(view, {0, 120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.transform().m11(), 1.15);
    // The size of the delta does not matter: 960, worth eight notches, still multiplies the scale
    // by 1.15 once. An extra Shift does not stop the zoom.
    wheel(view, {0, 960}, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(view.transform().m11(), 1.15 * 1.15);
    wheel(view, {120, 0}, Qt::ControlModifier);  // horizontal only: a step out
    wheel(view, {0, -120}, Qt::ControlModifier);
    // Two steps in and two steps out meet at 1 again, apart from rounding, hence the tolerance.
    EXPECT_NEAR(view.transform().m11(), 1.0, 1e-12);
    const int before = view.verticalScrollBar()->value();
    // Without Ctrl the wheel scrolls and leaves the scale alone. Twenty cards make ten rows, far
    // taller than the 300 pixel view, so there is room to move down.
    wheel(view, {0, -120}, Qt::NoModifier);
    EXPECT_NEAR(view.transform().m11(), 1.0, 1e-12);
    EXPECT_GT(view.verticalScrollBar()->value(), before);
}

TEST(OutlineGraph, OneEmissionPerClickWithTheRecord) {
    Json list = plain_cards(3);
    list[1]["extra"] = Json{{"z", 1}, {"a", 2}};
    StoryGraphView view(list);
    view.resize(900, 500);
    view.show();
    QApplication::processEvents();
    std::vector<Json> got;
    QObject::connect(&view, &StoryGraphView::episodeSelected, [&](const Json& r) { got.push_back(r); });
    // The second card covers x from 396 to 756 and y from 0 to 112, so (696, 100) lies inside it.
    // The point is mapped after the view is shown because the mapping depends on its size and
    // scroll position.
    const QPoint on_second = view.mapFromScene(QPointF(396 + 300, 100));
    vantoro::testing::click(view, on_second);
    ASSERT_EQ(got.size(), 1u);
    // Comparing the dumped text checks the key order as well as the values: "z" has to stay ahead
    // of "a" in the nested record.
    EXPECT_EQ(got[0].dump(), list[1].dump());  // whole, keys in their order
}

// ---- long outlines: measured on a worker, cards made near the view ----------------------

// Runs the event loop until the view's worker layout has arrived.
bool outline_layout_arrived(StoryGraphView& view) {
    QElapsedTimer clock;
    clock.start();
    // The wait ends after 20 seconds and the function then returns false, so a layout that does
    // not arrive fails the calling test instead of hanging it.
    while (view.layout_pending() && clock.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as the queue is empty, so this short sleep keeps the loop
        // from spinning while the worker measures.
        QThread::msleep(2);
    }
    return !view.layout_pending();
}

// Cards of varied body lengths; every third has a long synopsis and a twist.
Json long_outline(int n, const std::string& mark = "") {
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) {
        // The mark goes into both synopsis and title, so outlines built with different marks
        // differ in each card.
        std::string synopsis = "时间：深夜；地点：旧城" + mark;
        if (i % 3 == 0)
            for (int k = 0; k < i % 7 + 1; ++k) synopsis += "；经过：一段很长的情节描述，需要在卡片里面换行显示";
        Json card = {{"episode", i}, {"title", "第" + std::to_string(i) + "集" + mark}, {"synopsis", synopsis}};
        if (i % 3 == 0) card["twist_payoff"] = "反转" + std::to_string(i);
        list.push_back(card);
    }
    return list;
}

// Rebuilds the expected tooltip for the cards of long_outline. It relies on their synopsis being
// non-empty and their twist having no blanks around it, as it does no trimming.
std::string text_of_tip(const Json& card) {
    std::string tip;
    for (const std::string& line : StoryGraphView::_synopsis_lines(card)) tip += (tip.empty() ? "" : "\n") + line;
    if (card.contains("twist_payoff")) tip += "\n\n反转爽点：" + card["twist_payoff"].get<std::string>();
    return tip;
}

TEST(OutlineGraphLong, WorkerLayoutMatchesTheShownTextItems) {
    const Json list = long_outline(41);
    StoryGraphView view(list);
    // The records are in place as soon as the constructor returns, while the positions are still
    // being measured; the next check reads the list before any wait.
    EXPECT_TRUE(view.layout_pending());
    EXPECT_EQ(view.episodes.size(), 41u);
    ASSERT_TRUE(outline_layout_arrived(view));
    // Expected heights from text items set up as the card's body item.
    std::vector<double> heights;
    for (const Json& card : list) {
        QGraphicsTextItem probe;
        probe.setFont(vantoro::story_graph::graph_font(9));
        // The body is wrapped at the card's width less 14 on either side: 360 - 28 = 332.
        probe.setTextWidth(332);
        QStringList lines;
        for (const std::string& line : StoryGraphView::_synopsis_lines(card)) lines << QString::fromStdString(line);
        probe.setPlainText(lines.join('\n'));
        // The body starts 62 below the card's top and leaves 14 under it, so a card grows past 112
        // once its text is taller than 36.
        heights.push_back(std::max(112.0, 62 + probe.boundingRect().height() + 14));
    }
    double top = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // Asking for each index in turn also has the side effect of making that card, which the
        // item counts after the loop depend on.
        QGraphicsRectItem* rect = view.card_item(i);
        ASSERT_NE(rect, nullptr) << i;
        const size_t row = i / 2;
        const bool even = row % 2 == 0;
        // Odd rows are mirrored: index 2 is in row 1 and gets column 1, at x = 396, while index 3
        // gets column 0.
        const double x = (even ? i % 2 : 1 - i % 2) * 396.0;
        EXPECT_EQ(rect->rect(), QRectF(x, top, 360, heights[i])) << "card " << i;
        EXPECT_EQ(rect->data(0).value<Json>(), list[i]);
        EXPECT_EQ(rect->brush().color(), QColor(i == 0 ? "#20291d" : "#1a201d"));
        // The offset moves on after a row's second card, or after the last card when it stands
        // alone. Index 40 is such a card: i - i % 2 is then i itself, so its own height is used.
        if (i % 2 == 1 || i + 1 == list.size())
            top += std::max(heights[i], heights[i - i % 2]) + 26;
    }
    EXPECT_EQ(view.card_item(41), nullptr);
    // With every card made the scene holds what an eager pass draws: 40 links, 4 items a card,
    // and the scene rectangle is the items' bounds widened by 30.
    EXPECT_EQ(items_of<QGraphicsPathItem>(view.scene).size(), 40u);
    EXPECT_EQ(items_of<QGraphicsTextItem>(view.scene).size(), 3u * 41);
    EXPECT_EQ(view.scene->sceneRect(), view.scene->itemsBoundingRect().adjusted(-30, -30, 30, 30));
    EXPECT_EQ(view.card_item(3)->toolTip(), QString::fromStdString(
        text_of_tip(list[3])));
}

TEST(OutlineGraphLong, CardsAreMadeNearTheViewAndWhenScrolledTo) {
    const Json list = long_outline(300);
    StoryGraphView view(list);
    view.resize(800, 500);
    view.show();
    ASSERT_TRUE(outline_layout_arrived(view));
    QApplication::processEvents();
    // These bounds are loose on purpose of layout: some cards must exist, but far fewer than 300,
    // whatever the exact margin made around the view.
    EXPECT_GT(view.made_cards(), 0u);
    EXPECT_LT(view.made_cards(), 40u);
    // Scrolled to the end, the last card is there to see, hover and click.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Row 149 is an odd row, so index 299 sits in the left column. The point is taken 60 pixels up
    // from the bottom of the viewport to clear the margin of 30 below the last card.
    const QPointF last_at = view.mapToScene(view.viewport()->rect().bottomLeft() + QPoint(300, -60));
    QGraphicsRectItem* last = nullptr;
    // Texts and links may lie under the same point, so the cast picks out the rectangle, which is
    // the card itself.
    for (QGraphicsItem* item : view.scene->items(last_at))
        if (auto* rect = dynamic_cast<QGraphicsRectItem*>(item)) last = rect;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->data(0).value<Json>(), list[299]);
    EXPECT_LT(view.made_cards(), 80u);
    std::vector<Json> got;
    QObject::connect(&view, &StoryGraphView::episodeSelected, [&](const Json& r) { got.push_back(r); });
    vantoro::testing::click(view, view.mapFromScene(last_at));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], list[299]);
    EXPECT_TRUE(last->isSelected());
    // Scrolled away and back, the same card keeps its selection.
    view.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Comparing with the earlier pointer shows that the item itself survived the scrolling; a card
    // made anew would have lost its selection.
    EXPECT_EQ(view.scene->selectedItems(), QList<QGraphicsItem*>{last});
}

TEST(OutlineGraphLong, NewestRefeedWinsAndZoomAndScrollStay) {
    StoryGraphView view(long_outline(60));
    view.resize(800, 500);
    view.show();
    ASSERT_TRUE(outline_layout_arrived(view));
    view.scale(1.5, 1.5);
    view.verticalScrollBar()->setValue(300);
    QApplication::processEvents();
    EXPECT_TRUE(view.set_episodes(long_outline(70)));
    // The old cards stay until the new layout arrives.
    EXPECT_TRUE(view.layout_pending());
    EXPECT_FALSE(cards(view.scene).empty());
    // The comparison is with the newest list fed in, not with the one still on screen, so
    // repeating a pending outline starts nothing.
    EXPECT_FALSE(view.set_episodes(long_outline(70)));
    // This replaces the 70-card outline before its layout has been taken up. The checks after the
    // wait, a card at index 79, none at 80 and the mark in each title, hold for the 80-card list
    // alone.
    EXPECT_TRUE(view.set_episodes(long_outline(80, "新")));
    ASSERT_TRUE(outline_layout_arrived(view));
    QApplication::processEvents();
    EXPECT_EQ(view.card_item(79)->data(0).value<Json>(), long_outline(80, "新")[79]);
    EXPECT_EQ(view.card_item(80), nullptr);
    for (auto* rect : cards(view.scene)) EXPECT_NE(rect->data(0).value<Json>()["title"].get<std::string>().find("新"), std::string::npos);
    EXPECT_EQ(view.transform().m11(), 1.5);
    EXPECT_EQ(view.verticalScrollBar()->value(), 300);
    // Down to a short outline: drawn at once, nothing of the long one left.
    EXPECT_TRUE(view.set_episodes(plain_cards(3)));
    EXPECT_FALSE(view.layout_pending());
    EXPECT_EQ(cards(view.scene).size(), 3u);
}

}  // namespace
