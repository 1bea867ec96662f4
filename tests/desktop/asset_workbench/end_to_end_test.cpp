// The workbench end to end on a project with pictures, against the image stubs and the
// engine's own services: the ledger typeset without a model, a location batch and a
// regeneration with an addition through the task gateway, uploads that lock pictures,
// and a voice sample converted by ffmpeg.
#include "tests/desktop/asset_workbench/helpers.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/widgets/thumbnails.h"

#include "app/voice_refs/voice_refs.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/wave_file.h"

#if __has_include("desktop/video_player.h")
#include "desktop/video_player.h"
// Set only when the player's header is found. The playback step at the end of the voice test then
// goes through a hook that checks what would be played; without it the step only checks that no
// "暂无语音" notice appears.
#define WORKBENCH_HAS_PLAYER 1
#endif

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// Marks every prop but the ledger as finished with a picture on disk.
void finish_props_but_ledger(Workbench& bench) {
    // props_001 is left out on purpose: it is the ledger, so after this call it is the one prop a
    // batch still has to make.
    for (const char* id : {"props_002", "props_003", "props_004", "props_005"}) {
        const fs::path file = bench.folder / "04_asset_images" / (std::string("props_") + id + ".png");
        // The picture is written before the record that names it, so the completed record points
        // at a real file. For props_002 that file is props_props_002.png, the kind followed by the
        // id.
        write_picture(file);
        asset_images::update_record(bench.folder, "props", id, Json{{"status", "completed"}, {"path", file.string()}});
    }
}

// Runs the same batch twice on one window. The first run has ordinary props pending and must be
// refused; the second has only the ledger pending and must succeed with still no model configured.
TEST(WorkbenchEndToEnd, LedgerTypesetWithoutModelAndRefusalOtherwise) {
    Dialogs dialogs;
    Workbench bench(fixture_library(), false);
    bench.build();
    mw::MainWindow& w = *bench.window;
    // Five props and four locations each have a card; the batch counts in this test and the next
    // rest on these numbers.
    ASSERT_EQ(w._asset_image_widgets.size(), 9u);
    // Other props pending: the model is needed and missing.
    w._generate_all_asset_images("props");
    EXPECT_TRUE(dialogs.shown("图片模型未配置", "请先在“配置 → 人物图片模型”中配置可用的出图模型。"));
    // Checked without waiting: the refusal has to come before a batch is started, so nothing may
    // be left pending when the call returns.
    EXPECT_FALSE(w._asset_image_pending.has_value());
    // Only the ledger pending: typeset locally, no model asked.
    finish_props_but_ledger(bench);
    // Notices add up over the test, so the earlier refusal is dropped before the second run is
    // judged.
    dialogs.notices.clear();
    w._generate_all_asset_images("props");
    // The pending batch is emptied when the run ends. The record and the card are read only after
    // that, and the assertion stops the test if it never happens.
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }, 60000));
    // The total counts what the batch had to make, not the whole list: four of the five props are
    // already completed, so it reads 1/1 and not 5/5.
    EXPECT_TRUE(dialogs.shown("生成完成", "已生成 1/1 张")) << (dialogs.notices.empty() ? "" : dialogs.notices[0].join("|").toStdString());
    const Json ledger = bench.record("props", "props_001");
    EXPECT_EQ(ledger.value("status", ""), "completed");
    // The source tells a picture set locally from one drawn by a model, which is recorded as
    // "generated" in the location test.
    EXPECT_EQ(ledger.value("source", ""), "typeset");
    EXPECT_TRUE(fs::is_regular_file(ledger.value("path", "")));
    // Still cards are keyed "kind:id". The card must show the very file the record names, which
    // proves the window was refreshed and not only the disk.
    auto* photo = qobject_cast<mw::ClickableImageLabel*>(w._asset_image_widgets.at("props:props_001").photo.data());
    EXPECT_EQ(photo->_image_path, QString::fromStdString(ledger.value("path", "")));
}

// First a batch over all locations, then one regeneration on the same project. The gateway keeps
// every creation request, so the later counts include the batch's.
TEST(WorkbenchEndToEnd, LocationBatchAndRegenerationThroughTheGateway) {
    Dialogs dialogs;
    StubTaskGateway gateway;
    TempDir keys;
    Workbench bench(fixture_library(), false);
    bench.configure_apiz(gateway.base_url(), keys.path());
    bench.build();
    mw::MainWindow& w = *bench.window;
    w._generate_all_asset_images("locations");
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }, 60000));
    // One paid creation for each location, with none repeated; the regeneration below must add
    // exactly one to this.
    EXPECT_EQ(gateway.creations(), 4);
    EXPECT_TRUE(dialogs.shown("生成完成", "已生成 4/4 张"));
    const Json yard = bench.record("locations", "loc_yard");
    EXPECT_EQ(yard.value("source", ""), "generated");
    EXPECT_EQ(fs::path(yard.value("path", "")).filename(), "locations_loc_yard.png");

    // "重生" with an addition: the request carries the still prompt and the addition.
    dialogs.other = [](QDialog& dialog) {
        // The handler sees whichever dialog the window opens. The cast picks out the regeneration
        // dialog, and any other is rejected before the pointer is used.
        auto* regen = qobject_cast<mw::ImageRegenerationDialog*>(&dialog);
        if (regen == nullptr) return int(QDialog::Rejected);
        // The spaces around the addition are deliberate: the request is expected to end in the
        // trimmed text.
        regen->prompt_input->setPlainText(QStringLiteral("  院子里积了薄雪  "));
        return int(QDialog::Accepted);
    };
    int bursts = 0;
    // Connected before the click so that the end of the queue cannot be missed. The window is the
    // context object, and the counter must outlive the waiting below.
    QObject::connect(&w, &mw::MainWindow::regenQueueFinished, &w, [&] { ++bursts; });
    bench.still_button("locations:loc_yard")->click();
    ASSERT_TRUE(wait_until([&] { return bursts == 1; }, 60000));
    const auto creations = gateway.creation_requests();
    // Four from the batch plus one from the regeneration. This is an assertion because the next
    // line reads the last request.
    ASSERT_EQ(creations.size(), 5u);
    const std::string prompt = Json::parse(creations.back().body)["params"].value("prompt", "");
    EXPECT_NE(prompt.find("青砖院落"), std::string::npos);
    // Compares the tail of the prompt by bytes. In UTF-8 the expected ending is 2 newlines plus 7
    // characters of 3 bytes, 23 bytes in all, so a trailing space or a missing blank line would
    // fail.
    EXPECT_EQ(prompt.substr(prompt.size() - std::string("\n\n院子里积了薄雪").size()), "\n\n院子里积了薄雪");
    // The stored prompt keeps the library's wording without the addition.
    EXPECT_EQ(bench.record("locations", "loc_yard").value("prompt", "").find("薄雪"), std::string::npos);
    EXPECT_EQ(bench.still_button("locations:loc_yard")->text(), "重生");
}

// A picture that can no longer be drawn is named as the user knows it: the file an upload was
// chosen from (the program's copy has another name), on its card and in the viewer.
TEST(WorkbenchEndToEnd, APictureThatCannotBeDrawnIsNamedByTheUsersFile) {
    UploadScene scene;
    // The names are bound by reference to the members of the scene, so setting files.answers here
    // changes what the window's next file dialog returns.
    auto& [dialogs, files, source, bench, w] = scene;
    const fs::path mine = source / "cut.png";
    write_picture(mine, 80, 50);
    // The outer list holds answers to dialogs and the inner one the files chosen in a dialog, so
    // this is one dialog with one file.
    files.answers = {{q(mine)}};
    bench.window->_asset_image_widgets.at("locations:loc_street").upload->click();
    ASSERT_TRUE(uploads_landed(bench.folder));
    files.answers = {{q(mine)}};
    // at() throws when the key is missing, so this line fails the test if the character has no
    // card.
    w._image_buttons.at("su_wan");  // the card exists
    w._upload_character_image("su_wan");
    ASSERT_TRUE(uploads_landed(bench.folder));
    const fs::path still = bench.record("locations", "loc_street").value("path", "");
    fs::path portrait;
    // There is no break, so if the id had several records the last one would give the path.
    for (const Json& r : asset_images::load_character_records(bench.folder))
        if (r.value("id", "") == "su_wan") portrait = r.value("path", "");
    ASSERT_FALSE(portrait.empty());
    // The stored copies must have other names than the chosen file. If they were also called
    // cut.png, the name checks below would pass whichever name the window used.
    ASSERT_NE(still.filename(), "cut.png");
    ASSERT_NE(portrait.filename(), "cut.png");
    // Both copies damaged (a disk error, another program).
    for (const fs::path& copy : {still, portrait}) storage::write_text(copy, std::string(300, 'x'));

    // Thumbnails made from the good pictures may still be in memory. They are cleared and the page
    // is built again so that the cards have to read the damaged files.
    mw::testing::clear_asset_thumb_memory();
    bench.build();
    // Completes the cards still waiting to be filled in, so that the photo labels looked up next
    // are there.
    mw::CardFeeder::finish_all();
    for (QLabel* photo : {w._asset_image_widgets.at("locations:loc_street").photo.data(),
                          w._character_image_widgets.at("su_wan").photo.data()}) {
        ASSERT_NE(photo, nullptr);
        w._process_pending_thumbs();
        // Waits only for the start of the message and compares the whole text afterwards, so a
        // wrong file name shows up as a clear mismatch and not as a timeout.
        ASSERT_TRUE(wait_until([&] { return photo->text().startsWith(QStringLiteral("图片无法显示")); }, 20000))
            << photo->text().toStdString();
        EXPECT_EQ(photo->text(), QStringLiteral("图片无法显示：cut.png"));
        auto* clickable = qobject_cast<mw::ClickableImageLabel*>(photo);
        // The viewer gets the path of the stored copy, but the name to show comes from a property
        // on the card's label. That is how it can say cut.png for a file called something else.
        mw::ImageViewerDialog viewer(nullptr, clickable->_image_path, clickable->_caption,
                                     photo->property(mw::PICTURE_NAME_PROPERTY).toString());
        ASSERT_TRUE(wait_until([&] { return viewer.picture()->text().startsWith(QStringLiteral("图片无法读取")); }, 20000));
        EXPECT_EQ(viewer.picture()->text(), QStringLiteral("图片无法读取：cut.png"));
    }
}

// One project goes through single uploads, a refused one and bulk uploads in turn. Later steps
// rely on what earlier ones stored, so their order matters.
TEST(WorkbenchEndToEnd, UploadsLockPictures) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    // A still: copied under its canonical name, recorded as an upload, card updated.
    const fs::path mine = source / "my_street.PNG";
    write_picture(mine, 80, 50);
    files.answers = {{q(mine)}};
    bench.window->_asset_image_widgets.at("locations:loc_street").upload->click();
    ASSERT_TRUE(uploads_landed(bench.folder));
    EXPECT_EQ(files.requests.back().title, "上传参考图");
    EXPECT_TRUE(dialogs.shown("上传完成", "已锁定 1 张参考图，后续生成会使用这些图片"));
    const Json street = bench.record("locations", "loc_street");
    EXPECT_EQ(street.value("source", ""), "upload");
    EXPECT_EQ(street.value("source_name", ""), "my_street.PNG");
    EXPECT_EQ(fs::path(street.value("path", "")).filename(), "locations_loc_street.png");
    auto* photo = qobject_cast<mw::ClickableImageLabel*>(w._asset_image_widgets.at("locations:loc_street").photo.data());
    EXPECT_EQ(photo->_image_path, QString::fromStdString(street.value("path", "")));

    // A portrait: recorded as the character's completed upload; the card shows it.
    const fs::path face = source / "portrait.PNG";
    write_picture(face, 60, 90);
    files.answers = {{q(face)}};
    dialogs.notices.clear();
    w._image_buttons.at("su_wan");  // the card exists
    w._upload_character_image("su_wan");
    ASSERT_TRUE(uploads_landed(bench.folder));
    const auto records = asset_images::load_character_records(bench.folder);
    ASSERT_FALSE(records.empty());
    // The record just written is expected at the end of the list, which is why back() is read here
    // and again after the bulk portraits.
    EXPECT_EQ(records.back().value("id", ""), "su_wan");
    EXPECT_EQ(records.back().value("source", ""), "upload");
    EXPECT_EQ(records.back().value("source_name", ""), "portrait.PNG");
    EXPECT_EQ(records.back().value("name", ""), "苏婉");
    const QString stored = QString::fromStdString(records.back().value("path", ""));
    EXPECT_TRUE(stored.endsWith("su_wan.png"));
    EXPECT_TRUE(dialogs.shown("角色参考图已更新", stored));
    photo = qobject_cast<mw::ClickableImageLabel*>(w._character_image_widgets.at("su_wan").photo.data());
    EXPECT_EQ(photo->_image_path, stored);

    // A refused format keeps the old portrait.
    const fs::path gif = source / "moving.gif";
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the upload reads the file.
    std::ofstream(gif) << "GIF89a";
    files.answers = {{q(gif)}};
    dialogs.notices.clear();
    w._upload_character_image("su_wan");
    ASSERT_TRUE(uploads_landed(bench.folder));
    EXPECT_TRUE(dialogs.shown("上传失败", "不支持的图片格式：.gif"));
    // The refused GIF must leave the character pointing at the path stored by the earlier upload.
    EXPECT_EQ(asset_images::character_image_path(bench.folder, "su_wan")->string(), stored.toStdString());

    // Bulk stills: matched by the normal form of id or name, never by containment.
    const fs::path by_id = source / "PROPS-003.png";
    const fs::path by_name = source / "老宅-书房.jpg";
    const fs::path no_match = source / "props_003_v2.png";
    write_picture(by_id);
    write_picture(by_name);
    write_picture(no_match);
    files.answers = {{q(by_id), q(no_match)}};
    dialogs.notices.clear();
    w._upload_asset_images("props");
    ASSERT_TRUE(uploads_landed(bench.folder));
    // One of the two files was locked, so the title says partly done and the unmatched file is
    // named for the user.
    EXPECT_TRUE(dialogs.shown("上传部分完成", "已锁定 1 张参考图，后续生成会使用这些图片；未匹配/失败：props_003_v2.png"));
    files.answers = {{q(by_name)}};
    w._upload_asset_images("locations");
    ASSERT_TRUE(uploads_landed(bench.folder));
    EXPECT_EQ(bench.record("locations", "loc_study").value("source_name", ""), "老宅-书房.jpg");
    // Bulk portraits: 林峰.png by name, Lin-Feng by id (lin_feng); 林峰_定妆 matches nothing.
    const fs::path named = source / "林峰.png";
    const fs::path wrong = source / "林峰_定妆.png";
    write_picture(named);
    write_picture(wrong);
    files.answers = {{q(named), q(wrong)}};
    dialogs.notices.clear();
    w._upload_character_images();
    ASSERT_TRUE(uploads_landed(bench.folder));
    EXPECT_TRUE(dialogs.shown("上传部分完成", "已锁定 1 张角色参考图；未匹配/失败：林峰_定妆.png"));
    EXPECT_EQ(asset_images::load_character_records(bench.folder).back().value("id", ""), "lin_feng");
    // Refusals before any dialog.
    dialogs.notices.clear();
    // The count of file dialogs so far. It must not grow below, since an unknown asset is refused
    // before the user is asked to choose a file.
    const std::size_t asked = files.requests.size();
    w._upload_asset_images("locations", QStringLiteral("nowhere"));
    EXPECT_TRUE(dialogs.shown("无法上传", "未找到此资产"));
    EXPECT_EQ(files.requests.size(), asked);
}

TEST(WorkbenchEndToEnd, VoiceSampleConvertedAndPlayable) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const fs::path mp3 = source / "sample.mp3";
    QProcess make;
    // The source is stereo at 44100 Hz, while the bound sample must be mono at 16000 Hz, so both
    // checks below can pass only if a conversion really took place.
    make.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4", "-ac", "2",
                          "-ar", "44100", q(mp3)});
    ASSERT_TRUE(make.waitForFinished(60000));
    // waitForFinished tells only that the process ended; the file check shows that ffmpeg really
    // produced the sample.
    ASSERT_TRUE(fs::is_regular_file(mp3));
    QPushButton* play = w._character_image_widgets.at("lin_feng").voice_play;
    EXPECT_FALSE(play->isEnabled());
    files.answers = {{q(mp3)}};
    // The conversion reports back through the event loop.
    const auto settle = [&](const char* title) {
        for (int i = 0; i < 6000 && !dialogs.shown(QString::fromUtf8(title)); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    w._upload_character_voice("lin_feng");
    settle("语音已绑定");
    EXPECT_EQ(files.requests.back().title, "上传「林峰」的角色语音");
    EXPECT_TRUE(dialogs.shown("语音已绑定", "已为「林峰」绑定音色参考；生成视频时会自动锁定该角色的声音。"));
    EXPECT_TRUE(play->isEnabled());
    EXPECT_EQ(play->toolTip(), "播放已绑定的角色语音");
    const fs::path wav = voice_refs::voice_path(bench.folder, "lin_feng");
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate", "-of",
                            "default=noprint_wrappers=1", q(wav)});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString facts = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(facts.contains("codec_name=pcm_s16le")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("channels=1"));
    EXPECT_TRUE(facts.contains("sample_rate=16000"));
    // Only .wav files may remain beside the sample, so neither the uploaded MP3 nor an
    // intermediate file of another type is left behind.
    for (const auto& entry : fs::directory_iterator(wav.parent_path()))
        EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();

    // Binding is allowed while a run holds the project; a refused format keeps the sample.
    auto held = pipeline::RunLock::try_acquire(bench.folder);
    const fs::path notes = source / "notes.txt";
    std::ofstream(notes) << "x";
    files.answers = {{q(notes)}};
    dialogs.notices.clear();
    w._upload_character_voice("su_wan");
    settle("上传失败");
    EXPECT_TRUE(dialogs.shown("上传失败", "不支持的音频格式：.txt"));
    held.reset();
    // Playing: no sample, then the bound one (the player's stand-in answers).
    dialogs.notices.clear();
    // su_wan's only upload was the refused text file, so this also shows that the refusal bound
    // nothing.
    w._play_character_voice("su_wan");
    EXPECT_TRUE(dialogs.shown("暂无语音", "该角色尚未绑定语音，请先点「上传语音」。"));
    dialogs.notices.clear();
#ifdef WORKBENCH_HAS_PLAYER
    QString played;
    // The hook stands in for opening a player. It captures locals by reference, so it is taken out
    // again right after the call and before they go out of scope.
    video_player::set_play_hook([&](const QString& path, const QString& title, QWidget*, bool audio) {
        EXPECT_TRUE(audio);
        // The player is given the canonical path, so the expected one is resolved the same way;
        // otherwise a symbolic link in the temporary folder's path would make equal files look
        // different.
        EXPECT_EQ(path, QFileInfo(q(wav)).canonicalFilePath());
        played = title;
    });
    w._play_character_voice("lin_feng");
    video_player::set_play_hook({});
    EXPECT_EQ(played, "角色语音 · 林峰");  // the name, not the id
#else
    w._play_character_voice("lin_feng");
#endif
    EXPECT_FALSE(dialogs.shown("暂无语音"));
}

// A voice sample is bound only when it is a sound the player can read: a WAV file holding
// sound as it is, another sound (an MP3 named ".wav") converted to WAV. Anything else is
// not announced as bound, the play button stays as it was and a sample bound before stays.
TEST(WorkbenchEndToEnd, OnlyAPlayableVoiceSampleIsBound) {
    const std::string sound = tone_samples();
    // A short sample, cut to the first 640 bytes of the tone, serves as the one bound before.
    // Finding exactly these bytes later proves that a refusal left it untouched.
    const std::string earlier = wave_file(sound.substr(0, 640));
    // The fixed seed gives the same noise in every run, so the case cannot turn into something
    // readable by chance.
    std::mt19937 random(20240611);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    TempDir made;
    const fs::path mp3 = made / "sample.mp3";
    QProcess make;
    make.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", q(mp3)});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_TRUE(fs::is_regular_file(mp3));
    const std::string mp3_bytes = read_file(mp3);
    const std::string cannot = "，无法用作角色语音，未绑定；请换一个有声音的音频文件。";

    // The three outcomes: nothing stored, the upload stored byte for byte, or a converted WAV
    // stored in its place.
    enum class Kept { refused, as_is, as_wave };
    struct Case {
        const char* file;
        std::string content;
        Kept kept;
        std::string refusal;
    } cases[] = {
        {"空白.wav", "", Kept::refused, "「空白.wav」是空文件（0 字节）" + cannot},
        {"噪音.wav", noise, Kept::refused, "「噪音.wav」不是能播放的音频" + cannot},
        {"静音.wav", wave_file(""), Kept::refused, "「静音.wav」里没有声音" + cannot},
        {"台词.wav", wave_file(sound), Kept::as_is, ""},
        {"改名的MP3.wav", mp3_bytes, Kept::as_wave, ""},
    };
    for (const Case& c : cases) {
        // Each of the five files is tried with and without an earlier sample, ten runs in all,
        // each on a fresh workbench so that no binding carries over.
        for (const bool bound_before : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (bound_before ? ", a sample bound before" : ""));
            Dialogs dialogs;
            Files files;
            TempDir source;
            Workbench bench;
            const fs::path sample = voice_refs::voice_path(bench.folder, "lin_feng");
            // The earlier sample is put in place before the window is built, so the play button
            // starts out enabled in this half of the runs.
            if (bound_before) {
                fs::create_directories(sample.parent_path());
                write_file(sample, earlier);
            }
            bench.build();
            mw::MainWindow& w = *bench.window;
            const fs::path upload = source / c.file;
            write_file(upload, c.content);
            files.answers = {{q(upload)}};
            w._upload_character_voice("lin_feng");
            // Waits for any notice, success or failure, so that a wrong outcome is reported by the
            // checks below at once and not after a full timeout.
            ASSERT_TRUE(wait_until([&] { return !dialogs.notices.empty(); }, 60000));
            const bool bound = c.kept != Kept::refused;
            EXPECT_EQ(dialogs.shown("语音已绑定"), bound);
            // A refusal must not change the button: noise uploaded over an earlier sample leaves
            // it enabled, and with nothing bound before it stays disabled.
            EXPECT_EQ(w._character_image_widgets.at("lin_feng").voice_play->isEnabled(), bound || bound_before);
            const std::string stored = fs::exists(sample) ? read_file(sample) : std::string("(none)");
            switch (c.kept) {
                case Kept::refused:
                    EXPECT_TRUE(dialogs.shown("上传失败", QString::fromStdString(c.refusal)))
                        << (dialogs.notices.empty() ? "" : dialogs.notices[0].join("|").toStdString());
                    if (bound_before) {
                        EXPECT_EQ(stored, earlier);
                    } else {
                        EXPECT_FALSE(voice_refs::find_voice(bench.folder, "lin_feng"));
                    }
                    break;
                case Kept::as_is:
                    // A proper WAV is kept without re-encoding, and it replaces the earlier sample
                    // when there was one.
                    EXPECT_EQ(stored, c.content);
                    break;
                case Kept::as_wave: {
                    // A WAV file starts with RIFF, then a 4-byte size, then WAVE at offset 8. The
                    // name already ended in .wav, so only the content can show that the MP3 was
                    // converted.
                    EXPECT_EQ(stored.substr(0, 4), "RIFF");
                    EXPECT_EQ(stored.substr(8, 4), "WAVE");
                    QProcess probe;
                    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                            "default=noprint_wrappers=1", q(sample)});
                    ASSERT_TRUE(probe.waitForFinished(60000));
                    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "codec_name=pcm_s16le");
                    break;
                }
            }
            // After a refusal with nothing bound before, the folder may not exist. With an error
            // code the iterator then equals the end and the loop is skipped, where the plain form
            // would throw.
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(sample.parent_path(), ec))
                EXPECT_EQ(entry.path().filename(), sample.filename()) << "nothing else is left in the folder";
        }
    }
}

}  // namespace
