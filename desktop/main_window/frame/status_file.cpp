/*
 * Reads and rewrites a project's status.json and works out how old a record is. Reading and
 * rewriting share one file reader that tells a missing file from an unusable one: read_record
 * turns both into an empty object, while rewrite lets its rules decide. A rewrite holds the
 * storage lock from the read to the write, so the change is applied to the current content. The
 * age comes from parsing the "updated_at" stamp into seconds and comparing it with the wall clock,
 * and the window uses it to spot a "stopping" state that has lasted too long.
 */
#include "desktop/main_window/frame/status_file.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/tables.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vantoro::main_window {

namespace status_file {

namespace fs = std::filesystem;

bool is_terminal(const QString& state) {
    return state == QLatin1String("completed") || state == QLatin1String("awaiting_video") ||
           state == QLatin1String("awaiting_approval") || state == QLatin1String("failed") ||
           state == QLatin1String("cancelled");
}

// Not the complement of is_terminal: an empty or unknown state is neither live nor terminal.
bool is_live(const QString& state) {
    return state == QLatin1String("queued") || state == QLatin1String("running") ||
           state == QLatin1String("stopping");
}

QString text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end()) return {};
    return QString::fromStdString(values::text_or_empty(*it));
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the previous year, which puts the leap day at the
    // end of the year. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    for (std::size_t i = pos; i < pos + count; ++i) {
        // from_chars alone would accept a leading minus and stop early at a letter, so each
        // character is tested first. The cast matters because isdigit is undefined for negative
        // char values.
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    auto r = std::from_chars(s.data() + pos, s.data() + pos + count, out);
    return r.ec == std::errc();
}

struct Stamp {
    double naive = 0;                 // seconds of the written date and time, as if UTC
    std::optional<long> offset;       // seconds east of UTC, when written
};

// Accepts the whole text or nothing: trailing characters, a missing digit or an out-of-range field
// give nullopt. Minutes, seconds, fraction and offset are each optional, so "2024-05-01T12" parses
// as noon.
std::optional<Stamp> parse_stamp(std::string_view s) {
    int year = 0, month = 0, day = 0;
    // The length test stands before s[4] and s[7] are read, so short text is rejected without
    // reading past its end.
    if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day)) {
        return std::nullopt;
    }
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1]) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table allows 29 days for February in any year; this removes the rest, so 2024-02-29
    // passes and 2023-02-29 does not.
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    Stamp stamp;
    stamp.naive = static_cast<double>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) * 86400.0;
    if (s.size() == 10) return stamp;
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    std::size_t pos = 11;
    int hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 2, hour) || hour > 23) return std::nullopt;
    pos += 2;
    if (pos < s.size() && s[pos] == ':') {
        if (!digits(s, pos + 1, 2, minute) || minute > 59) return std::nullopt;
        pos += 3;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, second) || second > 59) return std::nullopt;
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                std::size_t end = pos + 1;
                while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
                if (end == pos + 1) return std::nullopt;
                double fraction = 0;
                double scale = 0.1;
                for (std::size_t i = pos + 1; i < end; ++i, scale /= 10) fraction += (s[i] - '0') * scale;
                stamp.naive += fraction;
                pos = end;
            }
        }
    }
    stamp.naive += hour * 3600.0 + minute * 60.0 + second;
    if (pos == s.size()) return stamp;
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
        stamp.offset = 0;
        return stamp;
    }
    if (s[pos] != '+' && s[pos] != '-') return std::nullopt;
    const long sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || oh > 23) return std::nullopt;
    std::size_t rest = pos + 3;
    // Takes "+05", "+0530" and "+05:30"; the last two give 5 * 3600 + 30 * 60 = 19800 seconds. A
    // colon without two digits after it fails.
    if (rest < s.size()) {
        if (s[rest] == ':') ++rest;
        if (!digits(s, rest, 2, om) || om > 59 || rest + 2 != s.size()) return std::nullopt;
    }
    stamp.offset = sign * (oh * 3600L + om * 60L);
    return stamp;
}

}  // namespace

std::optional<double> age_of_stamp(const std::string& text) {
    const auto stamp = parse_stamp(text);
    if (!stamp) return std::nullopt;
    const auto now = vantoro::clock().wall_now();
    const double now_utc = timestamps::epoch_seconds(now);
    // Local time east of UTC is ahead, so the offset is subtracted to reach UTC: 12:30+02:00 is
    // 10:30 UTC. Without an offset, now is moved to local time instead. A stamp in the future
    // gives a negative age.
    if (stamp->offset) return now_utc - (stamp->naive - static_cast<double>(*stamp->offset));
    return now_utc + static_cast<double>(vantoro::clock().utc_offset_seconds(now)) - stamp->naive;
}

namespace {

enum class ReadOutcome { missing, unreadable, ok };

ReadOutcome read_file(const fs::path& path, Json& out) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return ec ? ReadOutcome::unreadable : ReadOutcome::missing;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadOutcome::unreadable;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return ReadOutcome::unreadable;
    try {
        out = json::parse(buffer.str());
    } catch (const std::exception&) {
        return ReadOutcome::unreadable;
    }
    // Valid JSON of another type counts as ok with an empty record, so rewrite goes on with it
    // even when replace_unreadable is false.
    if (!out.is_object()) out = Json::object();
    return ReadOutcome::ok;
}

}  // namespace

Json read_record(const fs::path& folder) {
    Json record;
    if (folder.empty() || read_file(folder / "status.json", record) != ReadOutcome::ok) return Json::object();
    return record;
}

void set_state(Json& record, const QString& state, const QString& message) {
    if (!record.is_object()) record = Json::object();
    record["state"] = state.toStdString();
    record["message"] = message.toStdString();
}

std::optional<Json> rewrite(const fs::path& folder, const std::function<bool(Json&)>& change, RewriteRules rules) {
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    const fs::path path = folder / "status.json";
    // Held until return, so no other holder of this lock can write between the read and the write.
    // Being recursive, it can be taken again on the same thread, for instance inside `change`.
    std::lock_guard<std::recursive_mutex> guard(storage::lock());
    Json record;
    switch (read_file(path, record)) {
        case ReadOutcome::missing:
            if (!rules.create_missing) return std::nullopt;
            record = Json::object();
            break;
        case ReadOutcome::unreadable:
            if (!rules.replace_unreadable) return std::nullopt;
            record = Json::object();
            break;
        case ReadOutcome::ok:
            break;
    }
    // On false the edits `change` may already have made are dropped with the local record.
    if (!change(record)) return std::nullopt;
    try {
        storage::write_json(path, record);
    } catch (const std::exception&) {
        // The next tick reads the old record and decides again.
    }
    return record;
}

}  // namespace status_file

double MainWindow::_status_updated_age(const Json& data) {
    const QString stamp = status_file::text_of(data, "updated_at");
    // A missing or unparsable stamp counts as age 0, that is, as just written.
    if (stamp.isEmpty()) return 0.0;
    return status_file::age_of_stamp(stamp.toStdString()).value_or(0.0);
}

bool MainWindow::_is_stale_stopping(const Json& data) {
    if (status_file::text_of(data, "state") != QLatin1String("stopping")) return false;
    return _status_updated_age(data) > STOPPING_STALE_SECONDS;
}

}  // namespace vantoro::main_window
