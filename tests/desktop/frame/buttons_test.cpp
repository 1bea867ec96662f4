/*
 * Checks how button captions are shortened and how glyphs affect push buttons and combo boxes. The
 * first two tests call the shortening function directly, with a table of inputs and then with the
 * shortcut table itself. The later ones go through the widgets, to show that the same shortening
 * applies on construction and in setText, and that a glyph leaves its mark in a dynamic property,
 * the icon size and the size hints.
 */
#include "desktop/main_window/widgets/buttons.h"

#include <QComboBox>
#include <QIcon>
#include <QPixmap>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

// The table fixes which rule wins when several could apply. "确认前2集 · 45%" gives 确认续跑, so that
// wording is tried before the percentage. "45%完成" does not end in its percentage, so it is just
// cut to 45%完, and "1234%" has too many digits to count as one.
TEST(ShortButtonText, FollowsTheRuleInOrder) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\u3000 \t", ""},
        {"·", ""},
        {"…", ""},
        {" · ", ""},
        {"开始生成", "开始生成"},
        {"正在生成", "生成中"},
        {"正在生成…", "生成中"},
        {"在 新窗口 打开", "新窗打开"},
        {"重新生成分镜", "重新生成"},
        {"确认前12集·继续生成", "确认续跑"},
        {"确认前2集 · 45%", "确认续跑"},
        {"已确认前2集，继续生成剩余集数", "确认续跑"},
        {"小说导入 · 45%", "45%"},
        {"生成中 · 100%", "100%"},
        {"第2集 30%", "30%"},
        {"37%", "37%"},
        {"45%完成", "45%完"},
        {"1234%", "1234"},
        {"AI 配音", "AI配音"},
        {"Open folder", "Open"},
        {"选择导出的工作流 JSON", "导入流程"},
        {"用 Token 自动发现地址", "自动发现"},
        {"返回实时进度", "返回进度"},
        {"１２％abc", "１２％a"},  // a fullwidth percent sign is an ordinary character
        {"１２345%", "１２34"},    // fullwidth digits are digits: only digits stand before 345%
        {"第１集 7%", "7%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_short_button_text(QString::fromUtf8(c.given)).toStdString(), c.expected) << c.given;
    }
}

TEST(ShortButtonText, EveryShortcutFitsTheLimit) {
    for (const auto& [key, short_form] : _BUTTON_TEXT_SHORTCUTS()) {
        EXPECT_LE(short_form.size(), BUTTON_TEXT_LIMIT) << key.toStdString();
        // Also fails if an earlier rule catches the key before the shortcut table is consulted.
        EXPECT_EQ(_short_button_text(key), short_form);
    }
}

TEST(PushButton, ShortensEveryTextItReceives) {
    PushButton button(QStringLiteral("在当前窗口打开"));
    EXPECT_EQ(button.text(), QStringLiteral("本窗打开"));
    EXPECT_TRUE(button.toolTip().isEmpty());
    button.setText(QStringLiteral("重新选择小说"));
    EXPECT_EQ(button.text(), QStringLiteral("重选小说"));

    PushButton empty;
    EXPECT_TRUE(empty.text().isEmpty());
    empty.setText(QStringLiteral("拉取工作流列表"));
    EXPECT_EQ(empty.text(), QStringLiteral("拉取流程"));
}

TEST(PushButton, GlyphSetsIconAndPropertyUnlessAnIconWasGiven) {
    PushButton glyph(QStringLiteral("确定"), nullptr, {QStringLiteral("check"), true});
    EXPECT_TRUE(glyph.property("actionGlyph").toBool());
    EXPECT_EQ(glyph.iconSize(), QSize(15, 15));

    QPixmap red(8, 8);
    red.fill(Qt::red);
    PushButton with_icon(QIcon(red), QStringLiteral("确定"), nullptr, {QStringLiteral("check")});
    // A property that was never set reads back as an invalid QVariant, which tells "not set" apart
    // from "set to false".
    EXPECT_FALSE(with_icon.property("actionGlyph").isValid());

    PushButton missing(QStringLiteral("确定"), nullptr, {QStringLiteral("no-such-glyph")});
    EXPECT_TRUE(missing.property("actionGlyph").toBool());
    EXPECT_EQ(missing.iconSize(), QSize(15, 15));

    PushButton dark_only(QStringLiteral("确定"), nullptr, {QString(), true});
    EXPECT_FALSE(dark_only.property("actionGlyph").isValid());
}

TEST(IconComboBox, IsNineteenPixelsWiderThanAPlainBox) {
    QComboBox plain;
    IconComboBox glyph(QStringLiteral("frame"));
    for (QComboBox* box : {&plain, static_cast<QComboBox*>(&glyph)}) {
        box->addItem(QStringLiteral("竖屏 9:16"));
        box->addItem(QStringLiteral("横屏 16:9"));
    }
    // The plain box gets the glyph box's icon size, so that the 19 pixels are the whole difference
    // in width.
    plain.setIconSize(QSize(15, 15));
    EXPECT_EQ(glyph.sizeHint().width(), plain.sizeHint().width() + 19);
    EXPECT_EQ(glyph.minimumSizeHint().width(), plain.minimumSizeHint().width() + 19);
    EXPECT_EQ(glyph.sizeHint().height(), plain.sizeHint().height());
    EXPECT_TRUE(glyph.property("fieldGlyph").toBool());
}

}  // namespace
}  // namespace vantoro::main_window
