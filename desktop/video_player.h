// The one place where the client plays media: a modal dialog with Qt Multimedia that plays
// episodes, clips and voice samples inside the process. It never hands a file to another
// program; every failure is shown on the dialog's error line.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QVideoFrame>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QThread;
class QTimer;
class QUrl;
class QVideoSink;

namespace vantoro::video_player {

// Picks the media back end that decodes H.264 and AAC here (GStreamer) unless
// QT_MEDIA_BACKEND is already set. Must run before the first media object exists; later
// calls change nothing.
void select_media_backend();

// Loads the media back end (plugin, GStreamer and its plugin registry: up to seconds on a
// cold start) on a worker thread, once per process; later calls change nothing. Then a tiny
// film is played on a thread of its own to ready the decoders, unless a film is being opened
// (it gives way the moment one is). The window calls it at start-up so that the first player
// opens at once.
void preload_media_backend();
// True once the back end is loaded (the warm-up film may still play); false while the back
// end loads or before the preload started.
bool media_backend_ready();

// The thread on which the media back end is loaded and video frames are converted. Every
// player lives on a thread of its own: playing, stopping and releasing it (GStreamer state
// changes of up to a second) happen there, never on the GUI thread. Started on first use;
// all of them end with end_media_threads.
QThread* media_thread();

// Stops and releases every player still alive, lets those being released finish, and ends
// their threads and the media thread, waiting for each (at most 5 s apiece). Afterwards no
// frame is converted and no player is made. Called by the program's start when its event loop
// has ended, and when the application object goes; later calls do nothing.
void end_media_threads();

// The picture of the player: an ordinary widget that paints the frames of its video sink,
// black with a loading line until the first frame (no line once the film has failed, a
// line of its own for a file with sound only). It owns no native window, so the
// window it lives in stays as it was. Frames are turned into pictures of the widget's size
// on the media thread (the newest frame only; converting a 1080 x 1920 frame, and setting up
// the converter on a first frame, would hold up the GUI thread); this widget only draws them.
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurface(QWidget* parent = nullptr);
    ~VideoSurface() override;
    // The sink, made on first use (by the player once the back end is loaded: made earlier, it
    // would hold up the GUI thread until the back end has loaded on its thread).
    QVideoSink* sink();
    // Hands the sink over (no parent, no longer painted here; none afterwards), so that it can
    // outlive the surface until the player that feeds it is gone.
    QVideoSink* release_sink();
    bool has_frame() const { return !_picture.isNull(); }
    // A converted frame arrives (GUI thread).
    void show_picture(const QImage& picture);
    // What the area says while it has no picture: the film is still loading; it could not be
    // played (nothing: the dialog's error line says why); it has no picture to show.
    enum class Waiting { Loading, Failed, SoundOnly };
    void set_waiting(Waiting waiting);
    Waiting waiting() const { return _waiting; }
    // The line drawn while there is no picture; empty when none is drawn.
    QString placeholder_text() const;

    struct Relay;

signals:
    // The first picture is shown (the placeholder is gone).
    void first_picture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVideoSink* _sink = nullptr;
    bool _sink_given = false;  // release_sink was called: no sink is made any more
    QImage _picture;
    Waiting _waiting = Waiting::Loading;
    std::shared_ptr<Relay> _relay;
};

// "mm:ss" of a millisecond count (minutes unbounded); "--:--" for none or a negative value.
QString _fmt_time(std::optional<std::int64_t> ms);

class VideoPlayerDialog : public QDialog {
    Q_OBJECT
public:
    VideoPlayerDialog(const QString& path, const QString& title = {}, QWidget* parent = nullptr,
                      bool audio_only = false);
    ~VideoPlayerDialog() override;

    QString path;
    bool audio_only = false;
    // The player lives on a thread of its own: the dialog reaches it only through queued calls
    // (on_player) and learns its state from its signals. The audio output is the player's
    // child there; its volume and mute are set from here.
    // Both are null until the player's thread has made them and the dialog has taken them
    // (_adopt_player, on a later turn of the event loop): nothing reads them before.
    QMediaPlayer* player = nullptr;
    QAudioOutput* audio = nullptr;
    bool _seeking = false;
    QPushButton* full_btn = nullptr;
    VideoSurface* video_widget = nullptr;  // absent in audio-only mode
    QLabel* audio_placeholder = nullptr;  // audio-only mode: playing, paused or finished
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

    // Creates the player when the back end is loaded (at once when it already is, or when it
    // was never preloaded; otherwise as soon as the preload ends) and starts playback.
    void _attach_player();
    // Takes the player made on its thread: reports connected, the picture and the file given.
    void _adopt_player(QMediaPlayer* made, QAudioOutput* output);
    // Gives the player `source` (again when it stalled) and watches that it opens: a film
    // still opening after LOAD_PATIENCE_MS is loaded once more, then given up with an error.
    void _load(const QUrl& source);
    static constexpr int LOAD_PATIENCE_MS = 10000;
    // Runs `action` on the player's thread (nothing when there is no player).
    void on_player(std::function<void(QMediaPlayer&)> action);
    // A film is opened paused: its sound and position start from the beginning together with
    // its first picture (or at once when it has no picture to wait for).
    void _start_held_playback();

    // The player's last reported position and playback state (QMediaPlayer::PlaybackState),
    // as the dialog has received them.
    qint64 reported_position() const { return _position; }
    int reported_state() const { return _state; }

    // Space, Left and Right act on the player (true when `key` is one of them), whichever of
    // the dialog's controls has the focus.
    bool _player_key(int key);

    bool eventFilter(QObject* obj, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The player's last reports, kept on the GUI thread.
    qint64 _position = 0;
    qint64 _duration = 0;
    int _status = 0;  // QMediaPlayer::MediaStatus
    int _state = 0;   // QMediaPlayer::PlaybackState
    bool _creating = false;  // the player is being made on its thread
    // The film waits paused for its first picture; `_rewind`: it then starts from 0 (no seek
    // of the user came in between).
    bool _holding = false;
    bool _rewind = false;
    // The film is being opened (counted for the start-up warm-up, which gives way to it) until
    // its first picture, its failure, its sound alone loaded or the dialog's end.
    bool _opening = false;
    // Muted by the user; kept for a player that has not arrived yet.
    bool _muted = false;
    // How often the film was given to the player, and the watch on its opening.
    int _loads = 0;
    QTimer* _load_watch = nullptr;
    void _opened();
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
