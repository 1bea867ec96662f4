// The peak resident size and the time of one novel import read (`read_novels`), the file
// made first and the peak counted from just before the read.
//
//   novel_import_probe txt MB         a UTF-8 text of MB megabytes of Chinese prose
//   novel_import_probe texts MB       that prose in UTF-8 and in GB 18030, MB megabytes each,
//                                     read one after the other in one run
//   novel_import_probe docx MB        a .docx whose body holds MB megabytes of that prose
//   novel_import_probe bomb MB        a .docx whose main part inflates to MB megabytes of
//                                     text while the archive declares it 100 bytes long
//   novel_import_probe empty MB       a .docx of MB megabytes of empty paragraphs
//   novel_import_probe attribute MB   a .docx whose paragraph carries one attribute of MB
//                                     megabytes (one token the XML parser must hold whole)
//   novel_import_probe chapters N     a novel of N chapter files of some 6 KB, in GBK and then in
//                                     Big5, each read by one import (the time of the best of 3)
//
// Goal for chapters: 2,000 files at most 1.15 times the time before encodings were judged by
// evidence (iconv's modules and ICU's detector are opened once a thread, not once a file).
// Goals: a 200 MB text within 2.5x its size, UTF-8 or GB 18030, read in no more time than
// before the encoding of a text was judged (1.2-1.6 s for 200 MB of UTF-8 on the reference box); every document bomb refused or read within
// the part cap (512 MB) plus what its text holds, never more than a couple of copies.
#include "desktop/novel_import.h"
#include "tests/support/resident_size.h"
#include "tests/support/temp_dir.h"

#include <zip.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <vector>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
namespace novel_import = vantoro::novel_import;
namespace testing = vantoro::testing;

namespace {

const std::string PROSE = "林远站在桥头，雨下得很大。她说：“回家吧。”他没有回头。";
// PROSE in GB 18030.
const std::string GB_PROSE =
    "\xC1\xD6\xD4\xB6\xD5\xBE\xD4\xDA\xC7\xC5\xCD\xB7\xA3\xAC\xD3\xEA\xCF\xC2\xB5\xC3\xBA\xDC\xB4\xF3\xA1\xA3"
    "\xCB\xFD\xCB\xB5\xA3\xBA\xA1\xB0\xBB\xD8\xBC\xD2\xB0\xC9\xA1\xA3\xA1\xB1\xCB\xFB\xC3\xBB\xD3\xD0\xBB\xD8"
    "\xCD\xB7\xA1\xA3";
const std::string HEAD = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

// Writes `total` bytes made of `head`, repeats of `unit` and `tail` to `file` without
// holding them.
void write_stream(const fs::path& file, const std::string& head, const std::string& unit, std::size_t total,
                  const std::string& tail) {
    std::ofstream out(file, std::ios::binary);
    out << head;
    std::string block;
    while (block.size() < (1u << 20)) block += unit;
    std::size_t written = head.size();
    while (written + tail.size() < total) {
        const std::size_t n = std::min(block.size(), total - tail.size() - written);
        out.write(block.data(), static_cast<std::streamsize>(n - n % unit.size()));
        written += n - n % unit.size();
        if (n < unit.size()) break;
    }
    out << tail;
}

fs::path docx_of(const testing::TempDir& dir, const fs::path& xml, std::int64_t declared) {
    const fs::path file = dir / "novel.docx";
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    zip_file_add(z, "word/document.xml", zip_source_file(z, xml.c_str(), 0, -1), 0);
    zip_set_file_compression(z, 0, ZIP_CM_DEFLATE, 9);
    zip_close(z);
    fs::remove(xml);
    if (declared >= 0) {
        // The sizes the archive declares, rewritten as a crafted archive would.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto size = static_cast<std::uint32_t>(declared);
        for (auto [sig, at] : {std::pair{std::string("PK\x03\x04", 4), 22}, std::pair{std::string("PK\x01\x02", 4), 24}}) {
            const auto pos = bytes.find(sig);
            f.seekp(static_cast<std::streamoff>(pos + at));
            f.write(reinterpret_cast<const char*>(&size), 4);
        }
    }
    return file;
}

long peak_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Reads `file` once and prints what came of it, its time and the peak resident size.
void measure(const std::string& label, const fs::path& file) {
    std::cout << label << ": file " << (fs::file_size(file) >> 10) << " kB, resident before "
              << (vantoro::testing::resident_kb() >> 10) << " MB\n";
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
        const auto novel = novel_import::read_novels({file});
        outcome = "read " + std::to_string(novel.merged.size() >> 20) + " MB of text";
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << outcome << "\npeak " << (peak_kb() >> 10) << " MB, " << seconds << " s\n";
}

// `utf8` in the encoding `to`.
std::string encoded(const char* to, const std::string& utf8) {
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size(), out_left = out.size();
    char* at = out.data();
    iconv(cd, &in, &in_left, &at, &out_left);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// A novel of `count` chapter files in `encoding`, read by one import: the best time of three.
void measure_chapters(const testing::TempDir& dir, const char* encoding, const std::string& prose, int count) {
    const fs::path folder = dir / encoding;
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int k = 1; k <= count; ++k) {
        std::string chapter = "第" + std::to_string(k) + "章\n";
        while (chapter.size() < 9000) chapter += "　　" + prose + "\n";
        files.push_back(folder / ("第" + std::to_string(k) + "章.txt"));
        std::ofstream(files.back(), std::ios::binary) << encoded(encoding, chapter);
    }
    double best = 1e9, best_cpu = 1e9;
    std::string outcome;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        try {
            const auto novel = novel_import::read_novels(files);
            outcome = "read " + std::to_string(novel.merged.size() >> 10) + " kB of text";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best_cpu = std::min(best_cpu, static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
    }
    // The processor time tells more than the wall time on a busy machine.
    std::cout << encoding << " x " << count << ": " << outcome << ", " << best << " s (processor " << best_cpu << " s)\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: novel_import_probe txt|texts|docx|bomb|empty|attribute MB | chapters N\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::size_t bytes = std::stoul(argv[2]) << 20;
    testing::TempDir dir("vantoro-import-probe");
    if (mode == "chapters") {
        const int count = std::stoi(argv[2]);
        measure_chapters(dir, "GBK", PROSE, count);
        measure_chapters(dir, "BIG5", "林遠站在橋頭，雨下得很大。她說：「回家吧。」他沒有回頭。", count);
        return 0;
    }
    if (mode == "texts") {
        // The same prose in GB 18030: 第 is B5 DA and so on, two bytes a character.
        const fs::path utf8 = dir / "utf8.txt", gb = dir / "gb18030.txt";
        write_stream(utf8, "", PROSE + "\n", bytes, "");
        write_stream(gb, "", GB_PROSE + "\n", bytes, "");
        measure("UTF-8", utf8);
        fs::remove(utf8);
        measure("GB 18030", gb);
        return 0;
    }
    fs::path file;
    if (mode == "txt") {
        file = dir / "novel.txt";
        write_stream(file, "", PROSE + "\n", bytes, "");
    } else {
        const fs::path xml = dir / "document.xml";
        std::int64_t declared = -1;
        if (mode == "docx") {
            write_stream(xml, HEAD, "<w:p><w:r><w:t>" + PROSE + "</w:t></w:r></w:p>", bytes, "</w:body></w:document>");
        } else if (mode == "bomb") {
            write_stream(xml, HEAD + "<w:p><w:r><w:t>", PROSE, bytes, "</w:t></w:r></w:p></w:body></w:document>");
            declared = 100;
        } else if (mode == "empty") {
            write_stream(xml, HEAD, "<w:p/>", bytes, "<w:p><w:r><w:t>尾</w:t></w:r></w:p></w:body></w:document>");
        } else if (mode == "attribute") {
            write_stream(xml, HEAD + "<w:p w:x=\"", "a", bytes, "\"><w:r><w:t>尾</w:t></w:r></w:p></w:body></w:document>");
        } else {
            std::cerr << "unknown mode " << mode << '\n';
            return 2;
        }
        file = docx_of(dir, xml, declared);
    }
    measure(mode, file);
}
