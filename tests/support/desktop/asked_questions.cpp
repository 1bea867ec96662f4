#include "tests/support/desktop/asked_questions.h"

#include "desktop/file_picker.h"
#include "desktop/main_window/widgets/dialogs.h"

#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace vantoro::testing {

namespace {

std::vector<AskedQuestion>& asked() {
    static std::vector<AskedQuestion> all;
    return all;
}

}  // namespace

AskedQuestion describe_dialog(QDialog& dialog) {
    AskedQuestion question;
    question.kind = QString::fromLatin1(dialog.metaObject()->className());
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        question.title = box->windowTitle();
        question.message = box->text();
        return question;
    }
    if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
        question.title = input->windowTitle();
        question.message = input->labelText();
        return question;
    }
    // The window's own dialogs: the title bar's mark and caption, then the message.
    const auto labels = dialog.findChildren<QLabel*>();
    question.title = labels.value(1) ? labels.value(1)->text() : dialog.windowTitle();
    question.message = labels.value(2) ? labels.value(2)->text() : QString();
    if (const auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("primary"))) question.ok = ok->text();
    return question;
}

void answer_every_question() {
    main_window::set_dialog_runner([](QDialog& dialog) {
        asked().push_back(describe_dialog(dialog));
        return static_cast<int>(QDialog::Rejected);
    });
    file_picker::set_dialog_runner([](const file_picker::DialogRequest& request) {
        asked().push_back({request.title, request.start_dir, QString(), QStringLiteral("file dialog")});
        return QStringList();
    });
}

const std::vector<AskedQuestion>& asked_questions() { return asked(); }

void clear_asked_questions() { asked().clear(); }

}  // namespace vantoro::testing
