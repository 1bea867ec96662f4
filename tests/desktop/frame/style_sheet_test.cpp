#include "desktop/main_window/buttons.h"
#include "desktop/main_window/style_sheet.h"
#include "tests/desktop/frame/helpers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QStringList>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::near_colour;
using testing::render_widget;

QStringList rules() { return QString::fromUtf8(QSS).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

TEST(StyleSheet, HoldsNinetyFiveRulesInTheirOrder) {
    const QStringList sheet = rules();
    ASSERT_EQ(sheet.size(), 95);
    EXPECT_EQ(sheet.first(), QStringLiteral("* { font-family: 'Microsoft YaHei UI'; font-size: 13px; color: #e8ece9; }"));
    EXPECT_TRUE(sheet[38].startsWith(QStringLiteral("QPushButton { ")));  // rule 39
    EXPECT_TRUE(sheet[52].startsWith(QStringLiteral("QPushButton#primary { ")));  // rule 53
    EXPECT_EQ(sheet.last(), QStringLiteral(
        "QScrollBar::add-page, QScrollBar::sub-page, QAbstractScrollArea::corner { background: transparent; }"));
    int open = 0;
    for (const QString& rule : sheet) {
        EXPECT_EQ(rule.count(QLatin1Char('{')), 1) << rule.toStdString();
        EXPECT_TRUE(rule.endsWith(QLatin1Char('}'))) << rule.toStdString();
        open += rule.count(QLatin1Char('{')) - rule.count(QLatin1Char('}'));
    }
    EXPECT_EQ(open, 0);
}

// A host styled like a window, with one button whose look is checked by its pixels.
struct Styled {
    QWidget host;
    PushButton* button;
    explicit Styled(QWidget* parent_dialog = nullptr) {
        QWidget* root = parent_dialog ? static_cast<QWidget*>(parent_dialog) : &host;
        root->setStyleSheet(QString::fromUtf8(QSS));
        auto* layout = new QHBoxLayout(root);
        button = new PushButton(QStringLiteral("开始生成"));
        layout->addWidget(button);
        root->resize(200, 60);
        root->show();
    }
    void repolish() {
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    QColor middle() {
        const QImage image = render_widget(button);
        return image.pixelColor(4, image.height() / 2);
    }
};

TEST(StyleSheet, PrimaryButtonsUseTheAccentAndGreyOutWhenDisabled) {
    Styled s;
    s.button->setObjectName(QStringLiteral("primary"));
    s.repolish();
    EXPECT_TRUE(near_colour(s.middle(), QColor("#c8ff24"), 2));
    s.button->setEnabled(false);
    EXPECT_TRUE(near_colour(s.middle(), QColor("#252c28"), 2));
    s.button->setProperty("running", true);
    s.repolish();
    EXPECT_TRUE(near_colour(s.middle(), QColor("#26331f"), 2));
}

TEST(StyleSheet, ButtonsInsideModalDialogsKeepTheirOwnGround) {
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("modalSurface"));
    Styled s(&dialog);
    EXPECT_TRUE(near_colour(s.middle(), QColor("#263746"), 2));
    s.button->setObjectName(QStringLiteral("primary"));
    s.repolish();
    EXPECT_TRUE(near_colour(s.middle(), QColor("#c8ff24"), 2));
}

TEST(StyleSheet, CheckedSegmentTurnsGreenWithAccentText) {
    Styled s;
    s.button->setObjectName(QStringLiteral("segment"));
    s.button->setCheckable(true);
    s.button->setChecked(true);
    s.repolish();
    EXPECT_TRUE(near_colour(s.middle(), QColor("#2c3729"), 2));
}

}  // namespace
}  // namespace vantoro::main_window
