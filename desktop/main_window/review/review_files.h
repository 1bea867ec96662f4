// What the result pages of steps 1, 4 and 6 read: the step titles, the labelled plain-text
// form of a JSON file, and the pieces shared by the page frame and the step bodies.
#pragma once

#include "app/json_type.h"

#include <QString>

#include <filesystem>

#include <string>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;
class QWidget;

class QFrame;

namespace vantoro::main_window {

class MainWindow;

// The entries of `folder` whose names start with `prefix` and end with `suffix`, in path
// order; a missing folder gives none.
std::vector<std::filesystem::path> matching_files(const std::filesystem::path& folder, const std::string& prefix,
                                                  const std::string& suffix);

// The title of a step's result page ("第 <step> 步" for a step without one).
QString review_step_title(int step);

// Member name -> label of the readable JSON form (43 rows, table order).
const std::vector<std::pair<std::string, QString>>& REVIEW_LABELS();

// The indented, labelled plain-text form of a parsed JSON value; `depth` is the nesting
// level (two spaces each).
QString readable(const Json& value, int depth = 0);

// The page frame of a result page: the page ("workspace"), its root layout and header
// (eyebrow, title, optional back button "返回进度").
struct ReviewFrame {
    QWidget* page = nullptr;
    QVBoxLayout* root = nullptr;
};
ReviewFrame review_frame(MainWindow* window, int step, bool show_back);

// The panel ("errorPanel") that tells a failed run on the page of the step it failed at: the
// headline, "原因：" and the run's message whole and selectable (a long unbroken token wraps),
// and `guide` (what to do next).
QFrame* run_failure_panel(const QString& headline, QString reason, const QString& guide);

// The scrolling body of steps 5 and 7: a frameless scroll area without a horizontal bar
// whose widget holds a vertical content layout with `spacing`. `finish_scroll_body` ends
// the content with a stretch and adds the area to the root with stretch 1.
struct ScrollBody {
    QScrollArea* area = nullptr;
    QVBoxLayout* content = nullptr;
};
ScrollBody make_scroll_body(int spacing);
void finish_scroll_body(const ReviewFrame& frame, const ScrollBody& body);

// The scroll area nearest the root of `page` (breadth-first), or none.
QScrollArea* first_scroll_area(QWidget* page);

}  // namespace vantoro::main_window
