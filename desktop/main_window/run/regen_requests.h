// The prompt-addition dialog of a picture's regeneration: the picture's asset (named, or
// picked from a list), an optional one-time addition to its prompt, "取消" / "确认重生".
#pragma once

#include "app/json_type.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QTextEdit;

namespace vantoro::main_window {

class IconComboBox;

// The label of an asset entry: its name, else its id, else "未命名资产".
QString regen_item_label(const Json& item);

class ImageRegenerationDialog : public QDialog {
    Q_OBJECT
public:
    ImageRegenerationDialog(QWidget* parent, std::vector<Json> items, std::optional<Json> selected = std::nullopt);

    // The chosen entry and the addition with white space trimmed at both ends.
    std::pair<Json, QString> request() const;

    std::optional<Json> selected;
    IconComboBox* asset_combo = nullptr;
    QTextEdit* prompt_input = nullptr;

private:
    std::vector<Json> _items;
};

}  // namespace vantoro::main_window
