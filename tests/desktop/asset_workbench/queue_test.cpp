// The regeneration dialog, the queue ("排队中", "生成中", duplicates, one summary per
// burst) and the batches beside it, driven through a fake image service that waits per id.
#include "tests/desktop/asset_workbench/helpers.h"

#include "app/pipeline/run_lock.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// Accepts every regeneration dialog with `addition` typed in.
void accept_regeneration(Dialogs& dialogs, const QString& addition) {
    // The handler runs later, when a dialog opens, so the text is captured by value rather than
    // through the reference parameter. It is typed in before Accepted is returned, as the caller
    // reads the input after that. A dialog of another type is rejected, so no test accepts one by
    // accident.
    dialogs.other = [addition](QDialog& dialog) {
        if (auto* regen = qobject_cast<mw::ImageRegenerationDialog*>(&dialog)) {
            regen->prompt_input->setPlainText(addition);
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    };
}

// Covers both forms of the dialog: given a third argument it names that one asset and has no combo
// box, without it the combo box offers all the items.
TEST(RegenerationDialog, WidgetsAndTexts) {
    // The three items walk through the label's fallbacks: a name, then the id when there is no
    // name, then "未命名资产" when there is neither. The name carries markup so that the label check
    // below sees it kept exactly as given, not escaped.
    const std::vector<Json> items = {Json{{"id", "a"}, {"name", "<b>账本</b>"}}, Json{{"id", "b"}}, Json::object()};
    mw::ImageRegenerationDialog named(nullptr, items, items[0]);
    EXPECT_EQ(named.windowTitle(), "重生图片");
    EXPECT_EQ(named.objectName(), "modalSurface");
    EXPECT_EQ(named.minimumWidth(), 440);
    EXPECT_EQ(named.asset_combo, nullptr);
    QStringList texts;
    for (QLabel* label : named.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("<b>账本</b>"));
    EXPECT_TRUE(texts.contains("追加提示词（可选）"));
    EXPECT_TRUE(texts.contains("文字只追加到本次生成。留空时使用原提示词。"));
    EXPECT_EQ(named.prompt_input->placeholderText(), "例如：窗边的光更柔和，保留原来的空间布局。");
    EXPECT_EQ(named.prompt_input->objectName(), "imagePromptAddition");
    EXPECT_TRUE(named.prompt_input->tabChangesFocus());
    QStringList buttons;
    // The comparison below is on the whole ordered list, so a button without text has to be left
    // out or it would add an empty entry.
    for (QPushButton* button : named.findChildren<QPushButton*>())
        if (!button->text().isEmpty()) buttons << button->text();
    EXPECT_EQ(buttons, QStringList({"取消", "确认重生"}));
    // The text starts with an ideographic space (U+3000) and a plain one, and ends with a space
    // and a newline. All four must be trimmed, while the newline between the two lines of the
    // addition stays.
    named.prompt_input->setPlainText(QStringLiteral("\u3000 窗边更亮\n保留布局 \n"));
    EXPECT_EQ(named.request().second, "窗边更亮\n保留布局");
    EXPECT_EQ(named.request().first.value("id", ""), "a");

    mw::ImageRegenerationDialog picker(nullptr, items);
    ASSERT_NE(picker.asset_combo, nullptr);
    EXPECT_EQ(picker.asset_combo->count(), 3);
    EXPECT_EQ(picker.asset_combo->itemText(1), "b");
    EXPECT_EQ(picker.asset_combo->itemText(2), "未命名资产");
    // The index in the combo box is the index in the items: 1 selects the item with id "b". The
    // input was left empty, so the addition is an empty string and not the placeholder.
    picker.asset_combo->setCurrentIndex(1);
    EXPECT_EQ(picker.request().first.value("id", ""), "b");
    EXPECT_EQ(picker.request().second, "");
}

TEST(RegenerationQueue, RunsInOrderRefusesDuplicatesAndSumsUpEachBurst) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    // One pair of made and failed counts for each burst. The size of the list doubles as the wait
    // condition, so a burst reported twice or split in two would show up in the checks on its
    // entries.
    std::vector<std::pair<int, int>> bursts;
    QObject::connect(&w, &mw::MainWindow::regenQueueFinished, &w, [&](int ok, int failed) { bursts.emplace_back(ok, failed); });
    // The gate is set before the request; set later, the worker could already have passed this id.
    // While it is held the queue stays busy, which makes the states in between stable enough to
    // check.
    auto first = fake.hold("loc_yard");
    accept_regeneration(dialogs, QStringLiteral("雪后的清晨"));
    w._regenerate_asset_image("locations", QStringLiteral("loc_yard"));
    // From here on the first picture is known to be in the service, so the next two requests must
    // wait behind it and cannot start a burst of their own.
    ASSERT_TRUE(wait_until([&] { return first->was_reached(); }));
    w._regenerate_asset_image("locations", QStringLiteral("loc_street"));
    w._regenerate_character_image(QStringLiteral("su_wan"));
    // The worker reaching the service and the button changing its text are separate moments, so
    // the text is waited for instead of being checked at once.
    ASSERT_TRUE(wait_until([&] { return bench.still_button("locations:loc_yard")->text() == "生成中"; }));
    EXPECT_EQ(bench.still_button("locations:loc_street")->text(), "排队中");
    EXPECT_FALSE(bench.still_button("locations:loc_street")->isEnabled());
    // Portrait buttons are looked up by the bare character id, asset buttons by kind and id joined
    // with a colon. Both wait in the same queue.
    EXPECT_EQ(w._image_buttons.at("su_wan")->text(), "排队中");
    EXPECT_EQ(w._asset_image_pending, QStringLiteral("locations:loc_yard"));
    // The picture being made and one waiting are refused: the dialog opens, nothing is queued.
    w._regenerate_asset_image("locations", QStringLiteral("loc_yard"));
    w._regenerate_asset_image("locations", QStringLiteral("loc_street"));
    // The count covers the picture being made as well as those waiting. Had a duplicate been
    // accepted, its key would stand at 2 here.
    EXPECT_EQ(w._regen_queued_counts.at("locations:loc_yard"), 1);
    EXPECT_EQ(w._regen_queued_counts.at("locations:loc_street"), 1);
    // A batch is refused silently while the queue works.
    w._generate_all_asset_images("props");
    EXPECT_EQ(w._asset_image_pending, QStringLiteral("locations:loc_yard"));
    EXPECT_EQ(w._asset_image_batch_buttons.at("props")->text(), "全部生成");
    EXPECT_TRUE(dialogs.notices.empty());

    first->release();
    ASSERT_TRUE(wait_until([&] { return bursts.size() == 1; }));
    EXPECT_EQ(bursts[0], std::make_pair(3, 0));
    // The ids reach the service in the order of the requests, with the portrait last although it
    // comes through another method. Two refused duplicates and a refused batch leave no trace in
    // this list.
    EXPECT_EQ(fake.made_ids(), (std::vector<std::string>{"loc_yard", "loc_street", "su_wan"}));
    EXPECT_NE(fake.prompts[0].find("雪后的清晨"), std::string::npos);
    EXPECT_TRUE(dialogs.shown("生成完成", "已生成 3 张"));
    // Counts and both pending marks must be gone once the burst has been reported; a count left
    // behind would keep its picture refused as a duplicate.
    EXPECT_TRUE(w._regen_queued_counts.empty());
    EXPECT_FALSE(w._asset_image_pending.has_value());
    EXPECT_FALSE(w._image_pending.has_value());
    EXPECT_EQ(bench.still_button("locations:loc_street")->text(), "重生");
    EXPECT_TRUE(w._image_buttons.at("su_wan")->isEnabled());
    EXPECT_EQ(bench.record("locations", "loc_yard").value("status", ""), "completed");
    // The regenerated portrait is the character's last, completed record.
    const auto portraits = asset_images::load_character_records(bench.folder);
    ASSERT_FALSE(portraits.empty());
    EXPECT_EQ(portraits.back().value("id", ""), "su_wan");
    EXPECT_EQ(portraits.back().value("prompt", ""), "长发女子，白色衬衫");

    // A later request starts a burst of its own; a failure goes to the status line.
    auto status = std::make_unique<QLabel>();
    // The window is handed a plain pointer to a label this test owns. The label is declared after
    // the bench and so destroyed before it, which is why the pointer is cleared at the end of the
    // test.
    w.run_status_label = status.get();
    fake.failing.insert("props_003");
    w._regenerate_asset_image("props", QStringLiteral("props_003"));
    ASSERT_TRUE(wait_until([&] { return bursts.size() == 2; }));
    // The counts start anew with each burst: this one is 0 made and 1 failed, not 3 and 1.
    EXPECT_EQ(bursts[1], std::make_pair(0, 1));
    EXPECT_EQ(status->text(), "已生成 0 张，失败 1 张");
    EXPECT_EQ(bench.record("props", "props_003").value("status", ""), "failed");
    EXPECT_EQ(bench.record("props", "props_003").value("error", ""), "服务拒绝：props_003");
    EXPECT_EQ(bench.still_button("props:props_003")->toolTip(), "服务拒绝：props_003");
    w.run_status_label = nullptr;
}

// Asks for a picture again at the moment its result arrives. The outcome depends on timing, so the
// checks accept both a refusal and a second burst, but demand the refusal whenever the key was
// seen to be current.
TEST(RegenerationQueue, RequestDuringGraceIsRefusedWhileTheKeyIsCurrent) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    int bursts = 0;
    QObject::connect(&w, &mw::MainWindow::regenQueueFinished, &w, [&] { ++bursts; });
    accept_regeneration(dialogs, QString());
    // Right when its result arrives, the same picture is asked for again: while the
    // worker still names it as its current task, the request is refused.
    int refused = 0;
    int results = 0;
    QObject::connect(&w, &mw::MainWindow::assetImageFinished, &w, [&](bool, const QString& key) {
        // Only the first result asks again. Without this, a repeat that was accepted would ask
        // once more on its own result, and the test might never settle.
        if (++results > 1) return;
        mw::WorkbenchShared& shared = w.workbench();
        bool current = false;
        {
            // The lock covers only the read of current_key. The inner block ends it before
            // _enqueue_regen is called, because a std::mutex cannot be taken twice by one thread.
            std::lock_guard<std::mutex> guard(shared.queue_lock);
            current = shared.current_key == key;
        }
        // The task is filled in by hand and enqueued directly, so no dialog opens inside the
        // handler of the result.
        mw::RegenTask again;
        again.key = key;
        again.kind = "locations";
        again.id = "loc_roof";
        again.folder = bench.folder;
        again.record = bench.record("locations", "loc_roof");
        const bool accepted = w._enqueue_regen(again);
        if (current) {
            EXPECT_FALSE(accepted);
            ++refused;
        }
    });
    w._regenerate_asset_image("locations", QStringLiteral("loc_roof"));
    // A finished burst alone is not enough: if the repeat was accepted, its picture is still
    // counted at that point. Waiting for the counts to be empty as well lets the second burst end
    // before the locals captured by reference go away.
    ASSERT_TRUE(wait_until([&] { return bursts >= 1 && w._regen_queued_counts.empty(); }));
    // Either refused within the grace (one result) or, when the machine was too slow to
    // answer within 0.3 s, made again in a burst of its own.
    EXPECT_GE(results, 1);
    EXPECT_LE(refused, 1);
}

TEST(AssetBatches, StillBatchReportsEachResultAndOneSummary) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    fake.failing.insert("loc_study");
    std::vector<std::pair<bool, QString>> results;
    QObject::connect(&w, &mw::MainWindow::assetImageFinished, &w,
                     [&](bool ok, const QString& key) { results.emplace_back(ok, key); });
    // The mark and the button texts are checked straight after the call, without waiting, so they
    // must be set before it returns. A card whose turn has not come, such as loc_roof, is already
    // disabled.
    w._generate_all_asset_images("locations");
    EXPECT_EQ(w._asset_image_pending, QStringLiteral("batch:locations"));
    EXPECT_EQ(w._asset_image_batch_buttons.at("locations")->text(), "生成中");
    EXPECT_FALSE(bench.still_button("locations:loc_roof")->isEnabled());
    // A second batch of any kind does nothing meanwhile, and so does a single request.
    w._generate_all_asset_images("props");
    w._generate_all_character_images();
    w._regenerate_asset_image("props", QStringLiteral("props_002"));
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    // Four locations give four results, the failed one included. This is an ASSERT because the
    // next line indexes the list.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1], std::make_pair(false, QStringLiteral("locations:loc_study")));
    // The summary counts successes over attempts, here 3 of 4, and adds the name and message of
    // the failure. One failure in second place does not stop the two pictures after it.
    EXPECT_EQ(status->text(), "已生成 3/4 张；失败：老宅 书房：服务拒绝：loc_study");
    EXPECT_FALSE(dialogs.shown("生成完成"));
    EXPECT_EQ(bench.record("locations", "loc_study").value("status", ""), "failed");
    EXPECT_EQ(w._asset_image_batch_buttons.at("locations")->text(), "全部生成");
    EXPECT_EQ(fake.made_ids(), (std::vector<std::string>{"loc_yard", "loc_study", "loc_street", "loc_roof"}));
    // Only the unfinished one is taken again.
    fake.failing.clear();
    // Three of the four are recorded as completed, so this batch holds loc_study alone and its
    // summary reads 1/1. After it nothing is left, and a third call gives the "无需生成" notice
    // instead of starting a batch.
    w._generate_all_asset_images("locations");
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    EXPECT_TRUE(dialogs.shown("生成完成", "已生成 1/1 张"));
    // Notices are collected over the whole test; clearing them makes sure the next one comes from
    // the next call.
    dialogs.notices.clear();
    w._generate_all_asset_images("locations");
    EXPECT_TRUE(dialogs.shown("无需生成", "本类目图片已全部生成；如需重做请点击单张卡片上的按钮。"));
    w.run_status_label = nullptr;
}

TEST(AssetBatches, PortraitBatchRecordsEachPortrait) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench;
    // An older record of a character is replaced by the new one at the end; another
    // character's record keeps its place.
    storage::write_json(asset_images::character_index_path(bench.folder),
                        Json::parse(R"([{"id":"su_wan","status":"failed"},{"id":"guest","status":"failed"}])"));
    bench.build();
    mw::MainWindow& w = *bench.window;
    fake.failing.insert("lin_feng");
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    w._generate_all_character_images();
    EXPECT_EQ(w._character_batch_button->text(), "生成中");
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    EXPECT_EQ(status->text(), "已生成 2/3 张；失败：林峰：服务拒绝：lin_feng");
    EXPECT_EQ(w._image_buttons.at("lin_feng")->text(), "重试");
    // The index starts as su_wan, guest. Completing su_wan drops its old record and appends the
    // new one, giving guest, su_wan; character_003 follows. The failed lin_feng adds no record,
    // hence 3 entries.
    const Json index = storage::read_json(asset_images::character_index_path(bench.folder), Json());
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].value("id", ""), "guest");
    EXPECT_EQ(index[1].value("id", ""), "su_wan");
    EXPECT_EQ(index[2].value("id", ""), "character_003");
    std::vector<std::string> keys;
    // The keys are compared as a list, so their order in the stored record counts as well as their
    // names.
    for (auto it = index[1].begin(); it != index[1].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "status", "path", "prompt"}));
    EXPECT_EQ(fs::path(index[2].value("path", "")).filename(), "character_003.png");
    // Prompts are kept in the order of the calls, and the failed call counts too: index 0 is
    // lin_feng, index 1 is su_wan.
    EXPECT_NE(fake.prompts[1].find("长发女子"), std::string::npos);
    w.run_status_label = nullptr;
}

TEST(AssetBatches, RefusalsAndTheProjectRunLock) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    // Passing false leaves the bench without a usable picture model, which the first refusal
    // needs. The model is configured further down, so that the later refusals can come only from
    // the lock.
    Workbench bench(fixture_library(), false);
    bench.build();
    mw::MainWindow& w = *bench.window;
    w._generate_all_character_images();
    EXPECT_TRUE(dialogs.shown("图片模型未配置", "请先在“配置 → 人物图片模型”中配置可用的出图模型。"));
    EXPECT_FALSE(w._asset_image_pending.has_value());
    bench.configure(Json{{"image", {{"provider", "comfyui_local"}}}});
    // A run (or another window) holds the project: every picture action is refused.
    auto held = pipeline::RunLock::try_acquire(bench.folder);
    // The test itself now plays the other holder of the project. If the lock were not held, the
    // batches below would really start, so the test stops here in that case.
    ASSERT_TRUE(held);
    dialogs.notices.clear();
    w._generate_all_asset_images("locations");
    EXPECT_TRUE(dialogs.shown("工程正在运行", "该工程有任务正在生成，请在任务结束或停止后再生成或上传图片"));
    EXPECT_FALSE(w._asset_image_pending.has_value());
    EXPECT_EQ(w._asset_image_batch_buttons.at("locations")->text(), "全部生成");
    dialogs.notices.clear();
    accept_regeneration(dialogs, QString());
    w._regenerate_asset_image("locations", QStringLiteral("loc_yard"));
    EXPECT_TRUE(dialogs.shown("工程正在运行"));
    EXPECT_TRUE(w._regen_queued_counts.empty());
    // Giving up the lock comes before the next batch, which has to acquire it for itself.
    held.reset();
    // A running batch holds the lock itself until its end.
    auto gate = fake.hold("loc_yard");
    w._generate_all_asset_images("locations");
    ASSERT_TRUE(wait_until([&] { return gate->was_reached(); }));
    EXPECT_TRUE(pipeline::is_run_locked(bench.folder));
    gate->release();
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    EXPECT_FALSE(pipeline::is_run_locked(bench.folder));
}

TEST(AssetBatches, RebuiltPageGetsLaterResults) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto gate = fake.hold("loc_study");
    w._generate_all_asset_images("locations");
    ASSERT_TRUE(wait_until([&] { return gate->was_reached(); }));
    bench.build();  // the page is built anew while the batch runs
    // The button is looked up after the rebuild, since the map then names the one on the new page.
    // It shows its idle text although the batch goes on: the pending mark, not the button, is what
    // refuses the click.
    QPushButton* batch = w._asset_image_batch_buttons.at("locations");
    EXPECT_EQ(batch->text(), "全部生成");
    batch->click();  // does nothing while the mark is set
    EXPECT_EQ(batch->text(), "全部生成");
    EXPECT_TRUE(dialogs.notices.empty());
    gate->release();
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    // The new page has its own widgets under the same keys. The batch was started from the old
    // page, yet its later results must reach these.
    auto* roof = qobject_cast<mw::ClickableImageLabel*>(w._asset_image_widgets.at("locations:loc_roof").photo.data());
    // The card takes the new picture's path at once; its thumbnail is decoded off the GUI thread.
    EXPECT_TRUE(wait_until([&] { return !roof->pixmap().isNull(); }));
    EXPECT_EQ(roof->_caption, "天台");
    EXPECT_TRUE(dialogs.shown("生成完成", "已生成 4/4 张"));
}

TEST(AssetBatches, ClosedWindowReceivesNothingAndThePictureIsStillRecorded) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto gate = fake.hold("loc_yard");
    w._generate_all_asset_images("locations");
    ASSERT_TRUE(wait_until([&] { return gate->was_reached(); }));
    w.close();
    gate->release();
    // The closed window no longer clears its pending mark, so the end of the batch is read from
    // the run lock instead.
    ASSERT_TRUE(wait_until([&] { return !pipeline::is_run_locked(bench.folder); }));
    // Gives results posted to the window a chance to be delivered; only then do the checks on the
    // unchanged mark, button and notices mean anything.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // loc_roof is the last of the four locations, so its completed record shows that the worker
    // carried on through the whole batch after the window was closed.
    EXPECT_EQ(bench.record("locations", "loc_roof").value("status", ""), "completed");
    EXPECT_EQ(w._asset_image_pending, QStringLiteral("batch:locations"));
    EXPECT_EQ(bench.still_button("locations:loc_yard")->text(), "生成中");
    EXPECT_TRUE(dialogs.notices.empty());
    bench.window.reset();  // a destroyed window: nothing left to reach
}

}  // namespace

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// The two-stage provider: every base portrait first, then the sheets; a character whose
// base failed fails with that message and gets no sheet.
TEST(AssetBatches, TwoStagePortraitsBaseFirst) {
    Dialogs dialogs;
    FakeImages fake;
    // Guards the list of calls, as both stages append to it from the worker's side.
    std::mutex mutex;
    std::vector<std::string> calls;
    mw::ImageService service = fake.service();
    // The call is noted before the failure is thrown, so "base:su_wan" appears in the list
    // although that base never succeeds. The stem of the target file is the character's id.
    service.krea_base = [&](const models::ImageConfig&, const std::string&, const fs::path& target) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back("base:" + target.stem().string());
        if (target.stem() == "su_wan") throw std::runtime_error("底图失败");
        return target;
    };
    // Only this stage writes a picture. An addition is noted after a plus sign, so a call without
    // one reads "views:lin_feng" and a call with one "views:character_003+戴眼镜".
    service.krea_views = [&](const models::ImageConfig&, const std::string&, const fs::path& target,
                             const std::string& addition) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back("views:" + target.stem().string() + (addition.empty() ? "" : "+" + addition));
        write_picture(target);
        return target.string();
    };
    // Installed only after both stages have been replaced, and declared after everything they
    // capture by reference, so it is removed before those locals are destroyed.
    mw::ScopedImageService scoped(service);
    Workbench bench;
    bench.configure(Json{{"image", {{"provider", "krea2_local"}}}});
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    w._generate_all_character_images();
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    // All three bases come before the first sheet. su_wan has a base call but no sheet call, which
    // leaves five calls for three characters.
    EXPECT_EQ(calls, (std::vector<std::string>{"base:lin_feng", "base:su_wan", "base:character_003", "views:lin_feng",
                                               "views:character_003"}));
    EXPECT_EQ(status->text(), "已生成 2/3 张；失败：苏婉：底图失败");
    // A regeneration with an addition hands the addition to the sheet service.
    dialogs.other = [](QDialog& dialog) {
        auto* regen = qobject_cast<mw::ImageRegenerationDialog*>(&dialog);
        if (regen == nullptr) return int(QDialog::Rejected);
        regen->prompt_input->setPlainText(QStringLiteral("戴眼镜"));
        return int(QDialog::Accepted);
    };
    int bursts = 0;
    QObject::connect(&w, &mw::MainWindow::regenQueueFinished, &w, [&] { ++bursts; });
    w._regenerate_character_image(QStringLiteral("character_003"));
    ASSERT_TRUE(wait_until([&] { return bursts == 1; }));
    EXPECT_EQ(calls.back(), "views:character_003+戴眼镜");
    EXPECT_EQ(fs::path(asset_images::character_image_path(bench.folder, "character_003").value()).filename(),
              "character_003.png");
    w.run_status_label = nullptr;
}

}  // namespace

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// An id that cannot be a file name fails its picture with the engine's message; nothing
// is written outside the portrait folder.
TEST(AssetBatches, UnusableCharacterIdFailsItsPicture) {
    Dialogs dialogs;
    FakeImages fake;
    mw::ScopedImageService service(fake.service());
    // Joined to the portrait folder, "../evil" would lead one level up, to evil.png in the project
    // folder. That is the path checked for at the end of the test.
    Workbench bench(Json::parse(R"({"characters": [{"id": "../evil", "name": "坏", "prompt": "x"},
                                                  {"id": "good", "name": "好", "prompt": "y"}]})"));
    bench.build();
    mw::MainWindow& w = *bench.window;
    auto status = std::make_unique<QLabel>();
    w.run_status_label = status.get();
    w._generate_all_character_images();
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }));
    // Only the start of the message is compared, up to the character's name; the engine's own
    // words follow. The tooltip is where the offending id must be found.
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("已生成 1/2 张；失败：坏："))) << status->text().toStdString();
    EXPECT_TRUE(status->toolTip().contains("../evil"));
    // The unusable id never reaches the service. This differs from a picture the service itself
    // refuses, whose id is listed among those made.
    EXPECT_EQ(fake.made_ids(), std::vector<std::string>{"good"});
    EXPECT_FALSE(fs::exists(bench.folder / "evil.png"));
    w.run_status_label = nullptr;
}

}  // namespace

// Two assets of one kind whose ids give one file name ("客厅" and "卧室" both become
// "asset"; so do "x y" and "x_y") would share one picture: the later is refused with the
// engine's message by "全部生成" and by "重生" (a first generation included), before anything
// is paid for; the earlier keeps making its own.
TEST(AssetBatches, AssetsWhoseIdsShareAFileNameAreRefusedBeforeAnyPicture) {
    const Json library = Json::parse(R"({
      "locations": [{"id": "客厅", "name": "客厅", "prompt": "沙发"}, {"id": "卧室", "name": "卧室", "prompt": "双人床"}],
      "props": [{"id": "x y", "name": "钥匙", "prompt": "铜钥匙"}, {"id": "x_y", "name": "怀表", "prompt": "银怀表"}]
    })");
    const std::string rooms = "「客厅」与「卧室」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID";
    const std::string things = "「钥匙」与「怀表」的资产 ID 对应同一个文件名，请在资产库 04_assets.json 中改用不同的英文 ID";
    // Each case names the action, the ids that may reach the service and the asset refused, if
    // there is one. A null refused means the picture must succeed, which holds for the earlier
    // asset of a pair.
    const struct {
        bool batch;
        const char* kind;
        const char* id;  // the card whose "重生" is pressed
        std::vector<std::string> made;
        const char* refused;  // the id of the asset refused, and its name
        const char* refused_name;
        std::string message;
    } cases[] = {
        {true, "locations", "", {"客厅"}, "卧室", "卧室", rooms},
        {true, "props", "", {"x y"}, "x_y", "怀表", things},
        {false, "locations", "卧室", {}, "卧室", "卧室", rooms},
        {false, "props", "x_y", {}, "x_y", "怀表", things},
        {false, "locations", "客厅", {"客厅"}, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        // Added to each check's message, since the cases share the same lines and a failure would
        // not tell them apart.
        const std::string where = std::string(c.batch ? "全部生成 " : "重生 ") + c.kind + " " + c.id;
        Dialogs dialogs;
        accept_regeneration(dialogs, QString());
        FakeImages fake;
        mw::ScopedImageService service(fake.service());
        // Each case gets its own bench, so no record or picture made by one case can decide which
        // asset the next one refuses.
        Workbench bench(library);
        bench.build();
        mw::MainWindow& w = *bench.window;
        auto status = std::make_unique<QLabel>();
        w.run_status_label = status.get();
        int bursts = 0;
        QObject::connect(&w, &mw::MainWindow::regenQueueFinished, &w, [&](int, int) { ++bursts; });
        if (c.batch) {
            // The kinds are plain ASCII. The ids hold Chinese characters and are converted from
            // UTF-8 below, as Latin-1 would garble them.
            w._generate_all_asset_images(QString::fromLatin1(c.kind));
            // A batch has ended when the pending mark is cleared, a single regeneration when the
            // queue reports its burst; waiting for the wrong one could check too early.
            ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); })) << where;
            EXPECT_EQ(status->text().toStdString(), "已生成 1/2 张；失败：" + std::string(c.refused_name) + "：" + c.message)
                << where;
        } else {
            w._regenerate_asset_image(QString::fromLatin1(c.kind), QString::fromUtf8(c.id));
            ASSERT_TRUE(wait_until([&] { return bursts == 1; })) << where;
        }
        // For a refused regeneration this list is empty: the clash is found before the service is
        // called. In a batch it holds the earlier asset only.
        EXPECT_EQ(fake.made_ids(), c.made) << where;
        if (c.refused != nullptr) {
            const Json record = bench.record(c.kind, c.refused);
            EXPECT_EQ(record.value("status", ""), "failed") << where;
            EXPECT_EQ(record.value("error", ""), c.message) << where;
            // The refused record keeps an empty path, so its card cannot show the picture that
            // belongs to the other asset.
            EXPECT_EQ(record.value("path", ""), "") << where;
            const QString key = QString::fromStdString(asset_images::record_key(c.kind, c.refused));
            EXPECT_EQ(bench.still_button(key)->toolTip().toStdString(), c.message) << where;
        } else {
            EXPECT_EQ(bench.record(c.kind, c.id).value("status", ""), "completed") << where;
        }
        // Holds for the one successful regeneration too. A status label is set here, while the
        // burst of three pictures that expects this notice runs before its test sets one.
        EXPECT_FALSE(dialogs.shown("生成完成")) << where;
        w.run_status_label = nullptr;
    }
}
