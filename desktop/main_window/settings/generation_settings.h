// The generation settings' widget factories (strength and mode segments, labelled number
// fields) and their readers: the nearest strength tier and the duration preset index.
// The window's setters that change and store the settings live in generation_settings.cpp.
#pragma once

#include "app/json_type.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class QFrame;
class QHBoxLayout;
class QObject;
class QPushButton;
class QSpinBox;

namespace vantoro::main_window {

// Said when a generation setting is stored while a run works: the run keeps what it began with.
inline constexpr const char* SETTING_FOR_NEXT_RUN_TEXT = "已保存 · 本次运行仍按开始时的设置进行，新设置从下次运行起生效";

// The button (0, 50, 100) of the tier a run uses for a stored strength (adaptation::strength_level,
// so a value that reads as no whole number is the default's), or -1 when no button offers that
// tier (a light strength).
int shown_strength_tier(const Json& value);

struct StrengthRow {
    QHBoxLayout* row = nullptr;
    std::map<int, QPointer<QPushButton>> strength_buttons;
};
// One checkable button per tier; a click calls `on_pick` with that button's tier.
StrengthRow strength_segment(const Json& value, std::function<void(int)> on_pick);

struct ModeRow {
    QHBoxLayout* row = nullptr;
    std::map<QString, QPointer<QPushButton>> mode_buttons;
};
ModeRow generation_segment(const Json& value, std::function<void(const QString&)> on_pick);

// Position of the preset (low, high) in DURATION_PRESETS, or its length for a custom band.
int duration_preset_index(const Json& low, const Json& high);

// A caption and the caller's spin box in one frame (stacked when `compact`).
QFrame* shape_field(const QString& label, QSpinBox* spin, int width = 58, bool compact = false);

// The three boxes of an episode shape: the shortest and the longest seconds of an episode (within
// the shape's bounds, "秒") and the episode count (1 to 200, "集"). A change of any box calls
// `on_change` with that box, for as long as `context` lives.
struct ShapeSpins {
    QSpinBox* min = nullptr;
    QSpinBox* max = nullptr;
    QSpinBox* count = nullptr;
};
ShapeSpins shape_spins(QObject* context, const std::function<void(QSpinBox*)>& on_change);

// What AutoDL's hosted H3 workflow delivers for a requested tier.
QString effective_resolution_text(const QString& tier);

}  // namespace vantoro::main_window
