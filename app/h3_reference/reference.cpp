/*
 * Turns a clip into the six-section prompt and the slot-ordered image and audio lists that its
 * Picture and Audio labels point to. Each call builds one Compiler, whose run() fills shared state
 * step by step: slot maps, then dialogue lines, then subjects and voices, then their sections,
 * then the name pattern, and last the timeline. The order matters because the cleaners need the
 * dialogue words, and visual() needs the pattern that is built from the subjects. Invalid slot
 * values and an explicit picture map with a missing subject end the call with H3ValueError.
 */
#include "app/h3_reference/reference.h"

#include "app/asset_refs/identity.h"
#include "app/asset_refs/resolver.h"
#include "app/dialogue/delivery.h"
#include "app/dialogue/timing.h"
#include "app/h3_reference/camera.h"
#include "app/h3_reference/cleaners.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/delivery.h"
#include "app/h3_reference/phrases.h"
#include "app/storyboard_checks/prop_directions.h"
#include "app/text.h"
#include "app/values.h"
#include "app/visual_style.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

namespace vantoro::h3_reference {

namespace p = phrases;

namespace {

// Counted in code points, not bytes, so a cut does not split a Chinese character.
constexpr std::size_t DESCRIPTION_LIMIT = 240;
// A sort rank for ids without a slot; it is not written to a label or an entry.
constexpr std::int64_t UNSLOTTED = 99;
const Json CHARACTERS = "characters";

using Slots = std::map<std::string, std::int64_t>;

// Anything but an object gives an empty map, while one bad value inside an object rejects the
// whole call. Slots 0 and 2 pass, gaps included; -1, 1.5 and the string "1" throw.
Slots slot_map(const Json& slots, std::string_view which) {
    Slots out;
    if (!slots.is_object()) return out;
    for (const auto& [id, value] : slots.items()) {
        // The type test comes before the conversion, so numeric text and fractions are refused
        // instead of being converted.
        const auto slot = value.is_number_integer() ? values::to_int(value) : std::nullopt;
        if (!slot || *slot < 0) {
            throw H3ValueError(std::string(which) + "中角色 " + id + " 的槽位“" + values::to_text(value) +
                               "”不是非负整数");
        }
        out.emplace(id, *slot);
    }
    return out;
}

// An empty result means no slot, which callers must keep apart from slot 0, a valid one.
std::optional<std::int64_t> slot_of(const Slots& slots, const std::string& id) {
    auto it = slots.find(id);
    return it == slots.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

// Asks for the key alone; the value behind it is not looked at.
bool has_key(const Json& map, const std::string& key) { return map.is_object() && map.contains(key); }

// Writes the number as given, so callers add one to a zero-based slot first.
std::string label(std::string_view lead, std::int64_t number) {
    return std::string(lead) + std::to_string(number) + std::string(p::LABEL_END);
}

std::string clock_time(double elapsed) {
    // Shot durations are finite and non-negative, but their sum can still leave the range of a whole number.
    if (!(elapsed < 9.0e18)) throw H3ValueError("视频提示词的镜头时长之和超出范围：" + values::shortest(elapsed));
    // For 65.5 seconds the cast gives 65 and the division 1 minute; the remainder 5.5 prints as
    // "5.500" and is padded to six characters, giving "01:05.500".
    const auto minutes = static_cast<std::int64_t>(elapsed) / 60;
    std::string mm = std::to_string(minutes);
    if (mm.size() < 2) mm.insert(0, 2 - mm.size(), '0');
    std::string ss = fixed(std::fmod(elapsed, 60.0), 3);
    if (ss.size() < 6) ss.insert(0, 6 - ss.size(), '0');
    return mm + ":" + ss;
}

// Decides in build_pattern whether a name is matched with or without word limits; one ideograph in
// the term is enough.
bool has_name_ideograph(std::string_view term) {
    for (char32_t cp : text::to_u32(term))
        if (cp >= 0x3400 && cp <= 0x9FFF) return true;
    return false;
}

// The state of one compilation.
class Compiler {
public:
    // Keeps references to the clip, the images and the options, so these must outlive the object.
    // It serves one run(): the steps append to members that are not cleared, and a second run
    // would repeat them.
    Compiler(const Json& clip, const Json& image_by_id, const H3ReferenceOptions& o)
        : clip_(clip), images_(image_by_id), o_(o), has_library_(!values::is_empty(o.assets)) {}

    H3Reference run();

private:
    // ---- names ----
    std::string to_id(const Json& mention);
    std::string display_name(const std::string& id) const;

    // ---- cleaning ----
    std::string substitute(const std::string& s) const;
    // Names become subject labels after the cleaning, so the cleaner works on the clip's own words
    // and not on inserted labels.
    std::string visual(const Json& value) const { return substitute(visual_action_words(text_of(value), words_)); }
    std::string visual(const std::string& s) const { return substitute(visual_action_words(s, words_)); }
    std::string description_of(const std::string& id) const;

    void collect_lines();
    void resolve_subjects();
    void write_subject_sections();
    void build_pattern();
    std::string timeline();
    std::string timed_sentence(const Json& entry, double start);

    const Json& clip_;
    const Json& images_;
    const H3ReferenceOptions& o_;
    // False leaves each normalized mention as its own id and its own display name.
    bool has_library_;

    Slots picture_slots_, audio_slots_;
    // Tells a map passed by the caller, which must cover every subject, from one derived from the
    // images, which covers them by construction.
    bool explicit_pictures_ = false;

    // Points at the entry inside the clip instead of copying it, which holds as long as the clip
    // is neither changed nor destroyed.
    struct Line {
        const Json* entry;
        double start;
    };
    std::vector<Line> lines_;
    Json line_list_ = Json::array();
    // Taken from all kept lines before any text is cleaned; the visual, description and sound
    // cleaners receive it.
    std::vector<std::string> words_;
    std::unordered_map<std::string, std::string> id_cache_;

    std::vector<std::string> appearing_ids_;
    std::vector<ReferenceSlot> image_entries_, audio_entries_;
    // Keyed by resolved id. Subject and picture labels exist for characters with an image, audio
    // labels for those who also have a voice, while speaker numbers go to each named speaker,
    // pictured or not.
    std::unordered_map<std::string, std::string> picture_of_, subj_of_, audio_of_, speaker_of_;
    std::vector<std::string> voices_;
    std::vector<std::string> defs_, retention_;

    // Longest term first once build_pattern is done; the pattern lists its alternatives in the
    // same order.
    std::vector<std::pair<std::string, std::string>> replacements_;
    std::optional<text::Regex> pattern_;
};

// Brings the different spellings of a character to one id, on which the maps of this class depend.
// The canonical name is looked up if there is one, otherwise the mention itself; a mention that
// the library does not know stays its own id. Results are cached under the normalized mention.
std::string Compiler::to_id(const Json& mention) {
    std::string raw = asset_refs::normalize_mention(mention);
    auto cached = id_cache_.find(raw);
    if (cached != id_cache_.end()) return cached->second;
    std::string id = raw;
    if (has_library_) {
        const Json raw_json(raw);
        const std::string canonical = asset_refs::canonical_asset_name(raw_json, o_.assets, CHARACTERS);
        const Json* entry =
            asset_refs::asset_by_name(canonical.empty() ? raw_json : Json(canonical), o_.assets, CHARACTERS);
        if (entry) id = text_of(member(*entry, "id"));
    }
    id_cache_.emplace(std::move(raw), id);
    return id;
}

// Falls back to the id when there is no library, no entry or an empty name, so a definition does
// not lose its name.
std::string Compiler::display_name(const std::string& id) const {
    if (!has_library_) return id;
    const Json* entry = asset_refs::asset_by_name(Json(id), o_.assets, CHARACTERS);
    if (!entry) return id;
    std::string name = text_of(member(*entry, "name"));
    return name.empty() ? id : name;
}

std::string Compiler::description_of(const std::string& id) const {
    return text::cp_left(visual_text_words(text_of(member(o_.character_prompts, id)), words_), DESCRIPTION_LIMIT);
}

// Keeps entries that are objects with a line that is not blank. With nothing kept, lines_ stays
// empty and run() writes the silent rule.
void Compiler::collect_lines() {
    const Json& dialogue = member(clip_, "dialogue");
    if (!dialogue.is_array()) return;
    for (const Json& entry : dialogue) {
        if (!entry.is_object() || text::trim(text_of(member(entry, "line"))).empty()) continue;
        lines_.push_back({&entry, number_of(member(entry, "start_second"), "start_second")});
    }
    // Stable, so two lines that start at the same second keep their order in the clip; the speaker
    // numbers follow from this order.
    std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) { return a.start < b.start; });
    for (const Line& line : lines_) line_list_.push_back(*line.entry);
    words_ = dialogue_words(line_list_);
}

// Settles who is a subject, who speaks and who has a voice, and gives out the labels. Listed
// characters are taken first, then speakers the list leaves out.
void Compiler::resolve_subjects() {
    auto add_subject = [&](const Json& mention) {
        std::string id = to_id(mention);
        // A character without an image is no subject, and one named twice is entered once. Its
        // lines are still spoken under its plain name.
        if (has_key(images_, id) && std::find(appearing_ids_.begin(), appearing_ids_.end(), id) == appearing_ids_.end())
            appearing_ids_.push_back(std::move(id));
    };
    const Json& characters = member(clip_, "characters");
    if (characters.is_array())
        for (const Json& mention : characters) add_subject(mention);
    for (const Line& line : lines_) add_subject(member(*line.entry, "speaker"));

    for (const std::string& id : appearing_ids_) {
        // Makes the dereference below valid: a derived map holds each image id, but an explicit
        // one may not.
        if (explicit_pictures_ && !slot_of(picture_slots_, id))
            throw H3ValueError("显式传入的图片槽位表 image_slots 缺少角色 " + id + " 的槽位");
    }
    // Subject numbers follow the picture slots, not the order of the clip. They have no gaps while
    // picture numbers keep theirs: slots 0 and 2 give Subject 1 with Picture 1 and Subject 2 with
    // Picture 3.
    std::stable_sort(appearing_ids_.begin(), appearing_ids_.end(), [&](const std::string& a, const std::string& b) {
        return slot_of(picture_slots_, a).value_or(UNSLOTTED) < slot_of(picture_slots_, b).value_or(UNSLOTTED);
    });
    for (std::size_t k = 0; k < appearing_ids_.size(); ++k) {
        const std::string& id = appearing_ids_[k];
        const std::int64_t slot = *slot_of(picture_slots_, id);
        image_entries_.push_back({slot, text_of(member(images_, id))});
        picture_of_[id] = label(p::PICTURE_LABEL, slot + 1);
        subj_of_[id] = label(p::SUBJECT_LABEL, static_cast<std::int64_t>(k + 1));
    }

    std::vector<std::string> order_ids;
    // Walks the lines by start time, so S1 is whoever speaks first. An empty speaker gets no
    // number.
    for (const Line& line : lines_) {
        std::string id = to_id(member(*line.entry, "speaker"));
        if (!id.empty() && std::find(order_ids.begin(), order_ids.end(), id) == order_ids.end())
            order_ids.push_back(std::move(id));
    }
    for (std::size_t k = 0; k < order_ids.size(); ++k)
        speaker_of_[order_ids[k]] = std::string(p::SPEAKER_PREFIX) + std::to_string(k + 1);

    // A voice is a subject with a sample and an audio slot: an id that an explicit
    // voice_slots map (even an empty one) leaves out is simply no voice.
    for (const std::string& id : order_ids) {
        // Needs picture_of_ to be complete, because a voice line in the retention section names
        // the subject it belongs to.
        if (has_key(o_.voice_by_id, id) && slot_of(audio_slots_, id) && picture_of_.count(id)) voices_.push_back(id);
    }
    std::stable_sort(voices_.begin(), voices_.end(), [&](const std::string& a, const std::string& b) {
        // The filter above admitted only ids with an audio slot, so both dereferences hold a
        // value.
        return *slot_of(audio_slots_, a) < *slot_of(audio_slots_, b);
    });
    for (const std::string& id : voices_) {
        const std::int64_t slot = *slot_of(audio_slots_, id);
        audio_entries_.push_back({slot, text_of(member(o_.voice_by_id, id))});
        audio_of_[id] = label(p::AUDIO_LABEL, slot + 1);
    }
}

// Writes the definition and the retention line of each subject from the same description, so the
// two sections agree. Names inside the description stay as they are, since the pattern does not
// exist yet.
void Compiler::write_subject_sections() {
    std::vector<std::string> descriptions;
    for (const std::string& id : appearing_ids_) {
        const std::string& subject = subj_of_[id];
        const std::string& picture = picture_of_[id];
        std::string description = description_of(id);

        std::string def = subject + std::string(p::IS_THE_CHARACTER) + display_name(id);
        if (!description.empty()) def += ", " + description;
        def += std::string(p::SHOWN_IN) + picture + ".";
        // A voice sample takes precedence; the written voice description is used only for a
        // subject without an audio label.
        if (auto audio = audio_of_.find(id); audio != audio_of_.end()) {
            def += " " + audio->second + std::string(p::VOICE_TIMBRE_REFERENCE) + subject + std::string(p::SPOKEN_LINES);
        } else if (const std::string voice = text_of(member(o_.voice_descriptions, id)); !voice.empty()) {
            def += std::string(p::VOICE_OF) + subject + ": " + visual_text_words(voice, words_) +
                   std::string(p::VOICE_DESCRIPTION_END);
        }
        defs_.push_back(std::move(def));

        std::string keep = subject + std::string(p::APPEARS_THROUGHOUT) + picture;
        if (!description.empty()) keep += std::string(p::KEEP) + description + std::string(p::UNCHANGED);
        keep += p::ONLY_POSE_CHANGES;
        retention_.push_back(std::move(keep));
    }
    if (defs_.empty()) defs_.emplace_back(p::NO_SUBJECTS);
    // Voices are a subset of the subjects, so these lookups find existing entries and insert none.
    for (const std::string& id : voices_)
        retention_.push_back(audio_of_[id] + std::string(p::AUDIO_REFERENCE) + subj_of_[id] +
                             std::string(p::AUDIO_REFERENCE_END));
    retention_.emplace_back(p::PORTRAIT_BACKGROUND_RULE);
}

// Collects the display name and the id of each subject as terms for its label and joins them into
// one regex. Without subjects the pattern stays unset and substitute returns its input.
void Compiler::build_pattern() {
    for (const std::string& id : appearing_ids_) {
        for (const std::string& term : {display_name(id), id}) {
            if (term.empty()) continue;
            auto it = std::find_if(replacements_.begin(), replacements_.end(),
                                   [&](const auto& r) { return r.first == term; });
            // A term that two subjects share is listed once and stands for the later subject.
            if (it != replacements_.end())
                it->second = subj_of_[id];
            else
                replacements_.emplace_back(term, subj_of_[id]);
        }
    }
    if (replacements_.empty()) return;
    // A regex alternation takes the first alternative that fits. With 林 before 林月, the text 林月
    // would become the label of 林 followed by a stray 月.
    std::stable_sort(replacements_.begin(), replacements_.end(), [](const auto& a, const auto& b) {
        return text::cp_length(a.first) > text::cp_length(b.first);
    });
    std::string source;
    for (const auto& [term, subject] : replacements_) {
        if (!source.empty()) source += '|';
        // Chinese is written without blanks, so such a name must match in the middle of a text.
        // Other terms need limits, or the id "li" would match inside "light". The limits test
        // ASCII characters alone, so "li" directly before a Chinese character still matches.
        if (has_name_ideograph(term))
            source += text::regex_escape(term);
        else
            source += "(?<![a-zA-Z0-9_])" + text::regex_escape(term) + "(?![a-zA-Z0-9_])";
    }
    pattern_.emplace(source);
}

// Replaces all terms in one pass, so inserted labels are not searched again. Replacing term by
// term would let the id "1" change the digit of a Subject 1 label.
std::string Compiler::substitute(const std::string& s) const {
    if (!pattern_ || s.empty()) return s;
    return pattern_->sub(
        [&](const text::Match& m) {
            const std::string found = m.str();
            for (const auto& [term, subject] : replacements_)
                if (term == found) return subject;
            return found;
        },
        s);
}

// Builds the sentence for one line, such as: From 1.50s to 3.20s, only Subject 1 (S1) speaks, then
// the performance, the audio label and the tagged words. Optional parts bring their own comma, so
// leaving one out keeps the sentence whole.
std::string Compiler::timed_sentence(const Json& entry, double start) {
    const Json& speaker = member(entry, "speaker");
    const std::string who = to_id(speaker);
    std::string speaker_label;
    if (auto s = subj_of_.find(who); s != subj_of_.end()) {
        speaker_label = s->second;
    } else {
        // A speaker without an image is named by the clip's own text, less leading @ signs and
        // provider tags, which could pass for a real reference.
        const std::string raw = text_of(speaker);
        const auto first = raw.find_first_not_of('@');
        speaker_label = provider_tag_pattern().sub("", first == std::string::npos ? "" : raw.substr(first));
    }
    const auto number = speaker_of_.find(who);
    // Apart from removed tags the words stay as written; they do not go through visual(), so a
    // character's name inside a line is spoken and not turned into a label.
    const std::string words = provider_tag_pattern().sub("", text_of(member(entry, "line")));

    const Json& end = member(entry, "end_second");
    // Without an end second the estimated speaking time is added to the start. It is measured on
    // the words without tags, which are the ones spoken.
    const double finish =
        text_of(end).empty() ? start + dialogue::line_seconds(Json(words)) : number_of(end, "end_second");

    std::string performance = performance_phrase(member(entry, "delivery"));
    const std::vector<std::string> risks = dialogue::homophone_risks_text(words);
    if (!risks.empty()) {
        std::string warning =
            std::string(p::HOMOPHONE_WARNING) + text::join(risks, ", ") + std::string(p::HOMOPHONE_WARNING_END);
        performance = performance.empty() ? warning : performance + ", " + warning;
    }

    std::string out(p::LINE_FROM);
    out += fixed(start, 2);
    out += p::LINE_TO;
    out += fixed(finish, 2);
    out += p::LINE_ONLY;
    out += speaker_label;
    if (number != speaker_of_.end()) {
        out += p::SPEAKER_NUMBER_OPEN;
        out += number->second;
        out += p::SPEAKER_NUMBER_CLOSE;
    }
    out += p::LINE_SPEAKS;
    if (!performance.empty()) out += ", " + performance;
    if (auto audio = audio_of_.find(who); audio != audio_of_.end()) {
        out += p::LINE_VOICE;
        out += audio->second;
    }
    out += p::LINE_WORDS;
    out += words;
    out += p::LINE_END;
    return out;
}

H3Reference Compiler::run() {
    // An empty object counts as explicit: any subject then lacks a slot and the call throws,
    // whereas null derives the slots from the image ids.
    explicit_pictures_ = !o_.image_slots.is_null();
    picture_slots_ = slot_map(explicit_pictures_ ? o_.image_slots : _stable_slots(images_), "图片槽位表 image_slots ");
    // The same choice for voices, but an id left out here just has no voice.
    audio_slots_ = slot_map(o_.voice_slots.is_null() ? _stable_slots(o_.voice_by_id) : o_.voice_slots,
                            "音频槽位表 voice_slots ");

    collect_lines();
    resolve_subjects();
    write_subject_sections();
    build_pattern();

    const std::string orientation(o_.aspect_ratio == "16:9" ? p::LANDSCAPE : p::PORTRAIT);
    // Trimmed and lower-cased, so " 1080P " is written as "1080p".
    std::string tier = text::ascii_lower(text::trim(o_.resolution));
    if (tier.empty()) tier = p::DEFAULT_TIER;
    const std::string output_format = std::string(p::OUTPUT_FORMAT) + orientation + ", " + tier +
                                      std::string(p::TARGET_QUALITY);
    std::string style_name = o_.style_name;
    // The option wins over the clip's own style. With neither set, style stays empty and the
    // realistic wording is used in the opening and the summary.
    if (style_name.empty()) style_name = text_of(member(clip_, "visual_style"));
    std::optional<std::string> style;
    if (!style_name.empty()) style = visual_style::preset(Json(style_name)).h3_phrase;

    // The timeline.
    const Json& shots_value = member(clip_, "shots");
    static const Json no_shots = Json::array();
    const Json& shots = shots_value.is_array() ? shots_value : no_shots;
    const Json& transition = member(clip_, "transition_in");
    const Json& anchor_en = member(clip_, "spatial_anchor_en");
    // The English anchor is preferred; the other one is used when it is empty.
    const std::string spatial_anchor =
        visual(text_of(anchor_en).empty() ? member(clip_, "spatial_anchor") : anchor_en);

    std::vector<std::string> timeline;
    double elapsed = 0.0;
    const std::size_t count = shots.size();
    for (std::size_t index = 0; index < count; ++index) {
        const Json& shot = shots[index];
        const std::size_t n = index + 1;
        std::string t;
        if (n == 1 && style) {
            t = std::string(p::STYLED_OPENING) + *style + " " + orientation + std::string(p::STYLED_OPENING_END);
        } else if (n == 1) {
            t = std::string(p::REALISTIC_OPENING) + orientation + std::string(p::REALISTIC_OPENING_END);
        } else {
            t = std::string(p::SHOT_START) + std::to_string(n) + std::string(p::SHOT_AT) + clock_time(elapsed) +
                std::string(p::CAMERA_CUTS_TO);
        }
        // An English description replaces framing, composition and action, and further down also
        // switches off the opening, transition, cut, prop and final-state sentences. Anchor,
        // movement and dialogue are added either way.
        const std::string description = strip_camera_phrasing(member(shot, "description_en"));
        std::vector<std::string> parts;
        if (!description.empty()) {
            parts.push_back(substitute(description));
        } else {
            const std::string framing = text_of(member(shot, "framing"));
            parts.push_back(visual(framing.empty() ? std::string(p::DEFAULT_FRAMING) : framing));
            for (const char* key : {"composition", "action"}) {
                const Json& value = member(shot, key);
                if (!text_of(value).empty()) parts.push_back(visual(value));
            }
        }
        t += text::join(parts, ", ") + ".";
        if (!spatial_anchor.empty()) {
            t += " ";
            t += n == 1 ? p::ANCHOR_FIRST : p::ANCHOR_LATER;
            t += ": " + spatial_anchor + std::string(p::ANCHOR_RULE);
        }
        t += stable_movement(member(shot, "movement"));
        if (description.empty()) {
            if (n == 1) {
                const std::string opening = visual(member(clip_, "continuity_in"));
                const std::string bridge = visual(member(transition, "bridge"));
                if (!opening.empty()) t += std::string(p::OPENING_STATE) + opening + ".";
                // The type of the transition is written only along with a bridge text, and for
                // shot 1 alone.
                if (!bridge.empty())
                    t += std::string(p::ENTRY_TRANSITION) + visual(member(transition, "type")) +
                         std::string(p::ENTRY_TRANSITION_END) + bridge + ".";
            } else if (!text_of(member(shot, "transition")).empty()) {
                t += std::string(p::CUT_CUE) + visual(member(shot, "transition")) + ".";
            }
            for (const std::string& sentence : storyboard_checks::prop_directions(shot))
                t += std::string(p::PROP_CONTINUITY) + visual(sentence) + ".";
        }
        // Shots are laid end to end, so this end is the next shot's start and the time in its
        // label.
        const double end = elapsed + duration_of(member(shot, "duration_seconds"), "duration_seconds");
        for (const Line& line : lines_)
            if (elapsed <= line.start && line.start < end) t += timed_sentence(*line.entry, line.start);
        // Belongs to the clip and not to a shot, hence the test for the last one.
        if (n == count && description.empty() && !text_of(member(clip_, "continuity_out")).empty())
            t += std::string(p::FINAL_STATE) + visual(member(clip_, "continuity_out")) + ".";
        timeline.push_back(std::move(t));
        elapsed = end;
    }
    if (timeline.empty()) timeline.emplace_back(p::NO_SHOTS);

    std::string soundscape = ambient_text_words(member(clip_, "sound"), words_);
    if (soundscape.empty()) soundscape = p::DEFAULT_SOUNDSCAPE;

    std::string prompt(p::SUBJECTS_HEADER);
    prompt += text::join(defs_, "\n");
    prompt += p::SUMMARY_SEPARATOR;
    prompt += p::SUMMARY_START;
    prompt += output_format;
    prompt += p::GENERATE_CLEAN;
    prompt += orientation + " ";
    prompt += style ? *style + std::string(p::CLIP) : std::string(p::LIVE_ACTION_CLIP);
    prompt += p::SUMMARY_END;
    prompt += p::RETENTION_SEPARATOR;
    prompt += text::join(retention_, "\n");
    prompt += p::DETAILED_SEPARATOR;
    // The camera plan comes before the shots because it declares itself authoritative over their
    // wording.
    prompt += clip_camera_directive(clip_, shots);
    prompt += "\n";
    prompt += text::join(timeline, " ");
    prompt += p::IDENTITY_RULE;
    if (style) prompt += std::string(p::STYLE_RULE) + *style + std::string(p::STYLE_RULE_END);
    if (!lines_.empty()) {
        prompt += p::SPEECH_RULE_LINES;
        prompt += p::STRESS_LABEL_RULE;
    } else {
        prompt += p::SPEECH_RULE_SILENT;
    }
    prompt += p::SUBTITLE_RULE_AND_SOUND_HEADER;
    prompt += soundscape;
    prompt += p::MUSIC_SECTION;

    H3Reference result;
    // Works on the assembled text, so it has to follow the last append.
    result.prompt = asset_refs::lock_asset_identity(prompt, true);
    // The entries are in slot order, so the limit keeps the lowest slots; the minimum stops the
    // iterator from passing the end of a shorter list.
    result.images.assign(image_entries_.begin(),
                         image_entries_.begin() + static_cast<std::ptrdiff_t>(std::min(image_entries_.size(), MAX_IMAGE_SLOTS)));
    result.audio.assign(audio_entries_.begin(),
                        audio_entries_.begin() + static_cast<std::ptrdiff_t>(std::min(audio_entries_.size(), MAX_AUDIO_SLOTS)));
    return result;
}

}  // namespace

// Numbers the ids from 0 in byte order, so the slots depend on the set of ids and not on how the
// object was filled: b, a, c gives a 0, b 1, c 2. A value that is no object gives an empty map.
Json _stable_slots(const Json& by_id) {
    std::vector<std::string> keys;
    if (by_id.is_object())
        for (const auto& [key, value] : by_id.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    Json slots = Json::object();
    for (std::size_t k = 0; k < keys.size(); ++k) slots[keys[k]] = static_cast<std::int64_t>(k);
    return slots;
}

H3Reference compile_h3_reference(const Json& clip, const Json& image_by_id, const H3ReferenceOptions& options) {
    return Compiler(clip, image_by_id, options).run();
}

}  // namespace vantoro::h3_reference
