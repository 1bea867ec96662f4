/*
 * Brings the spoken references of the shots into line with the source ledger.
 * _relocate_spoken_refs moves references that sit in a shot of the wrong scene;
 * _reorder_spoken_refs leaves the places alone and deals the references out again in ledger order.
 * Both flatten the clips with shot_sequence and write through its pointers, so the clip and shot
 * lists must not grow or shrink meanwhile. Both may add a speaker to a shot's characters, and
 * neither takes one away.
 */
#include "app/storyboard_checks/spoken_refs.h"

#include "app/text.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace vantoro::storyboard_checks {

namespace {

// Every shot object of every clip object whose `shots` is a list, in episode order.
std::vector<Json*> shot_sequence(Json& clips) {
    std::vector<Json*> shots;
    if (!clips.is_array()) return shots;
    for (auto& clip : clips) {
        if (!clip.is_object()) continue;
        auto it = clip.find("shots");
        if (it == clip.end() || !it->is_array()) continue;
        for (auto& shot : *it) {
            if (shot.is_object()) shots.push_back(&shot);
        }
    }
    return shots;
}

bool lists(const Json& characters, const std::string& name) {
    if (!characters.is_array()) return false;
    return std::any_of(characters.begin(), characters.end(),
                       [&](const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == name; });
}

}  // namespace

// A reference may be an object with an "id" or a bare value; both forms lead to the same id text.
std::string spoken_ref_id(const Json& element) {
    return element.is_object() ? _text(field(element, "id")) : _text(element);
}

void _relocate_spoken_refs(Json& clips, const Sources& sources) {
    const std::vector<Json*> shots = shot_sequence(clips);
    // Also keeps shots.size() - 1 below from wrapping around.
    if (shots.empty()) return;
    struct Misplaced {
        std::string id;
        std::ptrdiff_t order;
        std::size_t p;
        Json entry;  // a copy: the lists it came from change while records are handled
    };
    // Shot index of each line that already sits in its own scene. emplace keeps the first place if
    // a line is spoken more than once.
    std::unordered_map<std::string, std::size_t> anchors;
    std::vector<Misplaced> misplaced;
    for (std::size_t p = 0; p < shots.size(); ++p) {
        const Json& spoken = field(*shots[p], "spoken");
        if (!spoken.is_array()) continue;
        const std::string shot_scene = _text(field(*shots[p], "scene_id"));
        for (const auto& entry : spoken) {
            const std::string id = spoken_ref_id(entry);
            const Json* row = sources.find(id);
            // Ids the ledger does not know are neither moved nor used as anchors.
            if (row == nullptr) continue;
            if (_text(field(*row, "scene_id")) == shot_scene) {
                anchors.emplace(id, p);
            } else {
                misplaced.push_back({id, sources.position(id), p, entry});
            }
        }
    }
    // Ledger order matters: each line placed becomes an anchor and narrows the search for the
    // lines after it.
    std::stable_sort(misplaced.begin(), misplaced.end(),
                     [](const Misplaced& a, const Misplaced& b) { return a.order < b.order; });

    const auto ledger_order = [&](const Json& element) {
        const auto pos = sources.position(spoken_ref_id(element));
        // Unknown ids sort behind all known ones, and the stable sort keeps their order among
        // themselves.
        return pos < 0 ? std::numeric_limits<std::ptrdiff_t>::max() : pos;
    };
    for (const auto& record : misplaced) {
        // A line that already has a right place needs no new one; its misplaced copy is just
        // removed further down.
        if (anchors.find(record.id) == anchors.end()) {
            std::size_t lower = 0;
            std::size_t upper = shots.size() - 1;
            bool has_lower = false, has_upper = false;
            for (const auto& [other, position] : anchors) {
                const auto other_order = sources.position(other);
                if (other_order < record.order) {
                    if (!has_lower || position > lower) lower = position;
                    has_lower = true;
                } else if (other_order > record.order) {
                    if (!has_upper || position < upper) upper = position;
                    has_upper = true;
                }
            }
            const Json& row = *sources.find(record.id);
            const std::string scene = _text(field(row, "scene_id"));
            const std::string speaker = _text(field(row, "speaker"));
            std::ptrdiff_t chosen = -1;
            // false sorts before true, so a shot that already lists the speaker beats a nearer one
            // that does not. From shot 4, shot 3 without the speaker has {true, 1} and shot 7 with
            // the speaker has {false, 3}, so shot 7 wins. Equal keys keep the earlier shot.
            std::pair<bool, std::size_t> best_key{true, 0};
            // Anchors that contradict ledger order can put lower above upper; the loop then does
            // not run and the reference stays put.
            for (std::size_t c = lower; c <= upper && lower <= upper; ++c) {
                const Json& shot = *shots[c];
                if (_text(field(shot, "scene_id")) != scene) continue;
                auto spoken_it = shot.find("spoken");
                if (spoken_it != shot.end() && !spoken_it->is_array()) continue;
                const std::pair<bool, std::size_t> key{!lists(field(shot, "characters"), speaker),
                                                       c > record.p ? c - record.p : record.p - c};
                if (chosen < 0 || key < best_key) {
                    chosen = static_cast<std::ptrdiff_t>(c);
                    best_key = key;
                }
            }
            if (chosen < 0) continue;  // stays on its wrong shot
            Json& target = *shots[static_cast<std::size_t>(chosen)];
            const Json& cast = field(target, "characters");
            if (!lists(cast, speaker)) {
                // The list is extended as a copy, since cast may refer into the very shot that is
                // written below.
                Json copy = cast.is_array() ? cast : Json::array();
                copy.push_back(speaker);
                const std::string action = _text(field(target, "action"));
                target["characters"] = std::move(copy);
                target["action"] = text::trim(action + " 构图兼顾" + speaker + "说话时的面部和口型。");
            }
            Json& spoken = target["spoken"];
            // operator[] creates a null for a missing key, which becomes an empty list here.
            if (!spoken.is_array()) spoken = Json::array();
            spoken.push_back(record.entry);
            std::vector<Json> items(spoken.begin(), spoken.end());
            std::stable_sort(items.begin(), items.end(),
                             [&](const Json& a, const Json& b) { return ledger_order(a) < ledger_order(b); });
            spoken = Json(std::move(items));
            // Bounds the records still to come, and makes a further misplaced copy of this line a
            // plain removal.
            anchors[record.id] = static_cast<std::size_t>(chosen);
        }
        // Found by value, as earlier moves may have shifted the indexes. The chosen shot has the
        // line's scene and this one does not, so the entry just added is never the one removed.
        Json& old = (*shots[record.p])["spoken"];
        if (!old.is_array()) continue;
        for (auto it = old.begin(); it != old.end(); ++it) {
            if (*it == record.entry) {
                old.erase(it);
                break;
            }
        }
    }
}

// The slots keep their shot and index; only the references in them change hands. Bare text
// elements and unknown ids are not slots and stay where they are. Returns one note if anything
// moved, however many, and nothing otherwise.
std::vector<std::string> _reorder_spoken_refs(Json& clips, const Sources& sources) {
    struct Slot {
        Json* shot;
        std::size_t index;
        std::ptrdiff_t order;
    };
    std::vector<Slot> slots;
    for (Json* shot : shot_sequence(clips)) {
        const Json& spoken = field(*shot, "spoken");
        if (!spoken.is_array()) continue;
        for (std::size_t i = 0; i < spoken.size(); ++i) {
            if (!spoken[i].is_object()) continue;
            const auto pos = sources.position(spoken_ref_id(spoken[i]));
            if (pos >= 0) slots.push_back({shot, i, pos});
        }
    }
    if (slots.size() < 2) return {};
    bool ordered_already = true;
    for (std::size_t i = 1; i < slots.size(); ++i) {
        if (slots[i].order < slots[i - 1].order) {
            ordered_already = false;
            break;
        }
    }
    if (ordered_already) return {};

    // dealt[i] is the slot whose reference goes into slot i. Ledger orders 5, 3, 4 give dealt 1,
    // 2, 0, so the first slot receives the second reference.
    std::vector<std::size_t> dealt(slots.size());
    for (std::size_t i = 0; i < dealt.size(); ++i) dealt[i] = i;
    std::stable_sort(dealt.begin(), dealt.end(),
                     [&](std::size_t a, std::size_t b) { return slots[a].order < slots[b].order; });
    // Copies of the references first: the lists are rewritten below.
    std::vector<Json> refs;
    refs.reserve(slots.size());
    for (const auto& slot : slots) refs.push_back((*slot.shot)["spoken"][slot.index]);

    // Slots of one shot are consecutive in board order; each shot is rewritten once.
    std::size_t i = 0;
    while (i < slots.size()) {
        Json* shot = slots[i].shot;
        Json spoken = (*shot)["spoken"];  // non-slot elements keep their positions
        const Json& characters = field(*shot, "characters");
        Json cast = characters.is_array() ? characters : Json::array();
        for (; i < slots.size() && slots[i].shot == shot; ++i) {
            const Json& received = refs[dealt[i]];
            spoken[slots[i].index] = received;
            // The received reference brings its own speaker, looked up through the slot it came
            // from; orders are never negative here, so the cast to an index holds. Speakers whose
            // lines have left the shot stay listed.
            const std::string speaker = _text(field(sources.row(static_cast<std::size_t>(slots[dealt[i]].order)), "speaker"));
            if (!lists(cast, speaker)) cast.push_back(speaker);
        }
        (*shot)["spoken"] = std::move(spoken);
        (*shot)["characters"] = std::move(cast);
    }
    return {REORDER_NOTE};
}

}  // namespace vantoro::storyboard_checks
