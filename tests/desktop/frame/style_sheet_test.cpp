/*
 * Checks the program's style sheet both as text and by its effect. The text test splits the sheet
 * into lines and pins the number, form and order of its rules. The others apply the whole sheet to
 * a window or a modal dialog, render a button or an open drop-down list and compare pixels. A rule
 * that depends on a name or property set after the widget is shown needs a fresh polish before the
 * pixels are read.
 */
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/frame/style_sheet.h"
#include "tests/desktop/frame/helpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QStringList>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::near_colour;
using testing::render_widget;

// Relies on each rule being written on one line: a rule spread over two would count as two. Blank
// lines are dropped.
QStringList rules() { return QString::fromUtf8(QSS).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

TEST(StyleSheet, HoldsNinetyNineRulesInTheirOrder) {
    const QStringList sheet = rules();
    // Fatal on a wrong size, because fixed indices are read below. Order matters in a style sheet:
    // between rules of equal weight the later one wins.
    ASSERT_EQ(sheet.size(), 99);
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
    // With a dialog given, the dialog becomes the styled root and owns the button, and `host`
    // stays unused and hidden. The dialog must therefore outlive the use of `button`, and needs
    // its object name before this runs to be styled by it from the start.
    explicit Styled(QWidget* parent_dialog = nullptr) {
        QWidget* root = parent_dialog ? static_cast<QWidget*>(parent_dialog) : &host;
        root->setStyleSheet(QString::fromUtf8(QSS));
        auto* layout = new QHBoxLayout(root);
        button = new PushButton(QStringLiteral("开始生成"));
        layout->addWidget(button);
        root->resize(200, 60);
        root->show();
    }
    // Qt does not match the rules again when an object name or a dynamic property changes, so
    // tests call this after setting either. Enabling or disabling needs no such call.
    void repolish() {
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    // Reads four pixels from the left edge at half height, which is the button's ground beside the
    // centred caption.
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
    // The button is still disabled here, so the running colour has to win over the disabled one.
    // The two grounds differ by only 1, 7 and 9 in red, green and blue; the default tolerance of
    // 12 would take one for the other, hence the 2.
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
    // Must come before setChecked, which has no effect on a button that is not checkable.
    s.button->setCheckable(true);
    s.button->setChecked(true);
    s.repolish();
    EXPECT_TRUE(near_colour(s.middle(), QColor("#2c3729"), 2));
}

// An open drop-down list is dark from edge to edge, in the window and in a modal dialog: the
// frame around the list (a window of its own) shows no light band above or below it, and its
// ground is the list's own.
TEST(StyleSheet, OpenDropDownListIsDarkToItsEdges) {
    struct Case {
        const char* where;
        bool modal;
        QColor ground;
    };
    const Case cases[] = {{"window", false, QColor("#0d100f")}, {"modal dialog", true, QColor("#18222c")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        testing::StyledDialog styled;
        QDialog& dialog = styled.dialog;
        // In the window case the dialog of the pair is simply never shown.
        QWidget* host = c.modal ? static_cast<QWidget*>(&dialog) : &styled.window;
        auto* layout = new QHBoxLayout(host);
        auto* box = new IconComboBox(QStringLiteral("landscape"));
        for (const char* item : {"写实电影", "国风水墨", "日式动漫", "美式漫画"}) box->addItem(QString::fromUtf8(item));
        layout->addWidget(box);
        host->resize(260, 60);
        host->show();
        QApplication::processEvents();
        box->showPopup();
        QApplication::processEvents();
        // The list's parent is the separate popup window that holds it. Grabbing that window takes
        // in the rows around the list, and the list's geometry is already in its coordinates.
        QWidget* frame = box->view()->parentWidget();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(frame->isVisible());
        const QImage image = frame->grab().toImage();
        const QRect list = box->view()->geometry();
        // Makes sure the fixed edge rows below exist and are distinct. Rows may still be listed
        // twice, which does no harm as the expected count is zero.
        ASSERT_GT(image.height(), 4);
        // Every row above and below the list, and the two edge rows at least.
        std::vector<int> rows{0, 1, image.height() - 2, image.height() - 1};
        for (int y = 0; y < list.top(); ++y) rows.push_back(y);
        for (int y = list.bottom() + 1; y < image.height(); ++y) rows.push_back(y);
        int light = 0;
        for (int y : rows)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() > 80) ++light;
        EXPECT_EQ(light, 0) << "light pixels in the frame's edge rows";
        EXPECT_TRUE(near_colour(image.pixelColor(image.width() / 2, 2), c.ground, 3))
            << image.pixelColor(image.width() / 2, 2).name().toStdString();
        box->hidePopup();
    }
}

}  // namespace
}  // namespace vantoro::main_window
