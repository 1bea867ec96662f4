// The settings dialog "配置": the script model, the image model and the video
// service, each a tab whose widget map is read and filled through its field
// keys, plus a read-only list of the integrated skills.
//
// It reads desktop_config.json when it opens and saves when it is closed (the
// title bar's close button, Esc and a window close all arrive as reject): a
// successful save ends it with Accepted. Typed keys go to the credential store,
// never into the settings file. Panel pulls and instance discovery run off the
// GUI thread with their buttons disabled; a result that arrives after the
// dialog has closed is dropped.
#pragma once

#include "app/json_type.h"

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vantoro::main_window {

class IconComboBox;
class PushButton;

// One tab's (page, widget map); the map keeps the field order.
struct SettingsGroup {
    QWidget* page = nullptr;
    std::vector<std::pair<QString, QWidget*>> fields;

    QWidget* field(const QString& key) const;
    QLineEdit* line(const QString& key) const;
    QComboBox* combo(const QString& key) const;
};

// The widgets of a script or video tab that the forms drive.
struct ProviderForm {
    bool video = false;
    QFormLayout* form = nullptr;
    IconComboBox* kind = nullptr;
    QLineEdit* base = nullptr;
    QLineEdit* model = nullptr;
    QLineEdit* key = nullptr;
    QLineEdit* workflow = nullptr;
    QLineEdit* workflow_json = nullptr;
    QLineEdit* panel_extra = nullptr;
    QLineEdit* credential_dir = nullptr;
    IconComboBox* aspect = nullptr;
    QLabel* aspect_label = nullptr;
    QLabel* workflow_label = nullptr;
    QLabel* extra_label = nullptr;
    QLabel* directory_status = nullptr;
    QLabel* imported_label = nullptr;
    QWidget* import_row = nullptr;
    PushButton* browse = nullptr;
    PushButton* reset_workflow = nullptr;
    PushButton* credential_browse = nullptr;
    PushButton* fetch_workflows = nullptr;
    PushButton* discover_btn = nullptr;
    QLabel* tips = nullptr;
    QLabel* rec_label = nullptr;
    IconComboBox* recommended = nullptr;
};

// The widgets of the image tab.
struct ImageForm {
    QFormLayout* form = nullptr;
    IconComboBox* provider = nullptr;
    QLineEdit* base = nullptr;
    QLineEdit* model = nullptr;
    QLineEdit* key = nullptr;
    QLineEdit* workflow_json = nullptr;
    QLineEdit* character_views_workflow = nullptr;
    QWidget* workflow_row = nullptr;
    QWidget* views_row = nullptr;
    QLabel* tip = nullptr;
};

class ModelDialog : public QDialog {
    Q_OBJECT
public:
    explicit ModelDialog(QWidget* parent = nullptr, bool video_tab = false);
    ~ModelDialog() override;

    SettingsGroup script;
    SettingsGroup image;
    SettingsGroup video;

    // The current values of a group, in field order: line edits give their
    // text; the video group's provider and aspect give their item data (null
    // when there is none), every other selector its item text.
    Json values(const SettingsGroup& group) const;

    // Reads desktop_config.json, moves keys of an older file into key files and
    // fills the fields. Called by the constructor.
    void load();
    // Checks a local image choice, stores typed keys, and writes into desktop_config.json, under
    // the file's cross-process lock and on what the file holds then, every value the dialog shows:
    // a member the user changed since load is set; a member the user left as shown is set where
    // the file lacked it or held another value when the dialog opened, unless another window or
    // program has changed that member since (its value stays). Every other member of the file
    // stays; a dialog closed unchanged over a file that holds what it shows writes nothing. A
    // damaged file is moved aside first. A write that waits for another program's hold is made
    // by the settings writer once the file is free. False when nothing (or not everything) was
    // written; the user was told why.
    bool save();

    // The close request: saves, and ends with Accepted when that worked.
    void reject() override;

    const ProviderForm& script_form() const { return _script; }
    const ProviderForm& video_form() const { return _video; }
    const ImageForm& image_form() const { return _image; }

    // The forms' reactions (connected to their widgets; public for tests).
    void provider_changed(ProviderForm& form);
    void apply_external(ProviderForm& form);
    void image_changed();
    void pull();
    void discover();

signals:
    // The whole settings object as written (never holds a key).
    void saved(const vantoro::Json& settings);

private:
    SettingsGroup _provider_tab(bool video);
    SettingsGroup _image_tab();
    QWidget* _skills_tab();
    std::pair<QLineEdit*, QWidget*> workflow_picker();
    void fill_group(const SettingsGroup& group, const Json& stored, bool is_video);
    void choose_item(QComboBox* combo, const std::string& wanted, bool by_data_first, bool keep_when_missing);

    ProviderForm _script;
    ProviderForm _video;
    ImageForm _image;
    bool _discard = false;  // the user chose to close without saving after a failed save
    // The three groups as load showed them (script, image, video), against which save finds
    // what the user changed; `_loaded`: the same groups as the file held them then (empty for
    // a missing or damaged file), against which save finds what the file lacks and whether
    // another writer changed a member since.
    Json _shown = Json::object();
    Json _loaded = Json::object();
};

}  // namespace vantoro::main_window
