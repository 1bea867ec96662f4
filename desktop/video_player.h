// The one place where the client plays media: a modal dialog with Qt Multimedia that plays
// episodes, clips and voice samples inside the process. It never hands a file to another
// program; every failure is shown on the dialog's error line.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoWidget;

namespace vantoro::video_player {

// Picks the media back end that decodes H.264 and AAC here (GStreamer) unless
// QT_MEDIA_BACKEND is already set. Must run before the first media object exists; later
// calls change nothing.
void select_media_backend();

// "mm:ss" of a millisecond count (minutes unbounded); "--:--" for none or a negative value.
QString _fmt_time(std::optional<std::int64_t> ms);

class VideoPlayerDialog : public QDialog {
    Q_OBJECT
public:
    VideoPlayerDialog(const QString& path, const QString& title = {}, QWidget* parent = nullptr,
                      bool audio_only = false);

    QString path;
    bool audio_only = false;
    QMediaPlayer* player = nullptr;
    QAudioOutput* audio = nullptr;
    bool _seeking = false;
    QPushButton* full_btn = nullptr;
    QVideoWidget* video_widget = nullptr;  // absent in audio-only mode
    QLabel* error_label = nullptr;
    QPushButton* play_btn = nullptr;
    QLabel* time_label = nullptr;
    QSlider* seek = nullptr;
    QPushButton* mute_btn = nullptr;
    QSlider* volume = nullptr;

    void _toggle_play();
    void _on_duration(qint64 ms);
    void _on_position(qint64 ms);
    void _render_time();
    void _on_state(int state);
    void _on_seek_pressed();
    void _on_seek_released();
    void _on_seek_moved(int value);
    void _on_volume(int value);
    void _toggle_mute();
    void _toggle_fullscreen();
    void _show_error(const QString& message);
    void _on_error();
    void _on_media_status(int status);

    bool eventFilter(QObject* obj, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// Runs the player modally on `path` and returns the closed dialog (none while a play hook
// is installed).
std::unique_ptr<VideoPlayerDialog> play_video(const QString& path, const QString& title = {},
                                              QWidget* parent = nullptr);
// The same for a voice sample: no picture, a placeholder line instead.
std::unique_ptr<VideoPlayerDialog> play_audio(const QString& path, const QString& title = {},
                                              QWidget* parent = nullptr);

// Tests: while set, play_video and play_audio only call the hook (path, title, parent,
// audio only) and open nothing. An empty function restores playing.
using PlayHook = std::function<void(const QString&, const QString&, QWidget*, bool)>;
void set_play_hook(PlayHook hook);

}  // namespace vantoro::video_player
