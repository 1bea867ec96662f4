#include "desktop/video_player.h"

#include "desktop/icons.h"
#include "desktop/warm_up_film.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <malloc.h>

#include <algorithm>
#include <vector>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

namespace vantoro::video_player {

namespace {

const char* const PLAYER_STYLE =
    "QDialog#embeddedVideoPlayer { background:#0e130f; }\n"
    "QFrame#videoHeader, QFrame#videoControls { background:#141b16; }\n"
    "QFrame#videoHeader { border-bottom:1px solid #2a332c; }\n"
    "QFrame#videoControls { border-top:1px solid #2a332c; }\n"
    "QLabel#videoTitle { color:#eef2ef; font-size:14px; font-weight:700; }\n"
    "QLabel#videoTime { color:#8f9993; font-size:11px; min-width:40px; }\n"
    "QLabel#videoError { color:#ff9c8f; font-size:12px; }\n"
    "QLabel#audioPlaceholder { color:#c8ff24; font-size:15px; font-weight:700; }\n"
    "QPushButton#videoCtrl { background:transparent; border:none; border-radius:6px; padding:5px; }\n"
    "QPushButton#videoCtrl:hover { background:#263127; }\n"
    "QPushButton#videoTextCtrl { background:#1b221d; color:#eef2ef; border:1px solid #33402f;\n"
    "    border-radius:6px; padding:4px 10px; font-size:11px; }\n"
    "QPushButton#videoTextCtrl:hover { background:#283522; border-color:#c8ff24; }\n"
    "QSlider#videoSeek::groove:horizontal { background:#2b342d; height:4px; border-radius:2px; }\n"
    "QSlider#videoSeek::sub-page:horizontal { background:#c8ff24; border-radius:2px; }\n"
    "QSlider#videoSeek::handle:horizontal { background:#c8ff24; width:12px; height:12px;\n"
    "    margin:-4px 0; border-radius:6px; }\n"
    "QSlider#videoVolume::groove:horizontal { background:#2b342d; height:3px; border-radius:2px; }\n"
    "QSlider#videoVolume::handle:horizontal { background:#8f9993; width:10px; height:10px;\n"
    "    margin:-4px 0; border-radius:5px; }\n";

// The glyph colour of the play, pause and loudspeaker buttons: the header's text colour,
// 15:1 against the control bar (the style's own glyphs are near-black there).
const QColor GLYPH_COLOUR("#eef2ef");
const QColor GLYPH_DISABLED("#5d6860");

QIcon tinted(const QIcon& source, int size) {
    QIcon out;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap base = source.pixmap(QSize(size, size), ratio);
        if (base.isNull()) continue;
        for (const auto& [mode, colour] : {std::pair{QIcon::Normal, GLYPH_COLOUR}, std::pair{QIcon::Disabled, GLYPH_DISABLED}}) {
            QPixmap pix = base;
            QPainter painter(&pix);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRect(QPoint(0, 0), pix.size()), colour);
            painter.end();
            out.addPixmap(pix, mode);
        }
    }
    return out.isNull() ? source : out;
}

QIcon control_icon(const QWidget* widget, QStyle::StandardPixmap which, int size) {
    return tinted(widget->style()->standardIcon(which, nullptr, widget), size);
}

// 0 not started, 1 loading on its thread, 2 loaded.
std::atomic<int>& backend_state() {
    static std::atomic<int> state{0};
    return state;
}

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

PlayHook& hook() {
    static PlayHook h;
    return h;
}

std::unique_ptr<VideoPlayerDialog> run_player(const QString& path, const QString& title, QWidget* parent,
                                              bool audio_only) {
    PlayHook current;
    {
        std::lock_guard lock(hook_mutex());
        current = hook();
    }
    if (current) {
        current(path, title, parent, audio_only);
        return nullptr;
    }
    auto dialog = std::make_unique<VideoPlayerDialog>(path, title, parent, audio_only);
    dialog->exec();
    return dialog;
}

}  // namespace

namespace {

// The players of the process, one thread each: a thread is registered when it starts and
// leaves the list when its player has been released and the thread ends. `player` is set on
// the thread once the player is made; `released` once its release has been queued there.
struct PlayerSlot {
    QThread* thread = nullptr;
    QMediaPlayer* player = nullptr;
    bool released = false;
};

std::mutex& player_threads_lock() {
    static std::mutex m;
    return m;
}
std::vector<PlayerSlot>& player_slots() {
    static std::vector<PlayerSlot> all;
    return all;
}

// Set (under the lock above) when the media threads are being ended: no frame is converted
// any more and a player made from now on is released where it was made.
std::atomic<bool>& ending() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Ends `thread` after what is queued on it has run, and waits for it (at most 5 s).
void end_thread(QThread* thread) {
    if (thread->isFinished() || !thread->isRunning()) return;
    auto* last = new QObject();
    last->moveToThread(thread);
    QMetaObject::invokeMethod(
        last,
        [last] {
            delete last;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    thread->wait(5000);
}

// A thread of its own for one player: a pipeline released on it (up to a second) never
// delays the next player, nor the frames of another.
QThread* new_player_thread() {
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("player"));
    thread->start();
    std::lock_guard guard(player_threads_lock());
    player_slots().push_back(PlayerSlot{thread});
    return thread;
}

// Called on `thread` as its last work: the thread ends and is deleted once it has (while the
// event loop of the GUI thread runs; at the end of the program it is only waited for).
void retire_player_thread(QThread* thread) {
    {
        std::lock_guard guard(player_threads_lock());
        auto& all = player_slots();
        all.erase(std::remove_if(all.begin(), all.end(), [thread](const PlayerSlot& s) { return s.thread == thread; }),
                  all.end());
    }
    QObject::connect(
        thread, &QThread::finished, qApp,
        [thread] {
            thread->wait();  // finished is sent just before the thread's last moment
            delete thread;
        },
        Qt::QueuedConnection);
    thread->quit();
}

}  // namespace

namespace {

std::atomic<QThread*>& started_media_thread() {
    static std::atomic<QThread*> thread{nullptr};
    return thread;
}

QThread* media_thread_if_started() { return started_media_thread().load(); }

}  // namespace

QThread* media_thread() {
    static QThread* thread = [] {
        auto* t = new QThread();
        started_media_thread().store(t);
        t->setObjectName(QStringLiteral("media"));
        t->start();
        // When the application object goes, the threads end with it (none outlives the back
        // end it uses). The program's own start ends them itself before it returns.
        qAddPostRoutine([] { end_media_threads(); });
        return t;
    }();
    return thread;
}

void select_media_backend() {
    if (std::getenv("QT_MEDIA_BACKEND") == nullptr) qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

namespace {

// Prepares the conversion of frames to pictures on the calling thread (the media thread, where
// the films' frames are converted): the first conversion on a thread sets up its converter,
// which would otherwise hold up the first picture of the first film.
void warm_converter() {
    QVideoFrame frame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_YUV420P));
    if (!frame.map(QVideoFrame::WriteOnly)) return;
    for (int plane = 0; plane < frame.planeCount(); ++plane)
        std::memset(frame.bits(plane), plane == 0 ? 16 : 128, static_cast<std::size_t>(frame.mappedBytes(plane)));
    frame.unmap();
    (void)frame.toImage();
}

// Films the user is opening: from their dialog's construction until their first picture, their
// failure, their loaded sound or the dialog's end. The start-up warm-up gives way to them.
std::atomic<int>& films_opening() {
    static std::atomic<int> count{0};
    return count;
}

// Stops a player and takes its pipeline down while the player is still whole; called on the
// player's thread just before it is deleted. The back end's player leaves its handler on the
// decoder's "pad-removed" signal connected to the end: when the decoder is still in the
// pipeline as the player is deleted, the pipeline goes last with one of the player's parts,
// the decoder's pads are removed only then and the handler runs on the deleted player (a
// crash in the back end on the player's thread, seen for a film closed while it loaded and
// for the start-up warm-up). Without a source the decoder leaves the pipeline and goes here.
void take_down(QMediaPlayer& player) {
    player.stop();
    player.setVideoOutput(nullptr);
    player.setSource(QUrl());
}

// Runs the calling thread's events until `done` holds (looked at every 10 ms) or `ms` passed.
void wait_here(const std::function<bool()>& done, int ms) {
    if (done()) return;
    QEventLoop loop;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, &loop, [&loop, &done] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, [&loop] { loop.quit(); });
    look.start();
    loop.exec();
}

// On a thread of its own, once the back end is loaded: a small film taken paused to its first
// frame, as a player does, then dropped. The first film of a window otherwise pays for loading
// the decoders before its picture. It never stands in a real film's way: it is not started
// while one is opening, stops waiting the moment one is opened, and a pipeline it still holds
// then is taken down only once no film is opening. The media thread, which converts the real
// films' frames, is never held up by it.
void warm_up_playback() {
    const auto give_way = [] { return films_opening().load() > 0 || ending().load(); };
    if (give_way()) return;
    QBuffer film;
    film.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(WARM_UP_FILM), sizeof(WARM_UP_FILM)));
    if (!film.open(QIODevice::ReadOnly)) return;
    bool over = false;
    QMediaPlayer player;
    QAudioOutput output;
    output.setMuted(true);
    player.setAudioOutput(&output);
    QVideoSink sink;
    player.setVideoOutput(&sink);
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&over](const QVideoFrame& frame) {
        if (frame.isValid()) over = true;
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &player, [&over](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) over = true;
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &player, [&over] { over = true; });
    player.setSourceDevice(&film, QUrl(QStringLiteral("warm_up.mp4")));
    player.pause();
    wait_here([&] { return over || give_way(); }, 5000);
    over = true;
    // A paused pipeline costs nothing while a film opens; it goes once the film shows.
    wait_here([] { return films_opening().load() == 0 || ending().load(); }, 10000);
    take_down(player);
}

}  // namespace

void preload_media_backend() {
    select_media_backend();
    int expected = 0;
    if (!backend_state().compare_exchange_strong(expected, 1)) return;
    // Decoded frames and converted pictures (1 to 8 MB each, a few dozen a second) are taken
    // from the system and given back when freed. The allocator would otherwise raise its
    // threshold to their size after the first one freed and keep them in its arenas, where the
    // freed memory of every film opened stays with the process.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // On the media thread, where the players will live: what the back end makes here (its
    // device list, its objects) stays on a thread that runs as long as the program.
    auto* anchor = new QObject();
    anchor->moveToThread(media_thread());
    QMetaObject::invokeMethod(
        anchor,
        [anchor] {
            try {
                // Asking for the decodable formats loads the back end's plugin, starts GStreamer
                // and reads (or on a first start builds) its plugin registry; asking for the
                // default output opens the audio system.
                QMediaFormat format;
                (void)format.supportedFileFormats(QMediaFormat::Decode);
                (void)QMediaDevices::defaultAudioOutput();
                warm_converter();
            } catch (...) {
            }
            backend_state().store(2);
            delete anchor;
            // The warm-up film plays on a thread of its own, registered with the players' so
            // that the program's end waits for it.
            if (films_opening().load() > 0 || ending().load()) return;
            auto* warm = new QObject();
            QThread* thread = new_player_thread();
            warm->moveToThread(thread);
            QMetaObject::invokeMethod(
                warm,
                [warm] {
                    delete warm;
                    try {
                        warm_up_playback();
                    } catch (...) {
                    }
                    retire_player_thread(QThread::currentThread());
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

bool media_backend_ready() { return backend_state().load() == 2; }

// What the decoder's thread, the media thread and the surface share: the newest frame not yet
// converted and the size to convert to. The surface is reached only through a guarded pointer.
struct VideoSurface::Relay {
    std::mutex lock;
    QVideoFrame newest;
    bool queued = false;
    QSize target;
    QPointer<VideoSurface> surface;
};

namespace {

// The object on the media thread that frame conversions run on.
QObject* converter() {
    static QObject* object = [] {
        auto* o = new QObject();
        o->moveToThread(media_thread());
        return o;
    }();
    return object;
}

// On the media thread: converts the newest frame to a picture of the surface's size and hands
// it to the surface.
void convert_newest(const std::shared_ptr<VideoSurface::Relay>& relay) {
    QVideoFrame frame;
    QSize target;
    {
        std::lock_guard guard(relay->lock);
        frame = relay->newest;
        relay->newest = QVideoFrame();
        relay->queued = false;
        target = relay->target;
    }
    if (!frame.isValid() || ending().load()) return;
    QImage picture;
    try {
        picture = frame.toImage();
        if (!picture.isNull() && target.isValid() && !target.isEmpty())
            picture = picture.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } catch (...) {
        return;
    }
    if (picture.isNull()) return;
    QMetaObject::invokeMethod(
        qApp,
        [relay, picture] {
            if (VideoSurface* surface = relay->surface.data()) surface->show_picture(picture);
        },
        Qt::QueuedConnection);
}

}  // namespace

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent), _relay(std::make_shared<Relay>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 90);
    _relay->surface = this;
}

QVideoSink* VideoSurface::sink() {
    if (_sink != nullptr || _sink_given) return _sink;
    _sink = new QVideoSink(this);
    // Frames come from the decoder's thread: the newest is kept and converted on the media
    // thread, one conversion at a time.
    connect(
        _sink, &QVideoSink::videoFrameChanged, _sink,
        [relay = _relay](const QVideoFrame& frame) {
            if (ending().load()) return;
            std::lock_guard guard(relay->lock);
            relay->newest = frame;
            if (relay->queued) return;
            relay->queued = true;
            QMetaObject::invokeMethod(converter(), [relay] { convert_newest(relay); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    return _sink;
}

VideoSurface::~VideoSurface() = default;

void VideoSurface::show_picture(const QImage& picture) {
    const bool first = _picture.isNull();
    _picture = picture;
    update();
    if (first && !_picture.isNull()) emit first_picture();
}

void VideoSurface::resizeEvent(QResizeEvent* event) {
    {
        std::lock_guard guard(_relay->lock);
        _relay->target = size() * devicePixelRatioF();
    }
    QWidget::resizeEvent(event);
}

QVideoSink* VideoSurface::release_sink() {
    QVideoSink* sink = _sink;
    _sink_given = true;
    if (sink == nullptr) return nullptr;
    QObject::disconnect(sink, &QVideoSink::videoFrameChanged, sink, nullptr);
    sink->setParent(nullptr);
    _sink = nullptr;
    return sink;
}

void VideoSurface::set_waiting(Waiting waiting) {
    if (_waiting == waiting) return;
    _waiting = waiting;
    update();
}

QString VideoSurface::placeholder_text() const {
    switch (_waiting) {
        case Waiting::Loading:
            return QStringLiteral("正在载入视频…");
        case Waiting::SoundOnly:
            return QStringLiteral("此文件没有画面");
        case Waiting::Failed:
            break;
    }
    return {};
}

void VideoSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_picture.isNull()) {
        // The picture was made at this size; a resize since then scales it here until the
        // next frame.
        QSizeF shown = QSizeF(_picture.size()) / _picture.devicePixelRatio() / devicePixelRatioF();
        shown.scale(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, _picture);
        return;
    }
    const QString line = placeholder_text();
    if (line.isEmpty()) return;
    painter.setPen(QColor("#8f9993"));
    painter.drawText(rect(), Qt::AlignCenter, line);
}

QString _fmt_time(std::optional<std::int64_t> ms) {
    if (!ms || *ms < 0) return QStringLiteral("--:--");
    const std::int64_t seconds = *ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

VideoPlayerDialog::VideoPlayerDialog(const QString& path_, const QString& title, QWidget* parent, bool audio_only_)
    : QDialog(parent), path(path_), audio_only(audio_only_) {
    select_media_backend();
    films_opening().fetch_add(1);
    _opening = true;
    setObjectName(QStringLiteral("embeddedVideoPlayer"));
    const QString shown = title.isEmpty() ? QFileInfo(path).fileName() : title;
    setWindowTitle(shown);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setStyleSheet(QString::fromUtf8(PLAYER_STYLE));
    resize(900, 600);
    if (parent != nullptr) setWindowModality(Qt::WindowModal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("videoHeader"));
    header->setFixedHeight(46);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 0, 10, 0);
    header_row->setSpacing(9);
    auto* brand = new QLabel(header);
    brand->setPixmap(icons::app_icon(22, true).pixmap(22, 22));
    header_row->addWidget(brand);
    auto* title_label = new QLabel(shown, header);
    title_label->setObjectName(QStringLiteral("videoTitle"));
    title_label->setMinimumWidth(1);
    header_row->addWidget(title_label, 1);
    full_btn = new QPushButton(QStringLiteral("全屏"), header);
    full_btn->setObjectName(QStringLiteral("videoTextCtrl"));
    full_btn->setToolTip(QStringLiteral("全屏 / 退出全屏（双击画面或按 Esc）"));
    connect(full_btn, &QPushButton::clicked, this, [this] { _toggle_fullscreen(); });
    header_row->addWidget(full_btn);
    auto* close_btn = new QPushButton(QStringLiteral("关闭"), header);
    close_btn->setObjectName(QStringLiteral("videoTextCtrl"));
    close_btn->setToolTip(QStringLiteral("关闭播放器（Esc）"));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    header_row->addWidget(close_btn);
    root->addWidget(header, 0);

    if (audio_only) {
        audio_placeholder = new QLabel(QStringLiteral("♪  正在播放角色语音"), this);
        audio_placeholder->setObjectName(QStringLiteral("audioPlaceholder"));
        audio_placeholder->setAlignment(Qt::AlignCenter);
        audio_placeholder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        root->addWidget(audio_placeholder, 1);
    } else {
        video_widget = new VideoSurface(this);
        video_widget->setStyleSheet(QStringLiteral("background:#000;"));
        video_widget->installEventFilter(this);
        connect(video_widget, &VideoSurface::first_picture, this, [this] {
            _opened();
            _start_held_playback();
        });
        root->addWidget(video_widget, 1);
    }

    error_label = new QLabel(this);
    error_label->setObjectName(QStringLiteral("videoError"));
    error_label->setWordWrap(true);
    error_label->hide();
    root->addWidget(error_label, 0);

    auto* controls = new QFrame(this);
    controls->setObjectName(QStringLiteral("videoControls"));
    controls->setFixedHeight(52);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(9);
    play_btn = new QPushButton(controls);
    play_btn->setObjectName(QStringLiteral("videoCtrl"));
    play_btn->setIcon(control_icon(this, QStyle::SP_MediaPlay, 20));
    play_btn->setIconSize(QSize(20, 20));
    play_btn->setToolTip(QStringLiteral("播放 / 暂停（空格）"));
    connect(play_btn, &QPushButton::clicked, this, [this] { _toggle_play(); });
    row->addWidget(play_btn);
    time_label = new QLabel(QStringLiteral("--:-- / --:--"), controls);
    time_label->setObjectName(QStringLiteral("videoTime"));
    row->addWidget(time_label);
    seek = new QSlider(Qt::Horizontal, controls);
    seek->setObjectName(QStringLiteral("videoSeek"));
    seek->setRange(0, 0);
    seek->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(seek, &QSlider::sliderPressed, this, [this] { _on_seek_pressed(); });
    connect(seek, &QSlider::sliderReleased, this, [this] { _on_seek_released(); });
    connect(seek, &QSlider::sliderMoved, this, [this](int value) { _on_seek_moved(value); });
    row->addWidget(seek, 1);
    mute_btn = new QPushButton(controls);
    mute_btn->setObjectName(QStringLiteral("videoCtrl"));
    mute_btn->setIcon(control_icon(this, QStyle::SP_MediaVolume, 18));
    mute_btn->setIconSize(QSize(18, 18));
    mute_btn->setToolTip(QStringLiteral("静音 / 取消静音"));
    connect(mute_btn, &QPushButton::clicked, this, [this] { _toggle_mute(); });
    row->addWidget(mute_btn);
    volume = new QSlider(Qt::Horizontal, controls);
    volume->setObjectName(QStringLiteral("videoVolume"));
    volume->setRange(0, 100);
    volume->setValue(80);
    volume->setFixedWidth(80);
    connect(volume, &QSlider::valueChanged, this, [this](int value) { _on_volume(value); });
    row->addWidget(volume);
    root->addWidget(controls, 0);
    // The player's keys reach it from every control: a focused slider would otherwise take the
    // arrows and a focused button Space.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // While the back end still loads on its thread the dialog is shown with its placeholder
    // and the player follows as soon as the load has ended.
    if (backend_state().load() == 1) {
        auto* wait = new QTimer(this);
        wait->setInterval(25);
        connect(wait, &QTimer::timeout, this, [this, wait] {
            if (!media_backend_ready()) return;
            wait->stop();
            wait->deleteLater();
            _attach_player();
        });
        wait->start();
        return;
    }
    _attach_player();
}

namespace {

struct PlayerObjects {
    QMediaPlayer* player = nullptr;
    QAudioOutput* audio = nullptr;
};

// On a player's own thread: stops and deletes the player (its audio output with it) and
// `also`, then lets the thread end.
void dispose_here(QMediaPlayer* going, QObject* also) {
    try {
        take_down(*going);
    } catch (...) {
    }
    delete going;
    delete also;
    // A pipeline leaves most of what it used (decoded frames of several MB, its threads'
    // buffers) as free memory in the allocator's arenas, which keep it: without this the
    // resident size grows with every film opened. Returned here, off the GUI thread.
    ::malloc_trim(0);
    retire_player_thread(QThread::currentThread());
}

// On the player's thread: the player and its audio output (its child), noted in the player's
// slot. True when they are to be handed to the dialog; false when the media threads are
// ending: they are released here at once.
bool make_player_objects(float level, PlayerObjects& made) {
    made.player = new QMediaPlayer();
    made.audio = new QAudioOutput(made.player);
    made.audio->setVolume(level);
    made.player->setAudioOutput(made.audio);
    {
        std::lock_guard guard(player_threads_lock());
        if (!ending().load()) {
            for (PlayerSlot& slot : player_slots())
                if (slot.thread == QThread::currentThread()) slot.player = made.player;
            return true;
        }
    }
    dispose_here(made.player, nullptr);
    made = {};
    return false;
}

// A player whose dialog is gone: released on its own thread, which then ends. `also` (the
// picture's sink it fed) goes after it. A player released before (the media threads ended
// first) is not touched again.
void release_player(QMediaPlayer* going, QObject* also = nullptr) {
    QThread* home = nullptr;
    {
        std::lock_guard guard(player_threads_lock());
        for (PlayerSlot& slot : player_slots())
            if (slot.player == going && !slot.released) {
                slot.released = true;
                home = slot.thread;
            }
    }
    if (home == nullptr) {
        delete also;  // nothing feeds it any more
        return;
    }
    if (also != nullptr) also->moveToThread(home);
    QMetaObject::invokeMethod(
        going, [going, also] { dispose_here(going, also); }, Qt::QueuedConnection);
}

}  // namespace

void end_media_threads() {
    std::vector<QThread*> threads;
    std::vector<QMediaPlayer*> left;
    {
        std::lock_guard guard(player_threads_lock());
        if (ending().exchange(true)) return;
        for (const PlayerSlot& slot : player_slots()) {
            threads.push_back(slot.thread);
            if (slot.player != nullptr && !slot.released) left.push_back(slot.player);
        }
    }
    // Players whose dialog still exists (or whose dialog never took them) are stopped and
    // released on their threads like the others; players being released finish first.
    for (QMediaPlayer* player : left) release_player(player);
    for (QThread* thread : threads) thread->wait(5000);
    if (QThread* media = media_thread_if_started()) end_thread(media);
}

void VideoPlayerDialog::_opened() {
    if (_load_watch != nullptr) _load_watch->stop();
    if (!_opening) return;
    _opening = false;
    films_opening().fetch_sub(1);
}

VideoPlayerDialog::~VideoPlayerDialog() {
    _opened();
    if (player == nullptr) return;  // a player still being made is released when it arrives
    // The player is stopped and released on its own thread: a GStreamer pipeline going down
    // can take most of a second. Its audio output is its child; the picture's sink that it
    // feeds goes with it and is deleted after it.
    player->disconnect(this);
    if (audio != nullptr) audio->disconnect(this);
    QObject* keep_sink = video_widget != nullptr ? video_widget->release_sink() : nullptr;
    QMediaPlayer* going = player;
    player = nullptr;
    audio = nullptr;
    release_player(going, keep_sink);
}

void VideoPlayerDialog::on_player(std::function<void(QMediaPlayer&)> action) {
    if (player == nullptr) return;
    QMediaPlayer* target = player;
    QMetaObject::invokeMethod(
        target,
        [target, action = std::move(action)] {
            try {
                action(*target);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

void VideoPlayerDialog::_attach_player() {
    if (player != nullptr || _creating) return;
    const float level = static_cast<float>(std::clamp(volume->value() / 100.0, 0.0, 1.0));
    // The player and its audio output are made on a thread of their own, so that the back
    // end's bus and timers live there.
    (void)media_thread();  // the threads are ended in order before the program ends
    QObject* anchor = new QObject();
    anchor->moveToThread(new_player_thread());
    if (!media_backend_ready()) {
        // Never preloaded: the back end loads with this first player; the dialog waits for it.
        PlayerObjects made;
        bool handed = false;
        QMetaObject::invokeMethod(
            anchor,
            [&made, &handed, level, anchor] {
                delete anchor;
                handed = make_player_objects(level, made);
            },
            Qt::BlockingQueuedConnection);
        if (handed) _adopt_player(made.player, made.audio);
        return;
    }
    // The usual way: the dialog is shown at once with its placeholder and takes the player
    // when it has been made.
    _creating = true;
    QPointer<VideoPlayerDialog> self(this);
    QMetaObject::invokeMethod(
        anchor,
        [self, level, anchor] {
            delete anchor;
            PlayerObjects made;
            if (!make_player_objects(level, made)) return;
            QMetaObject::invokeMethod(
                qApp,
                [self, made] {
                    if (self.isNull()) {
                        release_player(made.player);
                        return;
                    }
                    self->_creating = false;
                    self->_adopt_player(made.player, made.audio);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void VideoPlayerDialog::_adopt_player(QMediaPlayer* made, QAudioOutput* output) {
    player = made;
    audio = output;
    audio->setVolume(static_cast<float>(std::clamp(volume->value() / 100.0, 0.0, 1.0)));
    if (_muted) audio->setMuted(true);  // the mute button was pressed before the player came

    // Reports arrive queued on the GUI thread, with what they carry.
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) { _on_duration(ms); });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) { _on_position(ms); });
    connect(player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState s) { _on_state(static_cast<int>(s)); });
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus s) { _on_media_status(static_cast<int>(s)); });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        _show_error(text.isEmpty() ? QStringLiteral("当前视频无法用内置播放器解码") : text);
    });

    const QFileInfo info(path);
    if (!info.isFile()) {
        _show_error(QStringLiteral("文件不存在：") + path);
        return;
    }
    _load(QUrl::fromLocalFile(info.canonicalFilePath()));
}

void VideoPlayerDialog::_load(const QUrl& source) {
    QVideoSink* sink = video_widget != nullptr ? video_widget->sink() : nullptr;
    // A film opens paused: the pipeline makes its first frame without running the clock, so
    // neither its sound nor its position move before the first picture is on the screen.
    _holding = sink != nullptr && !video_widget->has_frame();
    _rewind = _holding;
    const bool again = _loads > 0;
    on_player([source, sink, hold = _holding, again](QMediaPlayer& p) {
        if (again) {
            // The same source set again would be ignored: the stalled one is dropped first.
            p.stop();
            p.setSource(QUrl());
        }
        if (sink != nullptr) p.setVideoOutput(sink);
        p.setSource(source);
        if (hold) {
            p.pause();
        } else {
            p.play();
        }
    });
    ++_loads;
    // The back end now and then reports nothing more about a film it has begun to load (seen
    // with damaged films on a busy machine): neither a picture nor an error comes. A film still
    // opening after a while is loaded once more; if that stalls too, the error line says so
    // and the picture area stops saying that it is loading.
    if (_load_watch == nullptr) {
        _load_watch = new QTimer(this);
        _load_watch->setSingleShot(true);
        _load_watch->setInterval(LOAD_PATIENCE_MS);
        connect(_load_watch, &QTimer::timeout, this, [this, source] {
            if (!_opening || player == nullptr) return;
            if (_loads < 2) {
                _load(source);
            } else {
                _show_error(QStringLiteral("载入超时，文件可能已损坏"));
            }
        });
    }
    _load_watch->start();
}

void VideoPlayerDialog::_start_held_playback() {
    if (!_holding) return;
    _holding = false;
    on_player([rewind = _rewind](QMediaPlayer& p) {
        if (rewind && p.position() != 0) p.setPosition(0);
        p.play();
    });
}

void VideoPlayerDialog::_toggle_play() {
    _holding = false;  // the user decides from now on
    on_player([](QMediaPlayer& p) {
        if (p.playbackState() == QMediaPlayer::PlayingState) {
            p.pause();
            return;
        }
        if (p.mediaStatus() == QMediaPlayer::EndOfMedia) p.setPosition(0);
        p.play();
    });
}

void VideoPlayerDialog::_on_duration(qint64 ms) {
    _duration = ms;
    seek->setRange(0, static_cast<int>(std::max<qint64>(0, ms)));
    _render_time();
}

void VideoPlayerDialog::_on_position(qint64 ms) {
    _position = ms;
    if (!_seeking) seek->setValue(static_cast<int>(std::max<qint64>(0, ms)));
    _render_time();
}

void VideoPlayerDialog::_render_time() {
    if (player == nullptr) return;
    time_label->setText(_fmt_time(_position) + QStringLiteral(" / ") + _fmt_time(_duration));
}

void VideoPlayerDialog::_on_state(int state) {
    _state = state;
    play_btn->setIcon(
        control_icon(this, state == QMediaPlayer::PlayingState ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay, 20));
    if (audio_placeholder != nullptr) {
        if (state == QMediaPlayer::PlayingState) {
            audio_placeholder->setText(QStringLiteral("♪  正在播放角色语音"));
        } else if (_status == QMediaPlayer::EndOfMedia) {
            audio_placeholder->setText(QStringLiteral("♪  角色语音播放完毕（按空格重播）"));
        } else if (state == QMediaPlayer::PausedState) {
            audio_placeholder->setText(QStringLiteral("♪  已暂停"));
        }
    }
}

void VideoPlayerDialog::_on_seek_pressed() { _seeking = true; }

void VideoPlayerDialog::_on_seek_released() {
    _seeking = false;
    _rewind = false;
    const int value = seek->value();
    on_player([value](QMediaPlayer& p) {
        if (p.mediaStatus() != QMediaPlayer::NoMedia) p.setPosition(value);
    });
}

void VideoPlayerDialog::_on_seek_moved(int value) {
    _rewind = false;
    on_player([value](QMediaPlayer& p) {
        if (p.mediaStatus() != QMediaPlayer::NoMedia) p.setPosition(value);
    });
}

void VideoPlayerDialog::_on_volume(int value) {
    if (audio == nullptr) return;
    audio->setVolume(static_cast<float>(std::clamp(value / 100.0, 0.0, 1.0)));
}

void VideoPlayerDialog::_toggle_mute() {
    _muted = !_muted;
    if (audio != nullptr) audio->setMuted(_muted);
    mute_btn->setIcon(control_icon(this, _muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume, 18));
}

void VideoPlayerDialog::_toggle_fullscreen() {
    if (isFullScreen()) {
        showNormal();
        full_btn->setText(QStringLiteral("全屏"));
    } else {
        showFullScreen();
        full_btn->setText(QStringLiteral("退出全屏"));
    }
}

void VideoPlayerDialog::_show_error(const QString& message) {
    error_label->setText(QStringLiteral("播放失败：") + message + QStringLiteral("　（未启动外部播放器）"));
    error_label->show();
    play_btn->setEnabled(false);
    _opened();
    // Nothing is loading any more: the error line says what happened.
    if (video_widget != nullptr) video_widget->set_waiting(VideoSurface::Waiting::Failed);
}

void VideoPlayerDialog::_on_error() {
    // The error text is read on the player's thread when the error is reported (see
    // _attach_player); this is the same report without a text.
    _show_error(QStringLiteral("当前视频无法用内置播放器解码"));
}

void VideoPlayerDialog::_on_media_status(int status) {
    _status = status;
    // A file without a picture (sound only) has nothing to wait for once it is loaded: it plays
    // at once and its picture area says that there is no picture. A file loaded with neither
    // picture nor sound (the back end may load a damaged film so, without an error) cannot be
    // played: the error line says so.
    if (video_widget != nullptr && !video_widget->has_frame() &&
        (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) {
        QPointer<VideoPlayerDialog> self(this);
        on_player([self](QMediaPlayer& p) {
            if (p.hasVideo()) return;
            const bool sound = p.hasAudio();
            QMetaObject::invokeMethod(qApp, [self, sound] {
                if (self.isNull()) return;
                if (!sound) {
                    if (self->error_label->isHidden()) self->_show_error(QStringLiteral("文件损坏或格式不支持"));
                    return;
                }
                if (self->video_widget != nullptr && self->video_widget->waiting() == VideoSurface::Waiting::Loading)
                    self->video_widget->set_waiting(VideoSurface::Waiting::SoundOnly);
                self->_opened();
                self->_start_held_playback();
            }, Qt::QueuedConnection);
        });
    }
    if (audio_only && (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) _opened();
    // A damaged film the back end plays to its end without a single picture (a cut file may end
    // so, with no error): nothing is loading any more and nothing is held for a picture.
    if (status == QMediaPlayer::EndOfMedia && video_widget != nullptr && !video_widget->has_frame() &&
        video_widget->waiting() == VideoSurface::Waiting::Loading) {
        _holding = false;
        video_widget->set_waiting(VideoSurface::Waiting::Failed);
        _opened();
    }
    if (status == QMediaPlayer::EndOfMedia && audio_placeholder != nullptr)
        audio_placeholder->setText(QStringLiteral("♪  角色语音播放完毕（按空格重播）"));
    if (status == QMediaPlayer::InvalidMedia) _show_error(QStringLiteral("文件损坏或格式不支持"));
}

bool VideoPlayerDialog::eventFilter(QObject* obj, QEvent* event) {
    if (obj == video_widget && video_widget != nullptr && event->type() == QEvent::MouseButtonDblClick) {
        _toggle_fullscreen();
        return true;
    }
    // A key pressed on one of the dialog's controls: the player's keys are the player's, not
    // the focused button's or slider's.
    if (event->type() == QEvent::KeyPress && obj != this && obj->isWidgetType() &&
        static_cast<QWidget*>(obj)->window() == this && _player_key(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(obj, event);
}

bool VideoPlayerDialog::_player_key(int key) {
    switch (key) {
        case Qt::Key_Space:
            _toggle_play();
            return true;
        case Qt::Key_Left:
            _rewind = false;
            on_player([](QMediaPlayer& p) { p.setPosition(std::max<qint64>(0, p.position() - 5000)); });
            return true;
        case Qt::Key_Right:
            _rewind = false;
            on_player([](QMediaPlayer& p) {
                const qint64 duration = p.duration();
                const qint64 next = p.position() + 5000;
                p.setPosition(duration > 0 ? std::min(duration, next) : next);
            });
            return true;
        default:
            return false;
    }
}

void VideoPlayerDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (isFullScreen()) {
            _toggle_fullscreen();
        } else {
            close();
        }
        return;
    }
    if (!_player_key(event->key())) QDialog::keyPressEvent(event);
}

void VideoPlayerDialog::closeEvent(QCloseEvent* event) {
    // Stopped on the player's thread: the sound ends there at once, the window goes on.
    on_player([](QMediaPlayer& p) { p.stop(); });
    QDialog::closeEvent(event);
}

std::unique_ptr<VideoPlayerDialog> play_video(const QString& path, const QString& title, QWidget* parent) {
    return run_player(path, title, parent, false);
}

std::unique_ptr<VideoPlayerDialog> play_audio(const QString& path, const QString& title, QWidget* parent) {
    return run_player(path, title, parent, true);
}

void set_play_hook(PlayHook hook_fn) {
    std::lock_guard lock(hook_mutex());
    hook() = std::move(hook_fn);
}

}  // namespace vantoro::video_player
