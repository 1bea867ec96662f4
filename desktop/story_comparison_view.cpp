/*
 * Builds a scrollable Qt page from a comparison record, top to bottom in a single pass. Values are
 * looked up by key and turned into text, with a fallback where one is empty, and then placed in
 * labels, plot cards and character cells. Nothing is kept between calls: a changed record needs a
 * new page. Helpers return widgets without a parent, and the layouts they are added to hand them
 * over to the page.
 */
#include "desktop/story_comparison_view.h"

#include "app/values.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace vantoro::story_comparison_view {

namespace {

// Strings are taken as they are; other types go through their text form, so a number such as 35
// can still be displayed.
QString shown(const Json& value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : values::to_text(value));
}

// The pointer refers into `object`, so it must not outlive it. A key holding JSON null still gives
// a non-null pointer; only a missing key or a non-object gives nullptr.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The value's text, or `fallback` when it is empty.
QString or_fallback(const Json* value, const QString& fallback) {
    // The emptiness test comes first because `value` may be nullptr, which `shown` could not
    // dereference.
    return values::is_empty(value) ? fallback : shown(*value);
}

QFrame* plot_card(const QString& title, const QString& body, bool accent) {
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("panel"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 14);
    QLabel* heading = _label(title, QStringLiteral("section"));
    if (accent) heading->setStyleSheet(QStringLiteral("color: #c8ff24;"));
    layout->addWidget(heading);
    layout->addWidget(_label(body, QString(), true));
    // Both cards share one grid row and so one height; the stretch keeps the shorter text at the
    // top.
    layout->addStretch();
    return card;
}

QWidget* person_cell(const Json* side) {
    auto* cell = new QWidget();
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 4, 8, 12);
    // A missing side still yields a cell, so the other character of the pair keeps its column.
    if (side == nullptr || !side->is_object()) {
        layout->addWidget(_label(QStringLiteral("无对应人物"), QStringLiteral("muted")));
        return cell;
    }
    const Json* name = field(*side, "name");
    layout->addWidget(_label(name == nullptr ? QString() : shown(*name), QStringLiteral("section"), true));
    layout->addWidget(_label(QStringLiteral("职业：") + or_fallback(field(*side, "occupation"), QStringLiteral("未交代")),
                             QStringLiteral("muted"), true));
    layout->addWidget(_label(QStringLiteral("核心剧情：") + or_fallback(field(*side, "plot"), QStringLiteral("素材未交代")),
                             QString(), true));
    return cell;
}

}  // namespace

QLabel* _label(const QString& text, const QString& style, bool selectable) {
    auto* label = new QLabel(text);
    // Record text may contain angle brackets; with Qt's automatic format detection it could be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setObjectName(style);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QScrollArea* comparison_view(const Json& input, const Json& logline, bool can_generate) {
    // This local copy outlives every pointer `field` returns below.
    const Json data = input.is_object() ? input : Json::object();
    auto* area = new QScrollArea();
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 12, 12, 20);
    layout->setSpacing(14);

    layout->addWidget(_label(QStringLiteral("核心剧情"), QStringLiteral("section")));
    auto* plots = new QGridLayout();
    plots->setHorizontalSpacing(12);
    const QString original = or_fallback(field(data, "original_plot"),
                                         can_generate ? QStringLiteral("补生成后可在这里查看原剧情。")
                                                      : QStringLiteral("当前工程没有可用的原剧情对比。"));
    QString adapted = or_fallback(field(data, "adapted_plot"), QString());
    // The logline stands in only when the record has no adapted plot; if it is empty too, the
    // fixed notice appears.
    if (adapted.isEmpty()) adapted = or_fallback(&logline, QStringLiteral("暂无改编剧情。"));
    plots->addWidget(plot_card(QStringLiteral("原著"), original, false), 0, 0);
    plots->addWidget(plot_card(QStringLiteral("改编稿"), adapted, true), 0, 1);
    plots->setColumnStretch(0, 1);
    plots->setColumnStretch(1, 1);
    layout->addLayout(plots);

    layout->addWidget(_label(QStringLiteral("核心人物对照"), QStringLiteral("section")));
    const Json* characters = field(data, "characters");
    if (characters == nullptr || !characters->is_array() || characters->empty()) {
        layout->addWidget(_label(QStringLiteral("暂无已核对的人物配对。"), QStringLiteral("muted")));
    } else {
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(18);
        grid->setVerticalSpacing(8);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        grid->addWidget(_label(QStringLiteral("原著人物"), QStringLiteral("muted")), 0, 0);
        grid->addWidget(_label(QStringLiteral("改编人物"), QStringLiteral("good")), 0, 1);
        int n = 0;
        for (const Json& pair : *characters) {
            // Counted before the skip, so rows follow the list position: entry 1 takes rows 1
            // (rule) and 2 (cells), entry 2 rows 3 and 4. Row 0 holds the headings.
            ++n;
            if (!pair.is_object()) continue;
            auto* line = new QFrame();
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #354139;"));
            grid->addWidget(line, 2 * n - 1, 0, 1, 2);
            grid->addWidget(person_cell(field(pair, "original")), 2 * n, 0, Qt::AlignTop);
            grid->addWidget(person_cell(field(pair, "adapted")), 2 * n, 1, Qt::AlignTop);
        }
        layout->addLayout(grid);
    }
    layout->addStretch();
    // The scroll area takes ownership of `body`, whose layout must already be set by now.
    area->setWidget(body);
    return area;
}

}  // namespace vantoro::story_comparison_view
