// The comparison page: plot card fallbacks, the pair grid with its skipped entries, and
// the labels' object names, plain text and selectable flags.
#include "desktop/story_comparison_view.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <memory>

namespace {

using vantoro::Json;
using namespace vantoro::story_comparison_view;

// Builds comparison pages from small JSON records and checks what their labels show and how they
// are set up. Each page is held in a unique_ptr, so it and its child widgets are freed at the end
// of the scope. The tests read the page through its label tree: label_texts lists the texts in
// child order, find_label takes the first label whose text matches exactly, and selectable reads
// one of its flags. In the pair grid, cells are also addressed by row and column, because skipped
// entries leave gaps there.
QStringList label_texts(QWidget* root) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) out << label->text();
    return out;
}

QLabel* find_label(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text) return label;
    return nullptr;
}

// Looks at the keyboard flag alone; the Flags test below pins that a selectable label has the
// mouse flag as well. The label must not be null, so a text looked up through find_label has to be
// on the page.
bool selectable(QLabel* label) { return label->textInteractionFlags() & Qt::TextSelectableByKeyboard; }

TEST(ComparisonLabel, Flags) {
    std::unique_ptr<QLabel> plain(_label(QStringLiteral("<b>x</b>")));
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_TRUE(plain->wordWrap());
    EXPECT_TRUE(plain->objectName().isEmpty());
    EXPECT_FALSE(selectable(plain.get()));
    std::unique_ptr<QLabel> styled(_label(QStringLiteral("y"), QStringLiteral("muted"), true));
    EXPECT_EQ(styled->objectName(), "muted");
    EXPECT_EQ(styled->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

TEST(ComparisonView, PlotCardFallbacks) {
    // The left text is original_plot, or else one of two notices chosen by can_generate. The right
    // text is adapted_plot, then the logline, then a notice. Empty strings count as absent: an
    // adapted_plot of "" with the logline "一句话" shows the logline. An array in place of the object
    // acts like an empty object.
    struct Case {
        Json data, logline;
        bool can_generate;
        QString left, right;
    };
    const Case cases[] = {
        {Json::object(), "一句话", true, "补生成后可在这里查看原剧情。", "一句话"},
        {Json::object(), Json(), false, "当前工程没有可用的原剧情对比。", "暂无改编剧情。"},
        {Json::object(), "", false, "当前工程没有可用的原剧情对比。", "暂无改编剧情。"},
        {Json{{"original_plot", "原"}, {"adapted_plot", "改"}}, "一句话", true, "原", "改"},
        {Json{{"adapted_plot", ""}}, "一句话", true, "补生成后可在这里查看原剧情。", "一句话"},
        {Json::array({1}), "L", false, "当前工程没有可用的原剧情对比。", "L"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QScrollArea> page(comparison_view(c.data, c.logline, c.can_generate));
        const QStringList shown = label_texts(page->widget());
        // Five labels belong to the plot card, and at least one more must follow for the character
        // part, which here is the notice that there are no pairs.
        ASSERT_GE(shown.size(), 6);
        EXPECT_EQ(shown.mid(0, 5), (QStringList{"核心剧情", "原著", c.left, "改编稿", c.right})) << c.data.dump();
        EXPECT_TRUE(find_label(page->widget(), "暂无已核对的人物配对。") != nullptr);
        EXPECT_TRUE(selectable(find_label(page->widget(), c.left)));
        EXPECT_FALSE(selectable(find_label(page->widget(), "原著")));
        EXPECT_EQ(find_label(page->widget(), "改编稿")->styleSheet(), "color: #c8ff24;");
        EXPECT_TRUE(find_label(page->widget(), "原著")->styleSheet().isEmpty());
        EXPECT_EQ(find_label(page->widget(), "原著")->parentWidget()->objectName(), "panel");
    }
}

TEST(ComparisonView, CharacterPairsGrid) {
    Json data = Json::parse(R"({"characters":[
        {"original":{"name":"张三","occupation":"","plot":null},"adapted":{"name":"李四","occupation":"医生","plot":"<i>救人</i>"}},
        7,
        {"original":null,"adapted":{"occupation":"店主"}},
        {}
    ]})");
    std::unique_ptr<QScrollArea> page(comparison_view(data, Json(), false));
    QWidget* body = page->widget();
    EXPECT_EQ(find_label(body, "暂无已核对的人物配对。"), nullptr);
    QGridLayout* grid = nullptr;
    // The page may hold several grids, so the right one is recognised by the heading in its first
    // cell. The qobject_cast comes first because that cell may hold something other than a label,
    // and the static_cast relies on it.
    for (QGridLayout* g : body->findChildren<QGridLayout*>())
        if (g->itemAtPosition(0, 0) && qobject_cast<QLabel*>(g->itemAtPosition(0, 0)->widget()) &&
            static_cast<QLabel*>(g->itemAtPosition(0, 0)->widget())->text() == "原著人物")
            grid = g;
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(find_label(body, "原著人物")->objectName(), "muted");
    EXPECT_EQ(find_label(body, "改编人物")->objectName(), "good");
    auto cell_texts = [&](int row, int col) {
        QLayoutItem* item = grid->itemAtPosition(row, col);
        return item ? label_texts(item->widget()) : QStringList{"<none>"};
    };
    ASSERT_NE(grid->itemAtPosition(1, 0), nullptr);  // separator
    // Entry k has its separator in row 2k + 1 and its cards in row 2k + 2, and k counts skipped
    // entries too. The number at index 1 therefore leaves rows 3 and 4 empty, and the record at
    // index 2 lands in row 6.
    EXPECT_EQ(cell_texts(2, 0), (QStringList{"张三", "职业：未交代", "核心剧情：素材未交代"}));
    EXPECT_EQ(cell_texts(2, 1), (QStringList{"李四", "职业：医生", "核心剧情：<i>救人</i>"}));
    EXPECT_EQ(grid->itemAtPosition(3, 0), nullptr);  // the number's rows stay empty
    EXPECT_EQ(grid->itemAtPosition(4, 0), nullptr);
    EXPECT_EQ(cell_texts(6, 0), QStringList{"无对应人物"});
    // A missing name leaves an empty label in place, while a missing plot gets its own wording.
    // The placeholder for a whole side appears when that side is null or absent.
    EXPECT_EQ(cell_texts(6, 1), (QStringList{"", "职业：店主", "核心剧情：素材未交代"}));
    EXPECT_EQ(cell_texts(8, 0), QStringList{"无对应人物"});
    EXPECT_EQ(cell_texts(8, 1), QStringList{"无对应人物"});
    QLabel* name = find_label(body, "张三");
    EXPECT_EQ(name->objectName(), "section");
    EXPECT_TRUE(selectable(name));
    EXPECT_EQ(find_label(body, "职业：医生")->objectName(), "muted");
    EXPECT_TRUE(find_label(body, "核心剧情：<i>救人</i>")->objectName().isEmpty());
    EXPECT_EQ(find_label(body, "核心剧情：<i>救人</i>")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(selectable(find_label(body, "无对应人物")));

    // Two numbers give no pair to draw, yet the list is not empty, so the column headings appear
    // instead of the notice. Values that are not arrays, tried below, bring the notice back.
    std::unique_ptr<QScrollArea> only_numbers(comparison_view(Json{{"characters", {1, 2}}}, Json(), false));
    EXPECT_EQ(find_label(only_numbers->widget(), "暂无已核对的人物配对。"), nullptr);
    EXPECT_NE(find_label(only_numbers->widget(), "原著人物"), nullptr);
    for (const Json& odd : {Json("x"), Json::object(), Json()}) {
        std::unique_ptr<QScrollArea> none(comparison_view(Json{{"characters", odd}}, Json(), false));
        EXPECT_NE(find_label(none->widget(), "暂无已核对的人物配对。"), nullptr);
    }
}

}  // namespace
