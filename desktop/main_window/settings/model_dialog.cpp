/*
 * Runs the frameless settings dialog, with tabs for the script, picture and video services and a
 * table of skills. Building a tab yields a SettingsGroup that maps config keys to widgets; load
 * fills those widgets from desktop_config.json, moves keys found there to the credential store,
 * and keeps two snapshots, _shown and _loaded. Closing goes through reject, which calls save, and
 * save writes what differs from the snapshots. Slow panel queries run on a worker thread and post
 * their results back to the GUI thread. The main window's open_config shows the dialog and
 * refreshes its own display afterwards.
 */
#include "desktop/main_window/settings/model_dialog.h"
#include "desktop/program_end.h"
#include "app/models.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/local_comfy_image/workflow.h"
#include "app/service_defaults.h"
#include "app/skill_library.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/zealman/panel.h"
#include "desktop/credential_store.h"
#include "desktop/file_picker.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/providers.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

namespace vantoro::main_window {

namespace cs = credential_store;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

const QString ACCENT = QStringLiteral("#c8ff24");

// Hides the label together with the field, since a form layout keeps them as two widgets. The
// field passed must be the one given to addRow, so a composite row is switched through its
// container (import_row) and not through a button inside it.
void set_row_visible(QFormLayout* form, QWidget* field, bool visible) {
    field->setVisible(visible);
    if (QWidget* label = form->labelForField(field)) label->setVisible(visible);
}

QLabel* muted(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    return label;
}

// The item picker of pull and discover, run through the dialog runner.
std::optional<QString> pick_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items) {
    QInputDialog picker(parent);
    picker.setWindowTitle(title);
    picker.setLabelText(label);
    picker.setComboBoxItems(items);
    picker.setComboBoxEditable(false);
    // Makes the first item the dialog's value, so accepting without touching the list returns that
    // item.
    if (!items.isEmpty()) picker.setTextValue(items.first());
    // A cancelled picker gives nullopt, while an accepted one may still give an empty text. The
    // callers here treat both as no choice.
    if (run_dialog(picker) != QDialog::Accepted) return std::nullopt;
    return picker.textValue();
}

// Prefers the name and falls back to the id; the result is empty when a record has neither. pull
// builds its list with this text and later finds the chosen record by computing it again, so the
// result must depend on the record alone.
std::string display_name(const Json& record) {
    std::string name = zealman::value_text(record.value("name", Json()));
    if (name.empty()) name = zealman::value_text(record.value("id", Json()));
    return name;
}

// The rule of the dialog's writes of desktop_config.json: a missing file is made, and a damaged
// one is moved aside and replaced.
SettingsWriteRule dialog_write_rule() {
    SettingsWriteRule rule;
    rule.create_missing = true;
    rule.replace_non_object = true;
    rule.replace_unreadable = true;
    return rule;
}

// Sets `members` in the group `name` of `data` (made an object when it is none), dropping any
// key an older file left in it; true when that changed the group.
bool set_group_members(Json& data, const char* name, const Json& members) {
    auto found = data.find(name);
    bool changed = found == data.end() || !found->is_object();
    if (changed) data[name] = Json::object();
    Json& group = data[name];
    for (auto it = members.begin(); it != members.end(); ++it) {
        // An equal value is skipped so the return value reports a real difference. With
        // {"model":"a"} stored and members {"model":"a","base_url":"b"}, only base_url is written
        // and the result is true; a second run with the same members returns false.
        auto stored = group.find(it.key());
        if (stored != group.end() && *stored == it.value()) continue;
        group[it.key()] = it.value();
        changed = true;
    }
    // Empty members leave an old key in place, so a call that sets nothing does not remove
    // anything either.
    if (!members.empty() && group.erase("api_key") > 0) changed = true;
    return changed;
}

// The key file of a key the picture group holds or is typed for: the apiz gateway's, the one
// keyed picture service 配置 offers (the local ComfyUI services take no key).
std::string image_key_id(const std::string& provider) {
    if (provider.empty() || provider == "comfyui_local" || provider == "krea2_local") return "apiz";
    return provider;
}

// Repeats until a full pass removes nothing, because taking off a blank can uncover a dot and the
// other way round. A panel address "U" with empty name and region arrives as "U  ·    ·  " and
// ends as "U". Separators between two filled parts stay as they are.
std::string strip_dots_and_blanks(std::string text) {
    const std::string dot = "·";
    bool changed = true;
    while (changed) {
        changed = false;
        if (!text.empty() && text.front() == ' ') text.erase(0, 1), changed = true;
        if (!text.empty() && text.back() == ' ') text.pop_back(), changed = true;
        // The dot takes more than one byte in UTF-8, so it is matched as a string and cut by its
        // byte size; front and pop_back would handle a single byte of it.
        if (text::starts_with(text, dot)) text.erase(0, dot.size()), changed = true;
        if (text::ends_with(text, dot)) text.erase(text.size() - dot.size()), changed = true;
    }
    return text;
}

}  // namespace

// ---- groups -------------------------------------------------------------------------

QWidget* SettingsGroup::field(const QString& key) const {
    // A key the group does not hold gives nullptr. line and combo pass that through qobject_cast,
    // so they return nullptr both for an unknown key and for a widget of the other kind, and
    // callers have to check.
    for (const auto& [k, w] : fields)
        if (k == key) return w;
    return nullptr;
}

QLineEdit* SettingsGroup::line(const QString& key) const { return qobject_cast<QLineEdit*>(field(key)); }
QComboBox* SettingsGroup::combo(const QString& key) const { return qobject_cast<QComboBox*>(field(key)); }

// ---- construction -----------------------------------------------------------------------

ModelDialog::ModelDialog(QWidget* parent, bool video_tab) : QDialog(parent) {
    setObjectName(QStringLiteral("modalSurface"));
    // Without a window frame the system draws no title bar, so the DialogTitleBar added below
    // takes its place.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("配置"));
    resize(820, 650);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 10);
    root->addWidget(new DialogTitleBar(this, QStringLiteral("配置")));
    auto* tabs = new QTabWidget();
    root->addWidget(tabs);

    script = _provider_tab(false);
    image = _image_tab();
    video = _provider_tab(true);
    tabs->addTab(script.page, icons::icon(QStringLiteral("script"), ACCENT), QStringLiteral("剧本大模型"));
    tabs->addTab(image.page, icons::icon(QStringLiteral("person"), ACCENT), QStringLiteral("人物图片模型"));
    tabs->addTab(video.page, icons::icon(QStringLiteral("play"), ACCENT), QStringLiteral("视频生成模型"));
    tabs->addTab(_skills_tab(), icons::icon(QStringLiteral("bolt"), ACCENT), QStringLiteral("已集成技能"));

    // Must follow the building of all three groups, because load writes through their widgets and
    // then reads them back for its snapshots. The tab is chosen last and has no influence on the
    // values.
    load();
    if (video_tab) tabs->setCurrentWidget(video.page);
}

ModelDialog::~ModelDialog() = default;

// Builds either the script or the video tab from one set of widgets. The form is a member of the
// dialog, so the lambdas below that capture it by reference stay valid after this method returns;
// they are tied to the dialog or to a widget of the form.
SettingsGroup ModelDialog::_provider_tab(bool is_video) {
    ProviderForm& f = is_video ? _video : _script;
    f.video = is_video;
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    f.form = new QFormLayout();

    f.kind = new IconComboBox(QStringLiteral("layers"));
    if (is_video) {
        // The visible text is a display label, while the item data keeps the provider's own label.
        // Lookups and the stored setting go by the data, so the wording shown can change without
        // touching saved configurations.
        for (const auto& [label, entry] : providers::VIDEO_PROVIDERS()) f.kind->addItem(q(_video_provider_label(label)), q(label));
    } else {
        for (const auto& [label, entry] : providers::SCRIPT_PROVIDERS()) f.kind->addItem(q(label), q(label));
    }
    f.base = new QLineEdit();
    f.model = new QLineEdit();
    f.key = new QLineEdit();
    f.key->setEchoMode(QLineEdit::Password);
    // Several widgets get the page as parent at once because the script tab does not place them in
    // a layout. They still exist there, so both tabs offer the same set of keys to values and
    // fill_group.
    f.workflow = new QLineEdit(page);
    f.workflow->setEchoMode(QLineEdit::Password);
    // This hidden line edit holds the path of the imported scheme and serves as the state of the
    // row: the status text and the reset button follow its textChanged signal, whether the path
    // comes from the file picker, from load or from a reset.
    f.workflow_json = new QLineEdit(page);
    f.workflow_json->hide();
    f.browse = new PushButton(QStringLiteral("导入方案"), page, {QStringLiteral("file")});
    f.panel_extra = new QLineEdit(page);
    f.fetch_workflows = new PushButton(QStringLiteral("拉取流程"), page, {QStringLiteral("layers")});
    f.discover_btn = new PushButton(QStringLiteral("自动发现"), page, {QStringLiteral("adjust")});
    f.aspect = new IconComboBox(QStringLiteral("frame"));
    f.aspect->setParent(page);
    f.aspect->addItem(QStringLiteral("跟随附加参数"), QString());
    for (const auto& ratio : providers::ZEALMAN_ASPECT_RATIOS()) f.aspect->addItem(q(ratio));
    // For the video tab this first filling is temporary, since provider_changed clears the list
    // and fills it again for the chosen service before this method ends. The script tab keeps it,
    // hidden.
    f.aspect->setCurrentIndex(1);
    f.aspect_label = new QLabel(QStringLiteral("视频画幅"), page);
    f.credential_dir = new QLineEdit(page);
    f.credential_dir->hide();
    f.credential_browse = new PushButton(QStringLiteral("选择目录"), page, {QStringLiteral("folder")});

    if (!is_video) {
        f.directory_status = muted(QStringLiteral("使用默认目录"));
        connect(f.credential_dir, &QLineEdit::textChanged, this, [label = f.directory_status](const QString& t) {
            // The local credentials folder that load puts in for an empty setting is the default one.
            const bool chosen = !t.trimmed().isEmpty() && !same_folder(s(t.trimmed()), cs::LOCAL_CREDENTIALS());
            label->setText(chosen ? QStringLiteral("已选择本机目录") : QStringLiteral("使用默认目录"));
        });
        auto* credential_row = new QWidget();
        auto* row = new QHBoxLayout(credential_row);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(f.directory_status, 1);
        row->addWidget(f.credential_browse);
        f.form->addRow(QStringLiteral("本机配置"), credential_row);
    }
    f.form->addRow(QStringLiteral("接入方式"), f.kind);
    f.form->addRow(QStringLiteral("服务地址"), f.base);
    f.form->addRow(QStringLiteral("模型 ID"), f.model);
    f.form->addRow(QStringLiteral("API Key / Token"), f.key);

    if (is_video) {
        f.workflow_label = new QLabel(QStringLiteral("自定义方案编号"));
        f.form->addRow(f.workflow_label, f.workflow);
        f.imported_label = muted(QStringLiteral("使用内置方案"));
        f.import_row = new QWidget();
        auto* row = new QHBoxLayout(f.import_row);
        row->setContentsMargins(0, 0, 0, 0);
        f.reset_workflow = new PushButton(QStringLiteral("恢复默认"), nullptr, {QStringLiteral("restart")});
        f.reset_workflow->hide();
        connect(f.reset_workflow, &QPushButton::clicked, f.workflow_json, &QLineEdit::clear);
        // Clearing the path runs this too, so the reset button hides itself after a click and the
        // status returns to the built-in scheme.
        connect(f.workflow_json, &QLineEdit::textChanged, this, [&f](const QString& t) {
            f.imported_label->setText(t.isEmpty() ? QStringLiteral("使用内置方案") : QStringLiteral("已导入自定义方案"));
            f.reset_workflow->setVisible(!t.isEmpty());
        });
        row->addWidget(f.imported_label, 1);
        row->addWidget(f.reset_workflow);
        row->addWidget(f.browse);
        f.form->addRow(QStringLiteral("自定义方案"), f.import_row);
        f.form->addRow(f.aspect_label, f.aspect);
        f.extra_label = new QLabel(QStringLiteral("自定义参数"));
        f.form->addRow(f.extra_label, f.panel_extra);
        auto* fetch_row = new QHBoxLayout();
        fetch_row->addStretch();
        fetch_row->addWidget(f.discover_btn);
        fetch_row->addWidget(f.fetch_workflows);
        f.form->addRow(QString(), fetch_row);
        f.tips = muted(QString());
        f.tips->setWordWrap(true);
        layout->addLayout(f.form);
        layout->addWidget(f.tips);
        f.rec_label = new QLabel(QStringLiteral("生成预设"));
        f.recommended = new IconComboBox(QStringLiteral("layers"));
        f.recommended->addItem(QStringLiteral("不使用推荐预设"), QString());
        for (const auto& preset : providers::RUNNINGHUB_RECOMMENDED()) f.recommended->addItem(q(preset.name), q(preset.workflow_id));
        layout->addWidget(f.rec_label);
        layout->addWidget(f.recommended);
        // The video tab offers no folder of its own: load and save copy the script tab's folder
        // into the hidden field, so there is nothing to browse for here.
        f.credential_browse->hide();
        connect(f.browse, &QPushButton::clicked, this, [this, &f] {
            const QString path = file_picker::open_file(this, QStringLiteral("videoWorkflow"), QStringLiteral("选择视频生成方案"),
                                                        QString::fromStdString(ROOT().string()), QStringLiteral("JSON (*.json)"));
            if (!path.isEmpty()) f.workflow_json->setText(path);
        });
        connect(f.fetch_workflows, &QPushButton::clicked, this, [this] { pull(); });
        connect(f.discover_btn, &QPushButton::clicked, this, [this] { discover(); });
        // The first entry carries empty data and leaves the workflow number as it is; another
        // entry replaces it with the preset's id. Picking the first entry again therefore does not
        // bring back the number typed before.
        connect(f.recommended, &QComboBox::currentIndexChanged, this, [&f](int) {
            const QString data = f.recommended->currentData().toString();
            f.workflow->setText(data.isEmpty() ? f.workflow->text() : data);
        });
    } else {
        // These children belong to the page but to no layout, so unless hidden they would appear
        // on top of the form when the page is shown.
        for (QWidget* w : std::initializer_list<QWidget*>{f.workflow, f.browse, f.panel_extra, f.fetch_workflows,
                                                           f.discover_btn, f.aspect, f.aspect_label})
            w->hide();
        layout->addLayout(f.form);
        f.tips = muted(QString());
        f.tips->setWordWrap(true);
        layout->addWidget(f.tips);
        // Setting the folder updates the status label through textChanged. The profile is read by
        // the explicit call afterwards, so a folder set by load changes the label without
        // overwriting the model and address.
        connect(f.credential_browse, &QPushButton::clicked, this, [this, &f] {
            const QString folder = file_picker::open_directory(this, QStringLiteral("credentials"),
                                                               QStringLiteral("选择大模型配置目录"), f.credential_dir->text());
            if (folder.isEmpty()) return;
            f.credential_dir->setText(folder);
            apply_external(f);
        });
    }
    // Connected only now because provider_changed uses widgets made above, such as the tips label,
    // and because adding the first item to an empty combo box already moves its index. The direct
    // call then brings the form in step with the initial choice once.
    connect(f.kind, &QComboBox::currentIndexChanged, this, [this, &f](int) { provider_changed(f); });
    provider_changed(f);
    set_wheel_tooltip(f.kind, is_video ? QStringLiteral("生成视频片段的服务") : QStringLiteral("整理小说、写大纲与剧本的模型服务"));
    set_wheel_tooltip(f.aspect, QStringLiteral("视频片段的画幅或分辨率"));
    if (f.recommended) set_wheel_tooltip(f.recommended, QStringLiteral("服务推荐的生成方案"));
    layout->addStretch();

    SettingsGroup group;
    group.page = page;
    // The keys are the member names used in desktop_config.json, and values and fill_group work
    // from this list. Hidden fields are in it too, so the script group is also saved with members
    // such as workflow_id. Adding a widget to the form alone does not make it load or save.
    group.fields = {{QStringLiteral("provider"), f.kind},         {QStringLiteral("base_url"), f.base},
                    {QStringLiteral("model"), f.model},           {QStringLiteral("api_key"), f.key},
                    {QStringLiteral("workflow_id"), f.workflow},  {QStringLiteral("workflow_json"), f.workflow_json},
                    {QStringLiteral("aspect_ratio"), f.aspect},   {QStringLiteral("panel_extra"), f.panel_extra},
                    {QStringLiteral("credential_dir"), f.credential_dir}};
    return group;
}

// Returns the hidden path field and the visible row that stands for it. The caller registers the
// field in its group and puts the row in the form. Status, reset button and file picker all work
// through the field's text, where empty means the built-in scheme.
std::pair<QLineEdit*, QWidget*> ModelDialog::workflow_picker() {
    auto* field = new QLineEdit();
    auto* browse = new PushButton(QStringLiteral("选择文件"), nullptr, {QStringLiteral("file")});
    auto* status = muted(QStringLiteral("使用内置方案"));
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* reset = new PushButton(QStringLiteral("恢复默认"), nullptr, {QStringLiteral("restart")});
    reset->hide();
    connect(reset, &QPushButton::clicked, field, &QLineEdit::clear);
    connect(field, &QLineEdit::textChanged, reset, [reset](const QString& t) { reset->setVisible(!t.isEmpty()); });
    layout->addWidget(status, 1);
    layout->addWidget(reset);
    layout->addWidget(browse);
    connect(field, &QLineEdit::textChanged, status, [status](const QString& t) {
        status->setText(t.isEmpty() ? QStringLiteral("使用内置方案") : QStringLiteral("已导入自定义方案"));
    });
    connect(browse, &QPushButton::clicked, this, [this, field] {
        const QString path = file_picker::open_file(this, QStringLiteral("imageWorkflow"), QStringLiteral("选择图片生成方案"),
                                                    field->text(), QStringLiteral("JSON (*.json)"));
        if (!path.isEmpty()) field->setText(path);
    });
    // Makes the row own the field, which is in no layout, so both are destroyed together once the
    // form has taken the row.
    field->setParent(row);
    field->hide();
    return {field, row};
}

SettingsGroup ModelDialog::_image_tab() {
    ImageForm& f = _image;
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    f.form = new QFormLayout();
    f.provider = new IconComboBox(QStringLiteral("layers"));
    // The item data holds the service id that image_changed and save test, while values reads the
    // visible text. For the two local services save later puts the id in place of that text.
    for (const auto& [label, id] : providers::IMAGE_PROVIDERS()) f.provider->addItem(q(label), q(id));
    set_wheel_tooltip(f.provider, QStringLiteral("生成人物、场景和道具图片的服务"));
    f.base = new QLineEdit();
    f.model = new QLineEdit();
    f.key = new QLineEdit();
    f.key->setEchoMode(QLineEdit::Password);
    std::tie(f.workflow_json, f.workflow_row) = workflow_picker();
    std::tie(f.character_views_workflow, f.views_row) = workflow_picker();
    f.form->addRow(QStringLiteral("接入方式"), f.provider);
    f.form->addRow(QStringLiteral("服务地址"), f.base);
    f.form->addRow(QStringLiteral("模型 ID"), f.model);
    f.form->addRow(QStringLiteral("API Key"), f.key);
    f.form->addRow(QStringLiteral("角色、场景和道具"), f.workflow_row);
    f.form->addRow(QStringLiteral("角色四视图"), f.views_row);
    layout->addLayout(f.form);
    f.tip = muted(QString());
    f.tip->setWordWrap(true);
    layout->addWidget(f.tip);
    layout->addStretch();
    connect(f.provider, &QComboBox::currentIndexChanged, this, [this](int) { image_changed(); });
    // The items were added before the signal was connected, so the rows and default values for the
    // first service are set by hand here.
    image_changed();

    SettingsGroup group;
    group.page = page;
    group.fields = {{QStringLiteral("provider"), f.provider},
                    {QStringLiteral("base_url"), f.base},
                    {QStringLiteral("model"), f.model},
                    {QStringLiteral("api_key"), f.key},
                    {QStringLiteral("workflow_json"), f.workflow_json},
                    {QStringLiteral("character_views_workflow"), f.character_views_workflow}};
    return group;
}

QWidget* ModelDialog::_skills_tab() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    auto* heading = new QLabel(QStringLiteral("创作技能"));
    heading->setObjectName(QStringLiteral("section"));
    layout->addWidget(heading);
    const auto& skills = skill_library::SKILLS;
    auto* table = new QTableWidget(static_cast<int>(skills.size()), 3);
    table->setHorizontalHeaderLabels({QStringLiteral("阶段"), QStringLiteral("技能"), QStringLiteral("用途")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    for (int r = 0; r < static_cast<int>(skills.size()); ++r) {
        // Points at the strings in the skill list instead of copying them; the order matches the
        // three column headings, so a new column has to be added in both places and in the column
        // count.
        const std::string* cells[3] = {&skills[r].stage, &skills[r].name, &skills[r].note};
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(q(*cells[c]));
            // The full text as a tooltip keeps a long note readable when its column is too narrow
            // for it.
            item->setToolTip(q(*cells[c]));
            table->setItem(r, c, item);
        }
    }
    layout->addWidget(table);
    return page;
}

// ---- form reactions ------------------------------------------------------------------------

void ModelDialog::provider_changed(ProviderForm& f) {
    // Puts the form in the state of the chosen service. It overwrites address, model and, for
    // video, the workflow number and picture shape with the service's defaults, so stored values
    // have to be filled in after the provider was set. A label without an entry empties address
    // and model.
    const std::string label = s(f.kind->currentData().toString());
    if (!f.video) {
        const providers::ScriptEntry* entry = providers::script_entry(label);
        f.base->setText(entry ? q(entry->base_url) : QString());
        f.model->setText(entry ? q(entry->model) : QString());
        // Runs after the defaults of the list were set, so that a model or address from the
        // credential folder's profile replaces them.
        apply_external(f);
        return;
    }
    const providers::VideoEntry* entry = providers::video_entry(label);
    f.base->setText(entry ? q(entry->base_url) : QString());
    f.model->setText(entry ? q(entry->model) : QString());

    const bool zealman = text::contains(label, "Zealman");
    const bool hosted = text::contains(label, "纯 API");
    // A label can hold more than one of these marks, so AutoDL counts here only when the others
    // are absent. A label with both "AutoDL" and "纯 API" is hosted and not autodl, which hides its
    // address and workflow rows.
    const bool autodl = text::contains(label, "AutoDL") && !zealman && !hosted;
    const bool runninghub = text::contains(label, "RunningHub");
    const bool custom = runninghub || autodl || zealman;
    const bool show_presets = zealman || runninghub;
    // The local voiced mode calls no video service: no address, model, key or service's picture shape.
    const bool local = models::video_mode(label) == "motion_comic";

    f.base->setEchoMode(zealman || autodl ? QLineEdit::Password : QLineEdit::Normal);
    f.panel_extra->setEchoMode(QLineEdit::Password);
    set_row_visible(f.form, f.base, !hosted && !local);
    // Hiding a row does not clear it. values reads hidden fields as well, so the default model set
    // above is stored even when the user cannot see it.
    set_row_visible(f.form, f.model, !hosted && !custom && !local);
    set_row_visible(f.form, f.workflow, custom);
    set_row_visible(f.form, f.import_row, autodl || runninghub);
    set_row_visible(f.form, f.aspect, !local);
    set_row_visible(f.form, f.panel_extra, zealman);
    set_row_visible(f.form, f.key, !local);
    f.workflow->setPlaceholderText(QStringLiteral("请选择生成预设或输入自定义方案编号"));
    // save files a typed key under the provider selected at that moment. Clearing the field on a
    // change of service keeps a key typed for one service from being stored for the next.
    f.key->clear();
    f.key->setPlaceholderText(hosted ? QStringLiteral("输入 AutoDL ComfyUI 分组 Token")
                              : text::contains(label, "字字动画") ? QStringLiteral("输入字字动画 API Token")
                                                                  : QStringLiteral("输入视频服务的访问密钥"));
    f.aspect_label->setText(hosted ? QStringLiteral("分辨率与画幅") : QStringLiteral("视频画幅"));

    {
        const QSignalBlocker block(f.aspect);
        f.aspect->clear();
        if (hosted || zealman) f.aspect->addItem(QStringLiteral("沿用方案设置"), QString());
        if (hosted) {
            for (const auto& raw : providers::AUTODL_API_RESOLUTIONS()) {
                // Only the shown text is rewritten; the item data keeps the raw name, which is
                // what gets stored. For "768p竖" the first replacement gives "768p · 9:16 竖屏" and
                // the other two find nothing to change.
                std::string shown = text::replace_all(raw, "竖", " · 9:16 竖屏");
                shown = text::replace_all(shown, "横", " · 16:9 横屏");
                shown = text::replace_all(shown, "(1:1)", " · 1:1");
                f.aspect->addItem(q(shown), q(raw));
            }
            // The preset is looked up by its raw name. Were it not in the list, findData would
            // give -1 and leave the box without a selection, which values reports as null.
            f.aspect->setCurrentIndex(f.aspect->findData(QStringLiteral("768p竖")));
        } else if (zealman) {
            for (const auto& ratio : providers::ZEALMAN_ASPECT_RATIOS()) f.aspect->addItem(q(ratio), q(ratio));
            f.aspect->setCurrentIndex(f.aspect->findData(q(providers::ZEALMAN_ASPECT_RATIOS().front())));
        } else {
            f.aspect->addItem(QStringLiteral("9:16 竖屏"), QStringLiteral("9:16"));
            f.aspect->addItem(QStringLiteral("16:9 横屏"), QStringLiteral("16:9"));
            f.aspect->setCurrentIndex(0);
        }
    }
    f.fetch_workflows->setVisible(zealman);
    f.discover_btn->setVisible(zealman || autodl);
    f.rec_label->setVisible(show_presets);
    f.recommended->setVisible(show_presets);
    {
        // Holds back the index changes of the refill from the handler that copies a preset's id
        // into the workflow field. That field gets its value from the provider's entry at the end
        // of this block.
        const QSignalBlocker block(f.recommended);
        f.recommended->clear();
        f.recommended->addItem(QStringLiteral("沿用当前方案"), QString());
        const auto& presets = zealman ? providers::ZEALMAN_RECOMMENDED() : providers::RUNNINGHUB_RECOMMENDED();
        for (std::size_t i = 0; i < presets.size(); ++i) {
            QString shown = q(presets[i].name);
            // For Zealman the names shown depend on the position: the first preset gets one text
            // and the later ones the other. Reordering that list changes which text belongs to
            // which workflow id.
            if (zealman) shown = i == 0 ? QStringLiteral("参考图与声音") : QStringLiteral("参考图与动作");
            f.recommended->addItem(shown, q(presets[i].workflow_id));
        }
        f.workflow->setText(entry && entry->workflow_id ? q(*entry->workflow_id) : QString());
    }
    f.tips->setText(q(_video_provider_purpose(label)));
}

// Lays the profile of the credential folder over the script form. Values found there win over what
// the fields hold, and an empty model or address leaves the field alone. It runs on a change of
// provider and after the user picks a folder.
void ModelDialog::apply_external(ProviderForm& f) {
    if (f.video) return;
    const std::string pid = cs::provider_id(s(f.kind->currentText()));
    const fs::path folder = text::trim(s(f.credential_dir->text()));
    const std::string model = cs::profile_model(pid, folder);
    const std::string base = cs::profile_base_url(pid, folder);
    if (!model.empty()) f.model->setText(q(model));
    if (!base.empty()) f.base->setText(q(base));
    // The key itself is never put in the field. The placeholder tells whether one was found for
    // this provider and folder, and an empty field at save leaves the stored key untouched.
    f.key->clear();
    f.key->setPlaceholderText(cs::key_source(pid, folder) != "未配置" ? QStringLiteral("已配置密钥")
                                                                       : QStringLiteral("填写访问密钥"));
    f.tips->setText(QStringLiteral("用于小说整理、全剧大纲与逐集剧本。"));
}

// Switches the picture form between the local services and the keyed one. krea implies local, and
// only krea shows the second scheme for the four views. Address and model are reset on each
// change, so whatever was typed for the previous service is lost.
void ModelDialog::image_changed() {
    ImageForm& f = _image;
    const QString id = f.provider->currentData().toString();
    const bool krea = id == QStringLiteral("krea2_local");
    const bool local = krea || id == QStringLiteral("comfyui_local");
    set_row_visible(f.form, f.base, true);
    set_row_visible(f.form, f.model, !local);
    set_row_visible(f.form, f.key, !local);
    set_row_visible(f.form, f.workflow_row, local);
    set_row_visible(f.form, f.views_row, krea);
    if (local) {
        f.base->setText(q(std::string(local_comfy_image::DEFAULT_URL)));
        f.model->clear();
    } else {
        f.base->setText(q(service_defaults::origin("apiz")));
        f.model->setText(QStringLiteral("apiz/gpt-image-2.5-flare"));
    }
    f.key->clear();
    if (!local) f.key->setPlaceholderText(q(cs::key_source(s(f.provider->currentText()), cs::LOCAL_CREDENTIALS())));
    f.tip->setText(krea    ? QStringLiteral("生成角色底图、场景和道具，并用角色底图制作四视图。")
                   : local ? QStringLiteral("在本机生成角色、场景和道具图片。")
                           : QStringLiteral("通过所选服务生成角色定妆图。"));
}

// ---- panel and instance actions (worker thread, results on the GUI thread) ---------------------

namespace {

// Carries a failure as a flag because an exception caught on the worker thread cannot reach the
// GUI callback by itself. The callback throws again on its own side, so that failures of the query
// and of reading the records end in the same message.
struct PullResult {
    bool failed = false;
    std::vector<Json> items;
};

// Runs `work` on a worker thread and hands its result to `done` on the GUI
// thread, unless the dialog is gone or closed by then.
template <class Result>
void run_off_gui(ModelDialog* dialog, std::function<Result()> work, std::function<void(ModelDialog&, Result)> done) {
    // The pointer is made here on the GUI thread and travels through the worker untouched. It is
    // tested only in the queued call, on the thread that deletes the dialog, so the dialog cannot
    // vanish between the test and the use.
    QPointer<ModelDialog> self(dialog);
    desktop::start_worker_thread([self = std::move(self), work = std::move(work), done = std::move(done)]() mutable {
        // Runs on the worker thread, so work must not touch widgets. Its inputs, such as the
        // address or the token, are read beforehand and captured by value.
        Result result = work();
        // Posted to the application object and not to the dialog, because the dialog may already
        // be destroyed when the worker finishes.
        QMetaObject::invokeMethod(
            qApp,
            [self = std::move(self), done = std::move(done), result = std::move(result)]() mutable {
                // A closed dialog can still exist until deleteLater takes effect, so a live
                // pointer is not enough. The _closed property, set by reject and open_config,
                // stops a late result from opening pickers on a dialog that has ended.
                if (self && !self->property("_closed").toBool()) done(*self, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

void ModelDialog::pull() {
    ProviderForm& f = _video;
    const std::string address = s(f.base->text());
    // Stays disabled until the result arrives, so a second click cannot start another query
    // meanwhile.
    f.fetch_workflows->setEnabled(false);
    run_off_gui<PullResult>(
        this,
        [address] {
            PullResult r;
            try {
                r.items = zealman::list_workflows(address);
            } catch (const std::exception&) {
                r.failed = true;
            }
            return r;
        },
        [](ModelDialog& dialog, PullResult r) {
            ProviderForm& f = dialog._video;
            // Enabled before anything else, so each of the early returns and the failure path
            // below leaves the button usable.
            f.fetch_workflows->setEnabled(true);
            try {
                if (r.failed) throw std::runtime_error("pull failed");
                if (r.items.empty()) {
                    notice(&dialog, QStringLiteral("没有工作流"), QStringLiteral("当前服务没有保存的生成方案。"));
                    return;
                }
                QStringList names;
                for (const Json& item : r.items) names << q(display_name(item));
                const auto chosen = pick_item(&dialog, QStringLiteral("选择工作流"), QStringLiteral("已保存的 API 工作流："), names);
                if (!chosen || chosen->isEmpty()) return;
                Json record = Json::object();
                // The picker returns only the text, so the record is found by it again. When two
                // records share a display name, the first one is taken, whichever of the two was
                // picked.
                for (const Json& item : r.items)
                    if (q(display_name(item)) == *chosen) {
                        record = item;
                        break;
                    }
                // Here the id comes first, the reverse of display_name: a record with id "w7" and
                // name "A" is listed as "A" and writes "w7" to the workflow field. The name serves
                // when there is no id, and the chosen text when no record supplied either.
                std::string value = zealman::value_text(record.value("id", Json()));
                if (value.empty()) value = zealman::value_text(record.value("name", Json()));
                f.workflow->setText(value.empty() ? *chosen : q(value));
                notice(&dialog, QStringLiteral("生成方案"), QStringLiteral("已选用该方案。"));
            } catch (const std::exception&) {
                notice(&dialog, QStringLiteral("拉取失败"), QStringLiteral("无法加载生成方案，请检查服务连接。"));
            }
        });
}

void ModelDialog::discover() {
    ProviderForm& f = _video;
    // A key typed in the form wins over the stored one, so a new token can be tried before it is
    // saved. The stored key is looked up for "autodl" whichever service is selected, in the folder
    // copied from the script tab.
    std::string token = text::trim(s(f.key->text()));
    if (token.empty()) {
        const fs::path folder = text::trim(s(f.credential_dir->text()));
        token = cs::resolve_key("autodl", folder).value_or("");
    }
    if (token.empty()) {
        notice(this, QStringLiteral("缺少 Token"), QStringLiteral("请先输入服务的访问密钥。"));
        return;
    }
    f.discover_btn->setEnabled(false);
    run_off_gui<PullResult>(
        this,
        [token] {
            PullResult r;
            try {
                r.items = zealman::discover_panel(token);
            } catch (const std::exception&) {
                r.failed = true;
            }
            return r;
        },
        [](ModelDialog& dialog, PullResult r) {
            ProviderForm& f = dialog._video;
            f.discover_btn->setEnabled(true);
            try {
                if (r.failed) throw std::runtime_error("discovery failed");
                if (r.items.empty()) {
                    notice(&dialog, QStringLiteral("没有发现实例"), QStringLiteral("没有发现可用的运行实例。"));
                    return;
                }
                QStringList options;
                for (const Json& rec : r.items) {
                    // An instance without an application name is listed by its uuid, so it can
                    // still be told apart.
                    std::string name = zealman::value_text(rec.value("application_name", Json()));
                    if (name.empty()) name = zealman::value_text(rec.value("instance_uuid", Json()));
                    const std::string option = zealman::value_text(rec.value("panel_url", Json())) + "  ·  " + name +
                                               "  ·  " + zealman::value_text(rec.value("region", Json()));
                    options << q(strip_dots_and_blanks(option));
                }
                const auto chosen = pick_item(&dialog, QStringLiteral("选择实例"), QStringLiteral("发现的运行中实例："), options);
                if (!chosen || chosen->isEmpty()) return;
                // Options are appended in the order of the records, so the position of the text is
                // also the position of the record. Equal texts resolve to the first one.
                const int index = static_cast<int>(options.indexOf(*chosen));
                if (index < 0) return;
                const Json& record = r.items[static_cast<std::size_t>(index)];
                f.base->setText(q(zealman::value_text(record.value("panel_url", Json()))));
                // The uuid goes into the workflow field except for Zealman, where that field holds
                // the number of a saved scheme and must not be overwritten. The service is read
                // when the result arrives, so a change made during the query counts.
                const std::string uuid = zealman::value_text(record.value("instance_uuid", Json()));
                if (!uuid.empty() && !f.kind->currentData().toString().contains(QStringLiteral("Zealman")))
                    f.workflow->setText(q(uuid));
                notice(&dialog, QStringLiteral("连接设置"), QStringLiteral("已选用该服务。"));
            } catch (const std::exception&) {
                notice(&dialog, QStringLiteral("发现失败"), QStringLiteral("无法连接已配置的服务。"));
            }
        });
}

// ---- values, load and save ---------------------------------------------------------------------------

Json ModelDialog::values(const SettingsGroup& group) const {
    Json out = Json::object();
    // The group is recognised by its address, so callers must pass the dialog's own video member.
    // A copy would be treated as one of the other groups and would yield visible texts in place of
    // item data.
    const bool is_video = &group == &video;
    for (const auto& [key, widget] : group.fields) {
        const std::string name = s(key);
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            out[name] = s(line->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // These two members are stored by their item data: an entry shown as "768p · 9:16 竖屏"
            // is stored as "768p竖". No selection gives null, which differs from an entry whose
            // data is the empty text.
            if (is_video && (name == "provider" || name == "aspect_ratio")) {
                const QVariant data = combo->currentData();
                out[name] = combo->currentIndex() >= 0 && data.isValid() ? Json(s(data.toString())) : Json();
            } else {
                // The other combo boxes are stored by their visible text, so renaming such an
                // entry makes a saved value no longer match it.
                out[name] = s(combo->currentText());
            }
        }
    }
    return out;
}

// Finds an entry by data, by text, or by both in that order. With keep_when_missing the current
// choice stays when nothing matches; without it the first entry is taken. A stored shape of "9:16"
// under the hosted list matches neither data nor text and, being kept, leaves the preset on
// "768p竖". An empty box is left alone.
void ModelDialog::choose_item(QComboBox* combo, const std::string& wanted, bool by_data_first, bool keep_when_missing) {
    const QString w = q(wanted);
    int index = by_data_first ? combo->findData(w) : -1;
    if (index < 0 && (keep_when_missing || !by_data_first)) index = combo->findText(w);
    if (index < 0) {
        if (keep_when_missing) return;
        index = combo->count() > 0 ? 0 : -1;
    }
    if (index >= 0) combo->setCurrentIndex(index);
}

// Puts stored values into the widgets. The provider has to be applied before the other members,
// because setting it can run provider_changed or image_changed, and those reset address, model and
// other fields to defaults that would wipe stored values.
void ModelDialog::fill_group(const SettingsGroup& group, const Json& stored, bool is_video) {
    const bool is_image = &group == &image;
    for (const auto& [key, widget] : group.fields) {
        const std::string name = s(key);
        // A member the file lacks keeps the default that the chosen service set, and a key is
        // never shown.
        if (name == "api_key" || !stored.contains(name)) continue;
        const std::string wanted = value_text(stored[name]);
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            line->setText(q(wanted));
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            if (is_video && name == "aspect_ratio") {
                choose_item(combo, wanted, true, true);
            } else if (is_video && name == "provider" && combo->findData(q(wanted)) < 0 &&
                       models::video_mode(wanted) != "manifest") {
                // A service the list does not offer but the run knows (the local voiced mode, set in
                // desktop_config.json by hand, or a label of an earlier version): shown as it stands, so
                // the close keeps it and what the dialog shows is what the run uses.
                combo->addItem(q(wanted), q(wanted));
                combo->setCurrentIndex(combo->count() - 1);
            } else if ((is_video && name == "provider") ||
                       (is_image && name == "provider" && (wanted == "comfyui_local" || wanted == "krea2_local"))) {
                // Video providers and the two local picture services are stored by id or own
                // label, so only the item data is searched. Without a match the first entry is
                // selected.
                choose_item(combo, wanted, true, false);
            } else {
                choose_item(combo, wanted, false, false);
            }
        }
    }
}

// Reads the file, moves old keys out of it, fills the groups, takes the snapshots for save, and
// last applies the provider of the folder's profile. Each step relies on the one before; taking
// the snapshots at another point would change what save regards as the user's edits.
void ModelDialog::load() {
    const fs::path file = CONFIG();
    const SettingsFile read = read_settings(file);
    if (read.damaged)
        notice(this, QStringLiteral("配置文件无法读取"),
               QStringLiteral("desktop_config.json %1，已按默认设置打开。关闭窗口保存时，原文件会另存为 "
                              "desktop_config_damaged_<时间>.json。")
                   .arg(q(read.problem)));
    // Works on a copy. The repaired groups, the default folder and the removed keys below concern
    // this copy, while read.data stays as the file holds it and later becomes _loaded.
    Json data = read.data;
    if (!data.contains("script") || !data["script"].is_object()) data["script"] = Json::object();
    Json& script_group = data["script"];
    const fs::path local = cs::LOCAL_CREDENTIALS();
    // The error_code form of exists reports a failed lookup as false, so an unreadable folder does
    // not stop the dialog from opening.
    std::error_code ec;
    if (fs::exists(local, ec) && member_text(script_group, "credential_dir").empty())
        script_group["credential_dir"] = local.string();

    // Removes the key from the working copy and returns it trimmed. A blank key is removed too but
    // comes back empty, and is then not saved to the credential store.
    auto take_old_key = [](Json& group) {
        std::string key;
        if (group.is_object() && group.contains("api_key")) {
            key = text::trim(value_text(group["api_key"]));
            group.erase("api_key");
        }
        return key;
    };
    const std::string old_script_key = take_old_key(script_group);
    if (!data.contains("video") || !data["video"].is_object()) data["video"] = Json::object();
    const std::string old_video_key = take_old_key(data["video"]);
    std::string old_image_key;
    if (data.contains("image") && data["image"].is_object()) old_image_key = take_old_key(data["image"]);
    if (!old_script_key.empty() || !old_video_key.empty() || !old_image_key.empty()) {
        // The keys are saved to the key files first and dropped from desktop_config.json
        // afterwards. If saving throws, the file has not been touched and still holds them; if
        // only the update fails, they exist in both places.
        try {
            if (!old_script_key.empty())
                cs::save_local_key(cs::provider_id(member_text(data["script"], "provider")), old_script_key);
            if (!old_video_key.empty())
                cs::save_local_key(cs::video_provider_id(member_text(data["video"], "provider")), old_video_key);
            if (!old_image_key.empty())
                cs::save_local_key(image_key_id(member_text(data["image"], "provider")), old_image_key);
            // Only the moved keys leave the file; every other member stays as the file holds it.
            const auto drop_keys = [](Json& stored) {
                bool changed = false;
                for (const char* name : {"script", "video", "image"}) {
                    auto group = stored.find(name);
                    if (group != stored.end() && group->is_object() && group->erase("api_key") > 0) changed = true;
                }
                return changed;
            };
            const auto kept = [](const std::string& why) {
                return QStringLiteral("旧配置中的密钥已写入本机密钥文件，但 desktop_config.json 无法更新（%1），仍保留旧密钥。")
                    .arg(q(why));
            };
            std::string why;
            // The failure callback can run after load has returned, when the dialog may be gone.
            // The tracked pointer then gives the notice no parent in place of a dangling one.
            const QPointer<ModelDialog> self(this);
            if (store_setting_change(file, drop_keys, SettingsWriteRule{}, &why, [self, kept](const std::string& later) {
                    notice(self ? static_cast<QWidget*>(self.data()) : nullptr, QStringLiteral("密钥迁移未完成"), kept(later));
                }) == SettingsWrite::Failed)
                notice(this, QStringLiteral("密钥迁移未完成"), kept(why));
        } catch (const std::exception& e) {
            notice(this, QStringLiteral("密钥迁移未完成"),
                   QStringLiteral("旧配置中的密钥无法写入本机密钥文件（%1），desktop_config.json 保持原样。")
                       .arg(QString::fromStdString(storage::failure_message(e))));
        }
    }

    fill_group(script, group_of(data, "script"), false);
    fill_group(image, group_of(data, "image"), false);
    const Json stored_video = group_of(data, "video");
    fill_group(video, stored_video, true);

    // Handles a setting whose picture shape is found only inside the extra parameters. It applies
    // when aspect_ratio is empty, so an explicit choice is not overruled.
    const std::string extras = text::trim(member_text(stored_video, "panel_extra"));
    if (!extras.empty() && member_text(stored_video, "aspect_ratio").empty()) {
        Json parsed = Json::object();
        try {
            // Text that is not valid JSON leaves the empty object in place, so neither branch
            // below applies and the shape stays as it is.
            parsed = json::parse(extras);
        } catch (const json::ParseError&) {
        }
        if (parsed.is_object()) {
            QComboBox* aspect = _video.aspect;
            if (parsed.contains("resolution")) {
                // Extras of {"resolution":"768p竖"} select that entry where the list offers it; a
                // resolution the list does not know falls back to the first entry.
                const int index = aspect->findData(q(value_text(parsed["resolution"])));
                aspect->setCurrentIndex(index >= 0 ? index : 0);
            } else if (parsed.contains("aspect_ratio") || parsed.contains("aspect_ratio_2")) {
                aspect->setCurrentIndex(0);
            }
        }
    }

    const QString image_id = _image.provider->currentData().toString();
    // The placeholder was last set before load could move an old key to its key file, so it is
    // asked for again here. The local services take no key and are skipped.
    if (image_id != QStringLiteral("comfyui_local") && image_id != QStringLiteral("krea2_local"))
        _image.key->setPlaceholderText(q(cs::key_source(s(_image.provider->currentText()), local)));

    const QString shared_folder = q(text::trim(s(_script.credential_dir->text())));
    _video.credential_dir->setText(shared_folder);

    // What save compares with: the groups as the dialog shows them now, defaults included (a
    // script model taken from the folder's profile below fills a gap of the file, and is
    // stored at the close), and the groups as the file holds them.
    _shown = Json::object();
    // Uses the same function that save uses later, so both sides of the comparison have the same
    // form and an untouched field compares equal.
    _shown["script"] = values(script);
    _shown["image"] = values(image);
    _shown["video"] = values(video);
    _loaded = Json::object();
    for (const char* name : {"script", "image", "video"}) _loaded[name] = group_of(read.data, name);
    // Keys are kept out of both snapshots, so they take no part in the comparison and are handled
    // by save on their own.
    for (auto& [name, group] : _shown.items()) group.erase("api_key");
    for (auto& [name, group] : _loaded.items()) group.erase("api_key");

    const std::string profile_provider =
        text::trim(value_text(cs::read_profile(s(shared_folder)).value("provider", Json())));
    // The profile's provider is used only when the file names none. As this happens after the
    // snapshots, the provider and the defaults it brings differ from _shown, and save treats them
    // like a change made by the user.
    if (!profile_provider.empty() && member_text(group_of(data, "script"), "provider").empty()) {
        for (const auto& [label, id] : cs::LABEL_TO_ID) {
            // Several labels may map to one id, so the search goes on until a label is found that
            // the box really offers. Selecting it runs provider_changed, which fills in address
            // and model.
            if (id != profile_provider) continue;
            const int index = _script.kind->findText(q(std::string(label)));
            if (index >= 0) {
                _script.kind->setCurrentIndex(index);
                break;
            }
        }
    }
}

bool ModelDialog::save() {
    // The video service looks for its key in the script model's folder.
    _video.credential_dir->setText(q(text::trim(s(_script.credential_dir->text()))));
    Json script_values = values(script);
    Json image_values = values(image);
    Json video_values = values(video);
    const std::string image_id = s(_image.provider->currentData().toString());

    // The local schemes are checked before anything is written, keys included. A scheme that
    // cannot be used leaves the file and the key store as they were, and the dialog stays open for
    // a correction.
    if (image_id == "comfyui_local" || image_id == "krea2_local") {
        namespace lci = local_comfy_image;
        try {
            // Stores the service id, not the visible text, which is what fill_group looks for when
            // the dialog opens again.
            image_values["provider"] = image_id;
            const std::string workflow = text::trim(member_text(image_values, "workflow_json"));
            const std::string views = text::trim(member_text(image_values, "character_views_workflow"));
            image_values["workflow_json"] = workflow;
            image_values["character_views_workflow"] = views;
            image_values["base_url"] = lci::endpoint(member_text(image_values, "base_url"));
            const bool krea = image_id == "krea2_local";
            // The workflow is loaded and a prompt bound only to see whether that works; the result
            // is thrown away. An empty path makes the check use the built-in workflow of the
            // chosen service.
            Json main = lci::load_workflow(workflow, krea ? lci::KREA_BASE_WORKFLOW() : lci::DEFAULT_WORKFLOW());
            lci::bind_prompt(main, std::string("配置检查"));
            if (krea) {
                Json sheet = lci::load_workflow(views, lci::KREA_VIEWS_WORKFLOW());
                lci::reference_input(sheet);
                lci::bind_prompt(sheet, std::nullopt);
            }
        } catch (const lci::WorkflowError&) {
            notice(this, QStringLiteral("本地图片配置"), QStringLiteral("无法加载所选方案，请检查文件或使用内置方案。"));
            return false;
        }
    }

    // Collects the keys typed in this session so that error messages can be redacted before they
    // are shown.
    std::vector<std::string> typed;
    // Takes the key out of the values, so it does not reach desktop_config.json, and remembers it
    // for redaction. An empty result means nothing was typed, and the stored key is then left
    // alone.
    auto take_key = [&typed](Json& group) {
        std::string key = text::trim(member_text(group, "api_key"));
        group.erase("api_key");
        if (!key.empty()) typed.push_back(key);
        return key;
    };
    const std::string script_key = take_key(script_values);
    const std::string video_key = take_key(video_values);
    const std::string image_key = take_key(image_values);

    Json data;
    try {
        // Keys go first. If one cannot be written, the exception skips the update of the config
        // file, so the settings are not stored without the key that was typed with them.
        if (!script_key.empty()) cs::save_local_key(cs::provider_id(member_text(script_values, "provider")), script_key);
        if (!video_key.empty()) cs::save_local_key(cs::video_provider_id(member_text(video_values, "provider")), video_key);
        if (!image_key.empty()) cs::save_local_key(image_key_id(member_text(image_values, "provider")), image_key);
        // Every value the dialog shows, as it is stored. `firm`: the members the user changed,
        // set whatever the file holds then. `filled`: the members the user left as shown where
        // the file held them otherwise (or not at all) when the dialog opened; each is set only
        // while the file still holds what it held then, so a change another window or program
        // made meanwhile stays.
        Json now{{"script", values(script)}, {"image", values(image)}, {"video", values(video)}};
        // now holds the raw widget values for the comparison with _shown. The prepared values
        // cannot serve for that, since trimming, the endpoint form and the service id could make
        // an untouched field look edited.
        for (auto& [name, group] : now.items()) group.erase("api_key");
        const Json stored{{"script", script_values}, {"video", video_values}, {"image", image_values}};
        Json firm = Json::object();
        Json filled = Json::object();
        for (auto group = stored.begin(); group != stored.end(); ++group) {
            const Json shown = _shown.value(group.key(), Json::object());
            const Json loaded = _loaded.value(group.key(), Json::object());
            for (auto it = group->begin(); it != group->end(); ++it) {
                const auto before = shown.find(it.key());
                // Say the dialog opened showing model "m". If the user types "n", it becomes firm.
                // If "m" is left alone and the file had no model, it becomes filled. If the file
                // already held "m", nothing is written for it.
                if (before == shown.end() || *before != now[group.key()].value(it.key(), Json())) {
                    firm[group.key()][it.key()] = it.value();
                    continue;
                }
                const auto held = loaded.find(it.key());
                if (held != loaded.end() && *held == it.value()) continue;
                // The local folder shown for an empty folder setting is that setting ("使用默认目录"):
                // the file already holds what is shown.
                const bool default_folder = it.key() == "credential_dir" &&
                                            (held == loaded.end() || value_text(*held).empty()) &&
                                            same_folder(value_text(it.value()), cs::LOCAL_CREDENTIALS());
                if (!default_folder) filled[group.key()][it.key()] = it.value();
            }
        }
        const Json loaded = _loaded;
        // Captures copies because the write may be queued and carried out after save has returned.
        // It can also run more than once: a second run finds the firm members already equal and
        // changes nothing.
        const auto change = [firm, filled, loaded](Json& file_data) {
            bool differs = false;
            for (auto it = firm.begin(); it != firm.end(); ++it)
                differs = set_group_members(file_data, it.key().c_str(), it.value()) || differs;
            for (auto it = filled.begin(); it != filled.end(); ++it) {
                const Json current = group_of(file_data, it.key().c_str());
                const Json was = loaded.value(it.key(), Json::object());
                Json members = Json::object();
                for (auto m = it.value().begin(); m != it.value().end(); ++m) {
                    const auto now_held = current.find(m.key());
                    const auto then_held = was.find(m.key());
                    // A member counts as untouched when it is absent both then and now, or present
                    // both times with the same value. If the file held "a" at opening and another
                    // window wrote "b" since, the two differ and "b" stays.
                    const bool untouched = now_held == current.end() ? then_held == was.end()
                                                                     : then_held != was.end() && *now_held == *then_held;
                    if (untouched) members[m.key()] = m.value();
                }
                // Skipped when nothing is left to set, because set_group_members would otherwise
                // create a missing group even for empty members.
                if (!members.empty()) differs = set_group_members(file_data, it.key().c_str(), members) || differs;
            }
            return differs;
        };
        // When nothing differs no write is requested, so closing an unedited dialog leaves the
        // file alone.
        const bool changed = !firm.empty() || !filled.empty();
        const fs::path file = CONFIG();
        std::string why;
        const QPointer<ModelDialog> self(this);
        const SettingsWrite outcome =
            !changed ? SettingsWrite::Unchanged
                     : store_setting_change(
                           file, change, dialog_write_rule(), &why,
                           [self, typed](const std::string& later) {
                               notice(self ? static_cast<QWidget*>(self.data()) : nullptr, QStringLiteral("保存失败"),
                                      QStringLiteral("配置未能保存：%1").arg(q(redaction::redact(later, typed))));
                           },
                           show_model_settings_everywhere);
        // Joins the failure path of the key files, so one handler redacts the message and offers
        // to discard the changes.
        if (outcome == SettingsWrite::Failed) throw std::runtime_error(why);
        // What the file holds with this dialog's changes (a queued write makes them later).
        data = read_settings(file).data;
        // With a finished write this normally changes nothing, since the file already has the
        // values. With a queued one it gives this copy the content the file is going to have,
        // which the snapshot below and the saved signal rely on.
        change(data);
        // A later close of this dialog compares with what it saved now.
        _shown = std::move(now);
        for (const char* name : {"script", "image", "video"}) {
            _loaded[name] = group_of(data, name);
            _loaded[name].erase("api_key");
        }
    } catch (const std::exception& e) {
        std::string cause = storage::failure_message(e);
        // The cause may quote a key that was just typed, so the typed keys are removed from it
        // before it is shown.
        cause = redaction::redact(cause, typed);
        notice(this, QStringLiteral("保存失败"), QStringLiteral("配置未能保存：%1").arg(q(cause)));
        // Agreeing sets _discard, which lets reject close the dialog although save returned false.
        // Declining keeps the dialog open with the values still in the fields.
        if (confirm(this, QStringLiteral("保存失败"), QStringLiteral("无法保存配置。要放弃本次修改并关闭窗口吗？"),
                    QStringLiteral("放弃修改")))
            _discard = true;
        return false;
    }
    // Sends the whole configuration, including groups this dialog does not edit, so a receiver
    // need not read the file again.
    emit saved(data);
    return true;
}

// QDialog comes here on Escape and when its window is closed, so leaving the dialog saves it. The
// dialog closes when save succeeds or the user agreed to discard; otherwise it stays open.
void ModelDialog::reject() {
    bool ok = false;
    try {
        ok = save();
    } catch (const std::exception& e) {
        // Catches what save raises outside its own handler, since an exception must not pass
        // through Qt's event handling. ok stays false, so the dialog remains open.
        std::cerr << "配置保存失败：" << e.what() << '\n';
    }
    if (ok || _discard) {
        _discard = false;
        // Set before done, so that a worker result still in the event queue finds the mark and is
        // dropped.
        setProperty("_closed", true);
        done(ok ? QDialog::Accepted : QDialog::Rejected);
    }
}

// ---- the window's settings entry ----------------------------------------------------------------------

void MainWindow::open_config() {
    set_blurred(true);
    // The dialog is taken down on a later turn: the turn that closes it saves and unblurs
    // the window, which is enough for one turn.
    QPointer<ModelDialog> dialog;
    try {
        dialog = new ModelDialog(this);
        run_dialog(*dialog);
        // Marks the dialog also when the run ended by another way than reject. The pointer is
        // tested first because the dialog is a child of the window and may be destroyed while it
        // runs.
        if (dialog) dialog->setProperty("_closed", true);
    } catch (const std::exception& e) {
        std::cerr << "无法打开配置：" << e.what() << '\n';
    }
    // The pointer is null when the constructor threw or the dialog is already gone, and there is
    // then nothing to delete.
    if (dialog) dialog->deleteLater();
    // Placed after the handler, so the window loses its blur after a failed opening as well.
    set_blurred(false);
    // What the window shows of the model settings follows what was saved, at once.
    try {
        // Has its own handler, so a failure to refresh the display is logged and does not pass
        // into the caller, by which time the settings are already dealt with.
        _show_model_settings();
    } catch (const std::exception& e) {
        std::cerr << "无法显示模型配置：" << e.what() << '\n';
    }
}

}  // namespace vantoro::main_window
