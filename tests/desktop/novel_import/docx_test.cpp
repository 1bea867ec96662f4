// The .docx reader on documents as Word and WPS write them: a novel laid out in a table under its
// title, list numbers in East Asian formats, a Word document judged by its bytes whatever its
// name, and lists made to write far more numbers than any document.
#include "desktop/novel_import.h"
#include "desktop/novel_import/docx.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "vantoro_source_root.h"

// A namespace of its own: the test area is built as one unit with the other import tests.
namespace vantoro::novel_import::docx_rows {
namespace {

using testing::read_file;
using testing::TempDir;

const fs::path FIXTURES = fs::path(VANTORO_SOURCE_ROOT) / "tests/desktop/novel_import/fixtures";

// A copy of the fixture document at `target` whose main part is `xml` (and whose list numbering
// is `numbering`, when given).
void write_docx(const fs::path& target, const std::string& xml, const std::string& numbering = {}) {
    fs::create_directories(target.parent_path());
    fs::copy_file(FIXTURES / "novel.docx", target, fs::copy_options::overwrite_existing);
    zip_t* z = zip_open(target.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    const std::pair<const char*, const std::string*> members[] = {{"word/document.xml", &xml},
                                                                   {"word/numbering.xml", &numbering}};
    for (const auto& [member, content] : members) {
        if (content->empty()) continue;
        zip_source_t* src = zip_source_buffer(z, content->data(), content->size(), 0);
        ASSERT_GE(zip_file_add(z, member, src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

constexpr const char* DOCUMENT =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

std::string para(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }

// A table of one column whose cells hold `lines`, one paragraph each.
std::string table(const std::vector<std::string>& lines) {
    std::string xml = "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"8296\"/></w:tblGrid>";
    for (const std::string& line : lines) xml += "<w:tr><w:tc><w:tcPr/>" + para(line) + "</w:tc></w:tr>";
    return xml + "</w:tbl>";
}

// One level of a list: its number format, "%N" as its text and its start value.
std::string level(int ilvl, const std::string& format, int start) {
    return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
           "\"/><w:numFmt w:val=\"" + format + "\"/><w:suff w:val=\"space\"/><w:lvlText w:val=\"%" +
           std::to_string(ilvl + 1) + "\"/></w:lvl>";
}

// A paragraph numbered by the list `num` at level `ilvl`.
std::string numbered(int num, int ilvl, const std::string& text) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" +
           std::to_string(num) + "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Lists in the formats of Chinese, Japanese and Korean documents, each level starting where its
// format shows something of its own.
const std::string EAST_ASIAN_NUMBERING =
    "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimalEnclosedParen", 3) +
    level(1, "decimalEnclosedFullstop", 12) + level(2, "ideographEnclosedCircle", 4) +
    level(3, "ideographLegalTraditional", 12) + level(4, "japaneseLegal", 23) + level(5, "aiueoFullWidth", 2) +
    level(6, "aiueo", 3) + level(7, "irohaFullWidth", 2) + level(8, "iroha", 3) + "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\">" + level(0, "ganada", 2) + level(1, "chosung", 3) +
    level(2, "koreanDigital", 10) + level(3, "koreanCounting", 21) + level(4, "ideographLegalTraditional", 10005) +
    "</w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "</w:numbering>";

// The opening of a novel as its writer typed it.
const std::vector<std::string> CHAPTER = {
    "第一章　雨夜",
    "　　那一年的秋天来得特别早。林远提着行李走出车站的时候，天已经黑了，细雨打在脸上，凉得像针。",
    "　　“少爷，您总算回来了。”一个撑着黑伞的中年人快步走来，接过他手里的箱子。",
    "　　林远没有再说话。两人沿着湿漉漉的石板路往镇子深处走去，远处的寺庙传来晚课的钟声。",
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

class DocxTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DocxTest, DocxGivesEveryCharacterWordShowsOnce) {
    struct Case {
        const char* label;
        std::string body;  // the body's content
        std::string text;  // what the import reads
    };
    const std::vector<Case> cases = {
        {"a title over the novel in one table", para("雨夜归人") + table(CHAPTER) + "<w:p/><w:sectPr/>",
         "雨夜归人\n" + joined(CHAPTER)},
        {"tables holding most of the text, body lines between them",
         para("楔子") + table({CHAPTER[0], CHAPTER[1]}) + para("（上）") + table({CHAPTER[2], CHAPTER[3]}),
         "楔子\n" + CHAPTER[0] + "\n" + CHAPTER[1] + "\n（上）\n" + CHAPTER[2] + "\n" + CHAPTER[3]},
        {"a table beside more body text stays out",
         para(CHAPTER[1]) + table({"人物表", "林远：主角"}) + para(CHAPTER[2]), CHAPTER[1] + "\n" + CHAPTER[2]},
        {"a table first, more body text after it",
         table({"目录"}) + para(CHAPTER[0]) + para(CHAPTER[1]), CHAPTER[0] + "\n" + CHAPTER[1]},
        {"East Asian number formats",
         numbered(1, 0, "项") + numbered(1, 1, "项") + numbered(1, 2, "项") + numbered(1, 3, "项") +
             numbered(1, 4, "项") + numbered(1, 5, "项") + numbered(1, 6, "项") + numbered(1, 7, "项") +
             numbered(1, 8, "项") + numbered(2, 0, "항") + numbered(2, 1, "항") + numbered(2, 2, "항") +
             numbered(2, 3, "항") + numbered(2, 4, "项"),
         "⑶ 项\n⒓ 项\n㊃ 项\n壹拾貳 项\n弐拾参 项\nイ 项\nｳ 项\nロ 项\nﾊ 项\n나 항\nㄷ 항\n일영 항\n이십일 항\n壹萬零伍 项"},
    };
    for (const auto& c : cases) {
        const fs::path docx = dir / "in" / (std::string(c.label) + ".docx");
        write_docx(docx, std::string(DOCUMENT) + c.body + "</w:body></w:document>", EAST_ASIAN_NUMBERING);
        EXPECT_EQ(read_docx(docx), c.text) << c.label;
    }
}

// A Word document is judged by its bytes: a Word 97-2003 file renamed .docx gets the advice for
// .doc, a .docx named .doc is read.
TEST_F(DocxTest, AWordDocumentIsJudgedByItsBytes) {
    const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    const std::string advice = "：本程序不读取 Word 97-2003 文档（.doc）。请在 Word 或 WPS 中打开并另存为 .docx 格式后再导入";
    const fs::path renamed = dir.write("in/旧稿.docx", ole);
    const fs::path real = dir / "in/新稿.doc";
    write_docx(real, std::string(DOCUMENT) + para(CHAPTER[0]) + para(CHAPTER[1]) + "</w:body></w:document>");
    try {
        read_novels({renamed});
        ADD_FAILURE() << "a Word 97 file named .docx was read";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "无法导入「旧稿.docx」" + advice);
    }
    const ImportedNovel novel = read_novels({real});
    EXPECT_EQ(novel.merged, "===== 来源：新稿.doc =====\n\n" + CHAPTER[0] + "\n" + CHAPTER[1]);
    // A .doc that is neither (an RTF file Word saved under that name) keeps the advice.
    const fs::path rtf = dir.write("in/草稿.doc", "{\\rtf1\\ansi 正文}");
    EXPECT_THROW(read_novels({rtf}), ImportError);
}

// Lists made to write far more numbers than any document are refused, before the text is made.
TEST_F(DocxTest, RefusesBadFilesBeforeWritingAnything) {
    std::string numbering = "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                            "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"99999999\"/>"
                            "<w:numFmt w:val=\"upperLetter\"/><w:lvlText w:val=\"";
    for (int i = 0; i < 20000; ++i) numbering += "%1";
    numbering += "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    std::string listed = DOCUMENT;
    for (int i = 0; i < 200000; ++i) listed += "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>";
    listed += "</w:body></w:document>";
    const fs::path hostile = dir / "in/编号.docx";
    write_docx(hostile, listed, numbering);
    const fs::path projects = dir / "projects";
    try {
        read_novels({hostile});
        ADD_FAILURE() << "200,000 numbers of 1 kB were read";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "无法读取 Word 文档「编号.docx」：列表编号的文字超过 8 MB，不像是小说正文");
    }
    EXPECT_FALSE(fs::exists(projects));
}

}  // namespace
}  // namespace vantoro::novel_import::docx_rows
