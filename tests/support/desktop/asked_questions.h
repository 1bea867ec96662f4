// Every question a window asks in a test is answered at once. The test entry installs a
// dialog runner and a file-dialog runner for the whole program: each modal dialog (a
// notice, a yes/no question, the configuration dialog, a message box) is noted and
// refused at once, as if the user had pressed Cancel; each file dialog is noted and
// cancelled. So a window that asks something inside a test (for example its check, a
// second after it opens, for a run that was interrupted) never waits for a click.
// A test that answers differently installs its own runner for its time
// (main_window::ScopedDialogRunner, file_picker::ScopedDialogRunner); what its runner
// answers is not noted here. A test that wants the real modal loop installs an empty
// runner for its time. GUI thread only.
#pragma once

#include <QString>

#include <vector>

class QDialog;

namespace vantoro::testing {

// A question as it was asked.
struct AskedQuestion {
    QString title;    // the dialog's title bar (its window title when it has none)
    QString message;  // what it says
    QString ok;       // the confirming button's text ("" for a dialog without one)
    QString kind;     // the dialog's class; "file dialog" for a file or folder dialog
};

// Installs the answering runners; the test entry calls it once before the tests run.
void answer_every_question();

// The questions answered here during the running test (the test entry clears the record
// before each test) or since the last clear, oldest first.
const std::vector<AskedQuestion>& asked_questions();
void clear_asked_questions();

// What a modal dialog of the window shows: its title bar, its message, its confirming
// button and its class.
AskedQuestion describe_dialog(QDialog& dialog);

}  // namespace vantoro::testing
