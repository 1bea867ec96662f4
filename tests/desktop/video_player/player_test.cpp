// The embedded player on tiny clips made here with ffmpeg and a voice sample made with
// espeak-ng: the media plays inside the process and the controls act on the player.
#include "tests/support/desktop/wait.h"
#include "tests/support/desktop/paths.h"
#include "desktop/video_player.h"
#include "tests/support/temp_dir.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

// Qt's entry for window-system key input, exported by Qt GUI for its test library: the key
// goes to the focused widget of the window, as a real key press does.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                                    const QString& text, bool autorep, ushort count);

namespace vantoro::video_player {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::TempDir;

using vantoro::testing::wait_until;

using vantoro::testing::q;

void key(QWidget* target, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        select_media_backend();
        dir = new TempDir("vantoro-player");
        const std::string d = dir->path().string();
        const std::string lavfi = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 ";
        ok = std::system((lavfi + "-f lavfi -i sine=frequency=440 -t 8 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                          d + "/land.mp4'").c_str()) == 0 &&
             std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=90x160:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p '" +
                          d + "/port.mp4'").c_str()) == 0 &&
             std::system(("espeak-ng -w '" + d + "/voice.wav' 'hello there, this is a voice sample'").c_str()) == 0;
        std::system(("printf 'not a video at all' > '" + d + "/broken.mp4'").c_str());
        // Damaged films of every kind, and a file with sound only behind a film's name.
        std::system(("touch '" + d + "/empty.mp4'").c_str());
        {
            std::mt19937 bytes(7);  // the same noise every run
            std::ofstream noise(d + "/random.mp4", std::ios::binary);
            for (int i = 0; i < 65536; ++i) noise.put(static_cast<char>(bytes() & 0xff));
        }
        std::system(("head -c $(( $(stat -c %s '" + d + "/land.mp4') / 2 )) '" + d + "/land.mp4' > '" + d + "/cut.mp4'").c_str());
        sound_only = std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=330:d=2 -c:a aac '" + d + "/sound.m4a'").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!ok) GTEST_SKIP() << "ffmpeg or espeak-ng could not make the media";
    }
    static fs::path file(const char* name) { return dir->path() / name; }

    static inline TempDir* dir = nullptr;
    static inline bool ok = false;
    static inline bool sound_only = false;
};

// A key pressed and released as the window system delivers it: to the focused widget.
void typed(QWidget* window, int k) {
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Space ? QStringLiteral(" ") : QString(),
                      false, 1);
    qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, k, Qt::NoModifier, k == Qt::Key_Space ? QStringLiteral(" ") : QString(),
                      false, 1);
}

// The picture area as it is painted.
QImage rendered(QWidget* surface) {
    QImage image(surface->size(), QImage::Format_RGB32);
    surface->render(&image);
    return image;
}

TEST(PlayerTime, FormatsMinutesAndSeconds) {
    struct Case {
        std::optional<std::int64_t> ms;
        const char* text;
    } cases[] = {{std::nullopt, "--:--"}, {-1, "--:--"}, {0, "00:00"}, {59999, "00:59"}, {3725000, "62:05"},
                 {60000, "01:00"}};
    for (const auto& c : cases) EXPECT_EQ(_fmt_time(c.ms), QString::fromUtf8(c.text)) << (c.ms ? *c.ms : -99);
}

TEST_F(PlayerTest, PlaysLandscapePortraitAndSilentClips) {
    for (const char* name : {"land.mp4", "port.mp4"}) {
        VideoPlayerDialog dialog(q(file(name)));
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(name));
        dialog.show();
        ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->duration() > 0 && dialog.player->position() > 200; })) << name;
        EXPECT_EQ(dialog.seek->maximum(), dialog.player->duration());
        EXPECT_EQ(dialog.player->playbackState(), QMediaPlayer::PlayingState);
        EXPECT_TRUE(dialog.error_label->isHidden());
        EXPECT_NE(dialog.time_label->text(), QStringLiteral("--:-- / --:--"));
    }
}

TEST_F(PlayerTest, KeysSeekAndPause) {
    VideoPlayerDialog dialog(q(file("land.mp4")), QStringLiteral("第 01 集 · 成片"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("第 01 集 · 成片"));
    dialog.show();
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->duration() > 0 && dialog.player->position() > 100; }));
    const qint64 duration = dialog.player->duration();

    key(&dialog, Qt::Key_Space);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PausedState; }));
    key(&dialog, Qt::Key_Left);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 0; }));
    key(&dialog, Qt::Key_Right);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 5000; }));
    key(&dialog, Qt::Key_Right);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == duration; })) << dialog.player->position();
    key(&dialog, Qt::Key_Left);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == duration - 5000; }));
    key(&dialog, Qt::Key_Space);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PlayingState; }));
}

TEST_F(PlayerTest, KeysActWhicheverControlHasTheFocus) {
    // A focused slider takes the arrows and a focused button Space unless the player takes
    // them first: Space must not mute, close or go full screen, the arrows must not move
    // the volume.
    VideoPlayerDialog dialog(q(file("land.mp4")));
    dialog.show();
    dialog.activateWindow();
    // Keys go to the focus of the active window: the window system makes the dialog active on
    // a later turn, which a busy machine may take a while to reach.
    ASSERT_TRUE(wait_until([&] { return dialog.isActiveWindow(); }));
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->duration() > 0 && dialog.player->position() > 100; }));
    dialog._toggle_play();
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PausedState; }));
    dialog.on_player([](QMediaPlayer& p) { p.setPosition(0); });
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 0; }));
    auto* close_btn = dialog.findChildren<QPushButton*>(QStringLiteral("videoTextCtrl")).at(1);
    struct Case {
        const char* name;
        QWidget* control;
    } cases[] = {{"dialog", &dialog},         {"play", dialog.play_btn},     {"seek", dialog.seek},
                 {"mute", dialog.mute_btn},   {"volume", dialog.volume},     {"full screen", dialog.full_btn},
                 {"close", close_btn},        {"picture", dialog.video_widget}};
    for (const auto& c : cases) {
        c.control->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(dialog.focusWidget() == nullptr ? static_cast<QWidget*>(&dialog) : dialog.focusWidget(), c.control) << c.name;
        typed(&dialog, Qt::Key_Right);
        EXPECT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 5000; })) << c.name << " " << dialog.player->position();
        typed(&dialog, Qt::Key_Left);
        EXPECT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 0; })) << c.name << " " << dialog.player->position();
        typed(&dialog, Qt::Key_Space);
        EXPECT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PlayingState; })) << c.name;
        typed(&dialog, Qt::Key_Space);
        EXPECT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PausedState; })) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.volume->value(), 80) << c.name;
        EXPECT_FALSE(dialog.audio->isMuted()) << c.name;
        EXPECT_FALSE(dialog.isFullScreen()) << c.name;
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        dialog.on_player([](QMediaPlayer& p) { p.setPosition(0); });
        ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 0; })) << c.name;
    }
}

TEST_F(PlayerTest, SeekSliderFollowsPressDragAndRelease) {
    VideoPlayerDialog dialog(q(file("land.mp4")));
    dialog.show();
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->duration() > 0 && dialog.player->position() > 100; }));
    // The player lives on the media thread: it is paused there.
    QMetaObject::invokeMethod(dialog.player, [&dialog] { dialog.player->pause(); }, Qt::BlockingQueuedConnection);
    dialog._on_seek_pressed();
    EXPECT_TRUE(dialog._seeking);
    dialog.seek->setValue(1000);
    dialog._on_position(3000);  // a report during the drag leaves the handle where it is
    EXPECT_EQ(dialog.seek->value(), 1000);
    dialog._on_seek_moved(2000);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 2000; }));
    dialog.seek->setValue(4000);
    dialog._on_seek_released();
    EXPECT_FALSE(dialog._seeking);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->position() == 4000; }));
    dialog._on_position(4500);
    EXPECT_EQ(dialog.seek->value(), 4500);
}

TEST_F(PlayerTest, VolumeMuteAndFullScreen) {
    VideoPlayerDialog dialog(q(file("port.mp4")));
    dialog.show();
    // The audio output comes with the player from the player's thread.
    ASSERT_TRUE(wait_until([&] { return dialog.audio != nullptr; }));
    EXPECT_FLOAT_EQ(dialog.audio->volume(), 0.8f);
    EXPECT_EQ(dialog.volume->value(), 80);
    dialog.volume->setValue(0);
    EXPECT_FLOAT_EQ(dialog.audio->volume(), 0.0f);
    EXPECT_FALSE(dialog.audio->isMuted());
    dialog.volume->setValue(100);
    EXPECT_FLOAT_EQ(dialog.audio->volume(), 1.0f);
    dialog.mute_btn->click();
    EXPECT_TRUE(dialog.audio->isMuted());
    dialog.volume->setValue(50);
    EXPECT_TRUE(dialog.audio->isMuted());
    dialog.mute_btn->click();
    EXPECT_FALSE(dialog.audio->isMuted());
    EXPECT_FLOAT_EQ(dialog.audio->volume(), 0.5f);

    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.video_widget, &dbl);
    EXPECT_TRUE(dialog.isFullScreen());
    EXPECT_EQ(dialog.full_btn->text(), QStringLiteral("退出全屏"));
    key(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isFullScreen());
    EXPECT_EQ(dialog.full_btn->text(), QStringLiteral("全屏"));
    EXPECT_TRUE(dialog.isVisible());
    key(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PlayerTest, FailuresStayInTheDialog) {
    struct Case {
        fs::path path;
        const char* expected;  // start of the message after "播放失败："; empty: any decoder text
    } cases[] = {{file("missing.mp4"), "文件不存在："}, {dir->path(), "文件不存在："}, {file("broken.mp4"), ""}};
    for (const auto& c : cases) {
        VideoPlayerDialog dialog(q(c.path));
        dialog.show();
        ASSERT_TRUE(wait_until([&] { return !dialog.error_label->isHidden(); })) << c.path;
        const QString text = dialog.error_label->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("播放失败：") + QString::fromUtf8(c.expected))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("　（未启动外部播放器）")));
        EXPECT_FALSE(dialog.play_btn->isEnabled());
        if (*c.expected) {
            EXPECT_TRUE(text.contains(q(c.path)));
            // A missing file is named once the player has come: the dialog holds it.
            ASSERT_NE(dialog.player, nullptr);
            EXPECT_EQ(dialog.player->mediaStatus(), QMediaPlayer::NoMedia);
            EXPECT_EQ(dialog.time_label->text(), QStringLiteral("--:-- / --:--"));
            dialog._on_seek_moved(3000);  // no media: the slider does not touch the player
            EXPECT_EQ(dialog.player->position(), 0);
        }
    }
}

TEST_F(PlayerTest, PictureAreaStopsSayingLoadingOnceThereIsNothingToLoad) {
    // Damaged films fail with the back end's error on the error line; a film cut in the middle
    // may instead be played to its end without a picture and no error (the back end does so
    // when it is slow): the player is then stopped. A sound-only file loads and plays. Either
    // way the picture area no longer says that it is loading.
    if (!sound_only) GTEST_SKIP() << "ffmpeg could not make the sound-only file";
    enum class End { Error, ErrorOrStopped, Plays };
    struct Case {
        const char* name;
        End end;
        const char* line;  // what the picture area says afterwards
    } cases[] = {{"empty.mp4", End::Error, ""},  {"broken.mp4", End::Error, ""},
                 {"random.mp4", End::Error, ""}, {"cut.mp4", End::ErrorOrStopped, ""},
                 {"sound.m4a", End::Plays, "此文件没有画面"}};
    for (const auto& c : cases) {
        VideoPlayerDialog dialog(q(file(c.name)));
        dialog.show();
        const QImage loading = rendered(dialog.video_widget);
        ASSERT_EQ(dialog.video_widget->placeholder_text(), QStringLiteral("正在载入视频…"));
        const auto failed = [&] { return !dialog.error_label->isHidden(); };
        const auto stopped = [&] {
            return dialog.player != nullptr && dialog.reported_state() == QMediaPlayer::StoppedState &&
                   dialog.video_widget->placeholder_text() != QStringLiteral("正在载入视频…");
        };
        // A film the back end stalls on is loaded once more and then given up with an error
        // (see VideoPlayerDialog::LOAD_PATIENCE_MS): the waits leave room for both. A film that
        // stays "loading" fails here.
        const int patience = 3 * VideoPlayerDialog::LOAD_PATIENCE_MS;
        if (c.end == End::Error) {
            ASSERT_TRUE(wait_until(failed, patience)) << c.name;
        } else if (c.end == End::ErrorOrStopped) {
            ASSERT_TRUE(wait_until([&] { return failed() || stopped(); }, patience))
                << c.name << ": " << dialog.video_widget->placeholder_text().toStdString();
        }
        if (failed()) {
            EXPECT_TRUE(dialog.error_label->text().startsWith(QStringLiteral("播放失败："))) << c.name;
        } else if (c.end != End::Plays) {
            EXPECT_EQ(dialog.reported_state(), QMediaPlayer::StoppedState) << c.name;
        } else {
            ASSERT_TRUE(wait_until([&] { return dialog.reported_position() > 200; })) << c.name;
            EXPECT_TRUE(dialog.error_label->isHidden()) << c.name;
        }
        ASSERT_TRUE(wait_until([&] { return dialog.video_widget->placeholder_text() != QStringLiteral("正在载入视频…"); }))
            << c.name;
        EXPECT_FALSE(dialog.video_widget->has_frame()) << c.name;
        EXPECT_EQ(dialog.video_widget->placeholder_text(), QString::fromUtf8(c.line)) << c.name;
        const QImage after = rendered(dialog.video_widget);
        EXPECT_NE(after, loading) << c.name;
        if (!*c.line) {
            QImage black(after.size(), QImage::Format_RGB32);
            black.fill(Qt::black);
            EXPECT_EQ(after, black) << c.name << ": nothing is written on a failed film's picture area";
        }
    }
}

TEST_F(PlayerTest, AFilmOpenedWhileTheBackEndIsPreparedPlays) {
    // The start-up preparation (the back end, then the warm-up film) gives way to a film the
    // user opens meanwhile: the film shows its picture and plays.
    preload_media_backend();
    VideoPlayerDialog dialog(q(file("land.mp4")));
    dialog.show();
    ASSERT_TRUE(wait_until([&] { return dialog.video_widget->has_frame() && dialog.reported_position() > 200; }));
    EXPECT_TRUE(media_backend_ready());
    EXPECT_TRUE(dialog.error_label->isHidden());
}

TEST_F(PlayerTest, AudioOnlyPlaysTheVoiceSample) {
    VideoPlayerDialog dialog(q(file("voice.wav")), {}, nullptr, true);
    EXPECT_EQ(dialog.video_widget, nullptr);
    auto* placeholder = dialog.findChild<QLabel*>(QStringLiteral("audioPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), QStringLiteral("♪  正在播放角色语音"));
    dialog.show();
    // The player may still be on its way from its own thread: only what the dialog was told counts.
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.reported_position() > 0; }));
    EXPECT_TRUE(dialog.error_label->isHidden());
}

TEST_F(PlayerTest, AFilmStartsWithItsFirstPictureFromTheBeginning) {
    // Sound and position wait for the picture; a file without a picture plays at once.
    struct Case {
        const char* name;
        bool picture;
    } cases[] = {{"land.mp4", true}, {"voice.wav", false}};
    for (const auto& c : cases) {
        VideoPlayerDialog dialog(q(file(c.name)));
        bool pictured = false;
        int state_at_picture = -1;
        qint64 position_at_picture = -1;
        QObject::connect(dialog.video_widget, &VideoSurface::first_picture, &dialog, [&] {
            pictured = true;
            state_at_picture = dialog.reported_state();
            position_at_picture = dialog.reported_position();
        });
        dialog.show();
        ASSERT_TRUE(wait_until([&] {
            return dialog.reported_state() == QMediaPlayer::PlayingState && dialog.reported_position() > 200;
        })) << c.name;
        EXPECT_EQ(pictured, c.picture) << c.name;
        if (c.picture) {
            EXPECT_NE(state_at_picture, int(QMediaPlayer::PlayingState)) << c.name;
            EXPECT_EQ(position_at_picture, 0) << c.name;
        }
    }
}

// WCAG contrast of two colours.
double contrast(const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The average colour of a button glyph's opaque pixels.
QColor glyph_colour(const QPushButton* button) {
    const QImage image = button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200) continue;
            r += c.redF(), g += c.greenF(), b += c.blueF(), ++n;
        }
    return n == 0 ? QColor() : QColor::fromRgbF(r / n, g / n, b / n);
}

TEST_F(PlayerTest, PictureIsPaintedInThePlayerWithoutNativeWindowsAndGlyphsStandOut) {
    VideoPlayerDialog dialog(q(file("land.mp4")));
    dialog.show();
    ASSERT_NE(dialog.video_widget, nullptr);
    EXPECT_FALSE(dialog.video_widget->has_frame());
    // Before the first frame the picture area is black with its loading line.
    QImage before(dialog.video_widget->size(), QImage::Format_RGB32);
    dialog.video_widget->render(&before);
    EXPECT_EQ(before.pixelColor(2, 2), QColor(Qt::black));
    ASSERT_TRUE(wait_until([&] { return dialog.video_widget->has_frame() && dialog.reported_position() > 200; }));
    QImage shown(dialog.video_widget->size(), QImage::Format_RGB32);
    dialog.video_widget->render(&shown);
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_NE(middle, QColor(Qt::black)) << "the test picture is not painted";
    for (QWidget* child : dialog.findChildren<QWidget*>())
        EXPECT_FALSE(child->testAttribute(Qt::WA_NativeWindow) || child->internalWinId() != 0)
            << child->metaObject()->className();

    const QColor bar("#141b16");
    for (const QPushButton* button : {dialog.play_btn, dialog.mute_btn}) {
        const QColor glyph = glyph_colour(button);
        ASSERT_TRUE(glyph.isValid());
        EXPECT_GE(contrast(glyph, bar), 4.5) << glyph.name().toStdString();
    }
    key(&dialog, Qt::Key_Space);  // paused: the play glyph, just as visible
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PausedState; }));
    EXPECT_GE(contrast(glyph_colour(dialog.play_btn), bar), 4.5);
}

TEST_F(PlayerTest, VoiceSampleSaysWhenItHasEnded) {
    VideoPlayerDialog dialog(q(file("voice.wav")), {}, nullptr, true);
    dialog.show();
    ASSERT_NE(dialog.audio_placeholder, nullptr);
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->mediaStatus() == QMediaPlayer::EndOfMedia; }));
    // The player's reports reach the dialog queued from the player's thread.
    EXPECT_TRUE(wait_until([&] { return dialog.audio_placeholder->text() == QStringLiteral("♪  角色语音播放完毕（按空格重播）"); }))
        << dialog.audio_placeholder->text().toStdString();
    key(&dialog, Qt::Key_Space);  // plays again from the start
    ASSERT_TRUE(wait_until([&] { return dialog.player != nullptr && dialog.player->playbackState() == QMediaPlayer::PlayingState; }));
    EXPECT_TRUE(wait_until([&] { return dialog.audio_placeholder->text() == QStringLiteral("♪  正在播放角色语音"); }))
        << dialog.audio_placeholder->text().toStdString();
}

TEST_F(PlayerTest, ClosingStopsPlaybackAndReturns) {
    QWidget owner;
    owner.show();
    int seen = QMediaPlayer::StoppedState;
    // Closes the modal dialog once it plays; play_video then returns the closed dialog. The
    // player comes from its thread some turns after the dialog is up (how many, a busy machine
    // decides): only what the dialog was told from there is looked at.
    // A film that never starts is closed after the 20 s the other waits allow, so the test
    // fails instead of waiting in the dialog for good.
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = owner.findChild<VideoPlayerDialog*>();
        if (dialog == nullptr) return;
        const bool playing = dialog->player != nullptr && dialog->reported_position() > 100;
        if (!playing) {
            if (waited.elapsed() <= 20000) return;
            poll.stop();
            ADD_FAILURE() << "the film did not start within 20 s";
            dialog->reject();
            return;
        }
        seen = dialog->reported_state();
        poll.stop();
        dialog->findChildren<QPushButton*>(QStringLiteral("videoTextCtrl")).at(1)->click();
    });
    poll.start();
    auto dialog = play_video(q(file("land.mp4")), QStringLiteral("片段"), &owner);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->player, nullptr);
    ASSERT_EQ(seen, QMediaPlayer::PlayingState);
    // Stopped on the media thread, without holding up the window.
    EXPECT_TRUE(wait_until([&] { return dialog->reported_state() == QMediaPlayer::StoppedState; }));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
}

}  // namespace
}  // namespace vantoro::video_player
