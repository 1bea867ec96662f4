// A picture the user chose that still waits for another program's hold of the project's files
// is told on its card, in a note below the picture, from the moment its write has to wait until
// it lands or is given up (asset_uploads.h reports both); a card built meanwhile shows it too.
#pragma once

#include <QString>

namespace vantoro::main_window {

inline constexpr const char* WRITE_WAITING_CARD_TEXT = "等待写入：另一个程序正占用项目文件，新图片写入后显示在这里";

// The key a character's portrait card goes by among the waiting cards ("characters:<id>");
// a location or prop card goes by its still record's key.
QString portrait_card_key(const QString& character_id);

}  // namespace vantoro::main_window
