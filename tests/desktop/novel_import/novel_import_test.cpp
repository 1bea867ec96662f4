#include "desktop/novel_import.h"
#include "desktop/novel_import/docx.h"
#include "desktop/novel_import/encoding.h"
#include "desktop/novel_import/import.h"

#include "app/json.h"
#include "app/text.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/import/novel_drop.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <zip.h>

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstring>
#include <iostream>
#include "vantoro_source_root.h"

#include <sys/stat.h>

namespace vantoro::novel_import {
namespace {

using testing::read_file;
using testing::TempDir;

const fs::path FIXTURES = fs::path(VANTORO_SOURCE_ROOT) / "tests/desktop/novel_import/fixtures";

// A copy of the fixture document at `target` whose main part is `xml` (and whose styles and
// list numbering are `styles` and `numbering`, when given).
void write_docx(const fs::path& target, const std::string& xml, const std::string& styles = {},
                const std::string& numbering = {}) {
    fs::create_directories(target.parent_path());
    fs::copy_file(FIXTURES / "novel.docx", target, fs::copy_options::overwrite_existing);
    zip_t* z = zip_open(target.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    const std::pair<const char*, const std::string*> members[] = {
        {"word/document.xml", &xml}, {"word/styles.xml", &styles}, {"word/numbering.xml", &numbering}};
    for (const auto& [member, content] : members) {
        if (content->empty()) continue;
        zip_source_t* src = zip_source_buffer(z, content->data(), content->size(), 0);
        ASSERT_GE(zip_file_add(z, member, src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string utf16(const std::u16string& s, bool little, bool bom) {
    std::string out;
    auto put = [&](char16_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (little) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    };
    if (bom) put(0xFEFF);
    for (char16_t u : s) put(u);
    return out;
}

TEST(NaturalOrder, SortsByDigitValueAndLowerCasedText) {
    struct Case {
        std::vector<std::string> given, sorted;
    };
    const std::vector<Case> cases = {
        {{"b10.txt", "b2.txt", "b1.md"}, {"b1.md", "b2.txt", "b10.txt"}},
        {{"第10章.txt", "第2章.txt", "第1章.txt"}, {"第1章.txt", "第2章.txt", "第10章.txt"}},
        {{"part2.md", "Part1.md"}, {"Part1.md", "part2.md"}},
        {{"第１０章.txt", "第９章.txt"}, {"第９章.txt", "第１０章.txt"}},
        {{"Chapter10.TXT", "chapter9.txt"}, {"chapter9.txt", "Chapter10.TXT"}},
        // Runs longer than any machine integer still compare by value.
        {{"a100000000000000000000000000001.txt", "a99999999999999999999999999999.txt"},
         {"a99999999999999999999999999999.txt", "a100000000000000000000000000001.txt"}},
        {{"10.txt", "9.txt", "a.txt"}, {"9.txt", "10.txt", "a.txt"}},
        {{"第十章.txt", "第一章.txt"}, {"第一章.txt", "第十章.txt"}},
        {{"/z/b.txt", "/a/c.txt"}, {"/z/b.txt", "/a/c.txt"}},
    };
    for (const auto& c : cases) {
        auto names = c.given;
        std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
        EXPECT_EQ(names, c.sorted) << c.given.front();
    }
    // Leading zeros do not count; equal keys are neither less nor greater.
    EXPECT_FALSE(natural_less("a007.txt", "a7.txt"));
    EXPECT_FALSE(natural_less("a7.txt", "a007.txt"));
    EXPECT_EQ(natural_key("１２.txt")[1], (KeyPiece{true, "12"}));
    // The window's reader of source names uses the same order.
    EXPECT_TRUE(main_window::natural_less(QStringLiteral("第９章.txt"), QStringLiteral("第１０章.txt")));
}

TEST(SourceDisplay, CountsTrimmedNames) {
    struct Case {
        std::vector<std::string> names;
        std::string fallback, big, sub;
    };
    const std::vector<Case> cases = {
        {{}, "选择文件", "选择文件", ""},
        {{"  ", ""}, "source.txt", "source.txt", ""},
        {{" a.txt "}, "x", "a.txt", ""},
        {{"a.txt", "b.txt", "c.txt"}, "x", "a.txt 等 3 份", "已合并 3 份原文"},
        {{"a.txt", " ", "b.txt"}, "x", "a.txt 等 2 份", "已合并 2 份原文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_display(c.names, c.fallback), std::make_pair(c.big, c.sub));
    }
}

TEST(Decoding, TriesUtf8ThenGb18030ThenUtf16) {
    const std::string text = "第一章　风起";  // with an ideographic space
    const std::u16string u16 = u"第一章　风起";
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"utf-8", text},
        {"utf-8 bom", "\xEF\xBB\xBF" + text},
        {"gb18030", "\xB5\xDA\xD2\xBB\xD5\xC2\xA1\xA1\xB7\xE7\xC6\xF0"},
        {"utf-16le bom", utf16(u16, true, true)},
        {"utf-16be bom", utf16(u16, false, true)},
        {"utf-16le", utf16(u16, true, false)},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_text(c.bytes);
        ASSERT_TRUE(decoded.has_value()) << c.label;
        EXPECT_EQ(*decoded, text) << c.label;
    }
    // A BOM followed by a lone surrogate decodes with none of them.
    EXPECT_FALSE(decode_text(std::string("\xFF\xFE\x00\xD8\x41\x00", 6)).has_value());
}

class ImportTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path projects() const { return dir / "projects"; }
    std::size_t project_count() const {
        std::error_code ec;
        if (!fs::exists(projects(), ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()));
    }
};

TEST_F(ImportTest, MergesInNaturalOrderAndWritesTheProjectByteForByte) {
    const fs::path b10 = dir.write("in/b10.txt", "\xEF\xBB\xBF  第十节\n");
    const fs::path b2 = dir.write("in/b2.txt", "\xB5\xDA\xB6\xFE");  // 第二 in GB 18030
    const fs::path b1 = dir.write("in/b1.md", utf16(u"\u3000开头\r\n", true, false));
    const fs::path pdf = dir.write("in/a.pdf", "%PDF");
    const fs::path blank = dir.write("in/a0.TXT", " \n\u3000\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(b1, old);

    const ImportedNovel novel = read_novels({b10, b2, pdf, b1, b2, blank});
    ASSERT_EQ(novel.files, (std::vector<fs::path>{b1, b2, b10}));
    EXPECT_EQ(novel.title, "b1_等3份");
    EXPECT_EQ(novel.merged,
              "===== 来源：b1.md =====\n\n开头\n\n===== 来源：b2.txt =====\n\n第二\n\n===== 来源：b10.txt =====\n\n第十节");

    NewProjectSettings settings;
    settings.visual_style = "真人影视级实拍";
    settings.video_resolution = "720p";
    settings.video_aspect_ratio = "9:16";
    settings.episode_seconds_max = 91;
    const fs::path folder = write_project(novel, settings, projects(), "20260101_080910");
    EXPECT_EQ(folder, projects() / "b1_等3份_20260101_080910");
    EXPECT_EQ(read_file(folder / "source.txt"), novel.merged);
    EXPECT_EQ(read_file(folder / "config.json"), R"({
  "title": "b1_等3份",
  "source_files": [
    "b1.md",
    "b2.txt",
    "b10.txt"
  ],
  "merge_order": [
    "b1.md",
    "b2.txt",
    "b10.txt"
  ],
  "adaptation_strength": 50,
  "generation_mode": "sample",
  "visual_style": "真人影视级实拍",
  "video_resolution": "720p",
  "video_aspect_ratio": "9:16",
  "video_concurrency": 2,
  "episode_count": 48,
  "episode_seconds_min": 60,
  "episode_seconds_max": 91,
  "episode_seconds": 75
})");
    EXPECT_EQ(read_file(folder / "status.json"), R"({
  "state": "ready",
  "stage": "小说导入",
  "progress": 0,
  "message": "小说已导入，等待配置剧本模型"
})");
    EXPECT_EQ(read_file(folder / "originals/b1.md"), read_file(b1));
    EXPECT_EQ(fs::last_write_time(folder / "originals/b1.md"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "originals"), fs::directory_iterator()), 3);
    EXPECT_EQ(success_message(novel), "已合并 3 个文件\n正文字符数：" + std::to_string(text::cp_length(novel.merged)) +
                                          "\n\n下一步请点右上「配置」，在「剧本大模型」中填写模型的服务地址与 API Key（Kimi、GPT 或 DeepSeek），再开始生成。");
    // The same name within the same second is refused and the folder stays as it was.
    try {
        write_project(novel, settings, projects(), "20260101_080910");
        FAIL();
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "项目目录已存在：b1_等3份_20260101_080910，请稍后再试");
    }
    EXPECT_EQ(read_file(folder / "source.txt"), novel.merged);
}

TEST_F(ImportTest, RefusesBadFilesBeforeWritingAnything) {
    const fs::path good = dir.write("in/a.txt", "正文");
    const fs::path undecodable = dir.write("in/b.txt", std::string("\xFF\xFE\x00\xD8\x41\x00", 6));
    const fs::path truncated = dir / "in/c.docx";
    const std::string docx = read_file(FIXTURES / "novel.docx");
    testing::write_file(truncated, docx.substr(0, docx.size() / 2));
    const fs::path broken = dir / "in/d.docx";
    write_docx(broken, "<w:document xmlns:w=\"x\"><w:body><w:p>");
    const fs::path only_blank = dir.write("in/e.md", "  \n ");
    // Word 97-2003 documents: an OLE compound file.
    const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    const fs::path doc = dir.write("in/第一章.doc", ole);
    const fs::path doc2 = dir.write("in/第二章.DOC", ole);
    const std::string doc_refusal = "：本程序不读取 Word 97-2003 文档（.doc）。请在 Word 或 WPS 中打开并另存为 .docx 格式后再导入";
    struct Case {
        std::vector<fs::path> paths;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {{good, undecodable}, "无法识别文本编码：b.txt"},
        {{good, truncated}, "无法读取 Word 文档「c.docx」："},
        {{good, broken}, "无法读取 Word 文档「d.docx」：正文 XML 格式错误"},
        {{good, dir / "in/missing.txt"}, "无法读取文件「missing.txt」：文件不存在"},
        {{only_blank, dir.write("in/x.pdf", "x")}, "所选文件中没有可用正文"},
        {{doc}, "无法导入「第一章.doc」" + doc_refusal},
        {{dir / "in/x.pdf", doc}, "无法导入「第一章.doc」" + doc_refusal},
        {{only_blank, doc}, "无法导入「第一章.doc」" + doc_refusal},
        // Among good files too: importing the others would leave a chapter out without a word.
        {{good, doc}, "无法导入「第一章.doc」" + doc_refusal},
        {{doc2, good, doc}, "无法导入「第一章.doc」等 2 个文件" + doc_refusal},
    };
    for (const auto& c : cases) {
        try {
            read_novels(c.paths);
            ADD_FAILURE() << c.message_start;
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(project_count(), 0u);
}

// `utf8` in the encoding `to`, by iconv.
std::string encode(const char* to, const std::string& utf8) {
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* at = out.data();
    std::size_t to_left = out.size();
    const std::size_t done = iconv(cd, &in, &in_left, &at, &to_left);
    iconv_close(cd);
    EXPECT_NE(done, static_cast<std::size_t>(-1)) << to << ": " << utf8.substr(0, 60);
    out.resize(out.size() - to_left);
    return out;
}

// `utf8` in GB 18030.
std::string gb18030(const std::string& utf8) { return encode("GB18030", utf8); }

// The first chapter of a novel as its writer typed it: traditional Chinese, Japanese, Korean and
// simplified Chinese prose of some 1,000 characters each.
const std::string TRADITIONAL_CHAPTER = R"(第一章　雨夜歸人

　　那一年的秋天來得特別早。林遠提著行李走出車站的時候，天已經黑了，細雨打在臉上，涼得像針。他站在站前的廣場上，看著對面那一排老舊的騎樓，心裡忽然有些說不出的滋味。十年了，他離開這座小鎮整整十年，街角的雜貨店還在，只是招牌換了新的，門口的老榕樹也還在，樹下卻不見了那個賣燒餅的老伯。

　　「少爺，您總算回來了。」一個撐著黑傘的中年人快步走來，接過他手裡的箱子。林遠認出他是家裡的管家阿福，頭髮已經白了大半。

　　「我爸的身體怎麼樣？」他問。

　　阿福沉默了一會兒，才低聲說：「醫生說，恐怕撐不過這個冬天了。老爺一直在等您，每天都問好幾遍。」

　　林遠沒有再說話。兩人沿著濕漉漉的石板路往鎮子深處走去，雨聲淅淅瀝瀝，遠處的寺廟傳來晚課的鐘聲，一下一下，像是敲在他的心上。他想起小時候，父親總是牽著他的手走過這條路，給他買糖葫蘆，講那些永遠也講不完的故事。後來母親過世，父親變得沉默寡言，父子之間的話越來越少，直到那一天，他們大吵了一架，他摔門而去，再也沒有回來。

　　林家的大宅還是老樣子，紅漆的大門，門楣上掛著祖父親手題寫的匾額。推開門，院子裡的桂花開得正盛，香氣在雨夜裡顯得格外濃郁。正廳的燈亮著，一個瘦削的身影坐在太師椅上，聽見腳步聲，緩緩地抬起頭來。

　　「你回來了。」父親的聲音沙啞而平靜，彷彿他只是出門買了一趟菜。

　　林遠站在門口，喉嚨發緊，半天才擠出一句：「爸，我回來了。」)";
const std::string JAPANESE_CHAPTER = R"(第一章　雨の夜

　その年の秋は、いつもより早くやってきた。駅の改札を出たとき、空はもう暗く、冷たい雨が静かに降り続いていた。田中美咲は古いスーツケースを引きながら、駅前の広場に立ち止まった。十年ぶりに見る故郷の町は、思っていたよりもずっと小さく見えた。商店街の入り口にあった本屋はなくなり、代わりにコンビニエンスストアが明るい光を放っている。

「お嬢さん、お帰りなさい」

　振り向くと、黒い傘を差した男性がこちらに向かって歩いてくるのが見えた。祖母の家で長く働いている山本さんだった。髪はすっかり白くなっていたが、優しい笑顔は昔と少しも変わっていない。

「おばあちゃんの具合はどうですか」と美咲は聞いた。

　山本さんはしばらく黙っていたが、やがて小さな声で答えた。「お医者さんの話では、この冬を越せるかどうか分からないそうです。毎日のように、美咲さんはまだかと聞いていらっしゃいますよ」

　美咲は何も言えなかった。二人は濡れた石畳の道を、町の奥へと歩いていった。遠くのお寺から夕方の鐘の音が聞こえてくる。子供の頃、祖母はいつも美咲の手を引いてこの道を歩き、お菓子を買ってくれたり、昔話を聞かせてくれたりした。母が亡くなってから、祖母は美咲にとってたった一人の家族だった。それなのに、東京で働き始めてからは、電話をすることさえほとんどなくなってしまった。

　祖母の家は昔のままだった。木の門を開けると、庭の金木犀が満開で、甘い香りが雨の中に広がっていた。居間の明かりがついていて、小さな人影が座っているのが見えた。

「美咲、帰ってきたのね」

　祖母の声はかすれていたが、穏やかだった。まるで美咲が、ちょっと買い物に出かけていただけであるかのように。)";
const std::string KOREAN_CHAPTER = R"(제1장 비 오는 밤

그해 가을은 유난히 일찍 찾아왔다. 김민준이 기차역을 나섰을 때 하늘은 이미 어두워져 있었고, 차가운 비가 조용히 내리고 있었다. 그는 낡은 여행 가방을 끌고 역 앞 광장에 멈춰 섰다. 십 년 만에 돌아온 고향은 기억 속의 모습보다 훨씬 작아 보였다. 시장 입구에 있던 서점은 사라지고, 그 자리에는 편의점 하나가 환한 불빛을 내뿜고 있었다.

"도련님, 이제야 오셨군요."

뒤를 돌아보니 검은 우산을 쓴 남자가 이쪽으로 걸어오고 있었다. 할아버지 댁에서 오랫동안 일해 온 박 씨 아저씨였다. 머리는 하얗게 세었지만, 다정한 미소는 예전과 조금도 변하지 않았다.

"할아버지는 좀 어떠세요?" 민준이 물었다.

아저씨는 한참 동안 말이 없다가 낮은 목소리로 대답했다. "의사 선생님 말씀으로는 이번 겨울을 넘기기 어려우실 거라고 합니다. 매일같이 민준이는 아직 안 왔느냐고 물으세요."

민준은 아무 말도 할 수 없었다. 두 사람은 젖은 돌길을 따라 마을 안쪽으로 걸어갔다. 멀리 절에서 저녁 종소리가 들려왔다. 어린 시절, 할아버지는 늘 민준의 손을 잡고 이 길을 걸으며 과자를 사 주시고 옛날이야기를 들려주셨다. 어머니가 돌아가신 뒤로 할아버지는 민준에게 단 하나뿐인 가족이었다. 그런데도 서울에서 일을 시작한 뒤로는 전화조차 거의 드리지 않았다.

할아버지 댁은 옛날 그대로였다. 나무 대문을 열자 마당의 금목서가 활짝 피어 있었고, 달콤한 향기가 빗속으로 퍼져 나갔다. 안방에 불이 켜져 있었고, 작은 그림자 하나가 앉아 있는 것이 보였다.

"민준이 왔구나."

할아버지의 목소리는 쉬어 있었지만 담담했다. 마치 민준이 잠깐 장을 보러 나갔다가 돌아온 것처럼.)";
const std::string SIMPLIFIED_CHAPTER = R"(第一章　雨夜归人

　　那一年的秋天来得特别早。林远提着行李走出车站的时候，天已经黑了，细雨打在脸上，凉得像针。他站在站前的广场上，看着对面那一排老旧的骑楼，心里忽然有些说不出的滋味。十年了，他离开这座小镇整整十年，街角的杂货店还在，只是招牌换了新的，门口的老榕树也还在，树下却不见了那个卖烧饼的老伯。

　　“少爷，您总算回来了。”一个撑着黑伞的中年人快步走来，接过他手里的箱子。林远认出他是家里的管家阿福，头发已经白了大半。

　　“我爸的身体怎么样？”他问。

　　阿福沉默了一会儿，才低声说：“医生说，恐怕撑不过这个冬天了。老爷一直在等您，每天都问好几遍。”

　　林远没有再说话。两人沿着湿漉漉的石板路往镇子深处走去，雨声淅淅沥沥，远处的寺庙传来晚课的钟声，一下一下，像是敲在他的心上。他想起小时候，父亲总是牵着他的手走过这条路，给他买糖葫芦，讲那些永远也讲不完的故事。后来母亲过世，父亲变得沉默寡言，父子之间的话越来越少，直到那一天，他们大吵了一架，他摔门而去，再也没有回来。

　　林家的大宅还是老样子，红漆的大门，门楣上挂着祖父亲手题写的匾额。推开门，院子里的桂花开得正盛，香气在雨夜里显得格外浓郁。正厅的灯亮着，一个瘦削的身影坐在太师椅上，听见脚步声，缓缓地抬起头来。

　　“你回来了。”父亲的声音沙哑而平静，仿佛他只是出门买了一趟菜。

　　林远站在门口，喉咙发紧，半天才挤出一句：“爸，我回来了。”)";

// `chapter` made a novel of `count` chapters, each heading followed by its number.
std::string novel_of(const std::string& chapter, int count) {
    const std::size_t heading = chapter.find('\n');
    std::string out;
    for (int k = 1; k <= count; ++k)
        out += chapter.substr(0, heading) + "（" + std::to_string(k) + "）" + chapter.substr(heading) + "\n\n";
    return out;
}

// `bytes` decoded strictly by iconv from `from`; nothing when iconv refuses a byte.
std::optional<std::string> iconv_strict(const char* from, const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", from);
    std::string out(bytes.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* at = out.data();
    std::size_t to_left = out.size();
    const std::size_t done = iconv(cd, &in, &in_left, &at, &to_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - to_left);
    return out;
}

TEST_F(ImportTest, AFewBadBytesInUtf8TextAreToldAsDamage) {
    // Lines that GB 18030 also decodes, into other characters: 10 characters, 31 bytes each.
    const std::string a = "她说回家吧他没有回头\n", b = "天亮了街口的灯还亮着\n";
    const std::string prose = a + b + a + b + a + b;
    const std::string rain = "雨";
    struct Case {
        std::string file, bytes, outcome;
    };
    const std::vector<Case> cases = {
        // Two stray bytes make the whole file read as GB 18030: it is not taken for that.
        {"gb.txt", a + b + a + "\xB0\xA1" + b + a + b,
         "无法识别文本编码：gb.txt（像是损坏的 UTF-8 文本：第 4 行有无法解码的字节，距文件开头 93 字节。"
         "请换用完好的文件，或修正后另存为 UTF-8）"},
        {"bad.txt", a + "\xFF" + b + a + b + "\xC0\xAF" + a + b,
         "无法识别文本编码：bad.txt（像是损坏的 UTF-8 文本：第 2 行有无法解码的字节，距文件开头 31 字节，共 2 处。"
         "请换用完好的文件，或修正后另存为 UTF-8）"},
        {"cut.txt", "\xEF\xBB\xBF" + prose + rain.substr(0, 2),
         "无法识别文本编码：cut.txt（像是不完整的 UTF-8 文本：文件在第 7 行的一个字符中间结束，距文件开头 189 字节。"
         "请换用完整的文件）"},
        // Text in another encoding is not damaged UTF-8; a short text with a few bad bytes is.
        {"real_gb.txt", gb18030(prose), "===== 来源：real_gb.txt =====\n\n" + prose.substr(0, prose.size() - 1)},
        {"short.txt", "第一章\n\xff正文。\xfe\n",
         "无法识别文本编码：short.txt（像是损坏的 UTF-8 文本：第 2 行有无法解码的字节，距文件开头 10 字节，共 2 处。"
         "请换用完好的文件，或修正后另存为 UTF-8）"},
        {"short_cut.txt", "第一章" + rain.substr(0, 2),
         "无法识别文本编码：short_cut.txt（像是不完整的 UTF-8 文本：文件在第 1 行的一个字符中间结束，距文件开头 9 字节。"
         "请换用完整的文件）"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.write("in/" + c.file, c.bytes);
        std::string got;
        try {
            got = read_novels({file}).merged;
        } catch (const ImportError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.outcome) << c.file;
    }
}

// Real texts, short and long, as encoders write them: GB 18030 and GBK with ASCII and with
// traditional or rare characters (also a traditional character whose second byte is an ASCII
// letter amid English), UTF-16 with and without a byte-order mark, UTF-8 with one, traditional
// Chinese in Big5, CP950 and Big5-HKSCS, Japanese in Shift-JIS, CP932 and EUC-JP, Korean in EUC-KR
// and CP949, chapters, a whole novel and short texts, each read in its encoding as iconv reads it
// strictly and so written to source.txt; zero bytes after a text are dropped and told; a GB text
// with one bad byte, and a UTF-16 text cut off, are refused naming the encoding and the place;
// UTF-8 texts with a bad byte and few characters of several bytes (a short Chinese text, ASCII
// with a Latin-1 letter), which GB 18030 would also decode, are refused as damaged.
TEST_F(ImportTest, RealTextsAreReadInTheirEncodingAndShortDamagedUtf8IsRefused) {
    const std::string traditional =
        "第一章 雨夜\n林遠站在橋頭，雨下得很大。她說：「回家吧。」他沒有回頭，只是望著河對岸那盞昏黃的燈。\n"
        "那年冬天，鎮上來了一個說書人，每晚在茶館裡講三國，講到關雲長過五關斬六將，滿堂喝彩。\n"
        "鐘聲響過三遍，學堂裡的孩子們開始念書，聲音整齊而響亮，驚起了屋簷下的麻雀。";
    std::string long_prose;
    for (int i = 0; i < 400; ++i) long_prose += "天亮了，街口的灯还亮着。卖豆浆的老张推着车子，吆喝声在雾里飘得很远。\n";
    // English prose of `length` characters with `word` in its middle.
    auto english = [](std::size_t length, const std::string& word) {
        const std::string sentence = "The merchant counted the coins twice before he closed the shop for the night. ";
        std::string text;
        while (text.size() < length) text += sentence;
        text.resize(length - text::cp_length(word) - 2);
        const std::size_t middle = text.rfind(' ', text.size() / 2);
        return text.substr(0, middle) + " " + word + " " + text.substr(middle);
    };
    // What befalls a file on its way: cut at its start or end (an interrupted or split download),
    // a stray 0xFF, the second byte of a character before a line end lost, CP936's euro sign (0x80,
    // no GB 18030 code), or 4,096 zero bytes after its end (a download that reserved the size).
    // Also: a stray 0xFF in a text whose lines end in a lone CR (old Mac files), a zero byte, a
    // block of 4,096 zero bytes at a line start (a block a disk left unwritten), one byte changed.
    enum class Change { none, cut_start, cut_end, stray_ff, half_char, euro, zeros, lone_cr, zero_byte, zero_block, byte_changed };
    struct Form {
        const char* encoding;  // iconv's name; "+BOM" for UTF-16 and UTF-8 with a byte-order mark
        std::string text;
        Change change = Change::none;
        // byte_changed: the byte at `at` becomes `byte`; the damage is told at `told`, in `runs` runs.
        std::size_t at = 0;
        unsigned char byte = 0;
        std::size_t told = 0, runs = 1;
    };
    const std::string simplified = novel_of(SIMPLIFIED_CHAPTER, 3);
    const std::string tw_chapter = read_file(FIXTURES / "chapter_tw.txt");
    std::string table;
    for (int row = 1; row <= 40; ++row) {
        table += "┌──────┬──────┬──────────┐\n│　章節　　│　頁數　　│　備註　　　　　　│\n"
                 "├──────┼──────┼──────────┤\n│　第" + std::to_string(row) + "章　　│　十二　　│　　　　　　　　　│\n"
                 "└──────┴──────┴──────────┘\n";
    }
    const std::vector<Form> real = {
        {"GB18030", "第一章 风起"}, {"GB18030", "她说：“回家吧。”"}, {"GB18030", "嗯。"}, {"GB18030", "谢谢你"},
        {"GB18030", "裡面"}, {"GB18030", "鐘聲響過三遍"}, {"GB18030", "林遠站在橋頭，雨下得很大。"},
        {"GB18030", "Chapter 1 – 风起"}, {"GB18030", "价格 ¥30，约 $4.5"}, {"GB18030", "朱镕基 (Zhu Rongji) 到了"},
        {"GB18030", "电话：010-8888 转 6"}, {"GB18030", "第1集 EP01 开场"},
        {"GB18030", "他叫王喆，她叫李昊，两人在汴京的酒肆里喝着杜康。"},
        {"GB18030", "子曰：學而時習之，不亦說乎？有朋自遠方來，不亦樂乎？"}, {"GB18030", traditional},
        {"GB18030", long_prose},
        // A traditional character whose second byte is an ASCII letter (錢 is E5 58) amid ASCII.
        {"GB18030", english(4805, "錢")}, {"GBK", english(30000, "時間")}, {"GBK", english(2000, "繪")},
        {"GB18030", "ODG 繪圖 (Flat XML)"}, {"GBK", "PCL 檔"},
        // Traditional characters whose bytes are also two whole UTF-8 characters (rare ones).
        {"GBK", "檢閱差異"}, {"GB18030", "樹狀線闊度"},
        {"UTF-16LE", "第一章　"}, {"UTF-16LE", traditional},
        {"UTF-16LE+BOM", "git diff --no-index [<選項>] <路徑> <路徑>"},
        {"UTF-16LE+BOM", "遞迴變數「%s」（最終將會）引用自身"},
        {"UTF-16BE+BOM", "昇陽 Type 7 USB (日語配置) / 日語 106-key"}, {"UTF-8+BOM", traditional},
        {"BIG5", novel_of(TRADITIONAL_CHAPTER, 6)}, {"BIG5", novel_of(TRADITIONAL_CHAPTER, 1250)},
        {"CP950", novel_of(TRADITIONAL_CHAPTER + "\n　　棋社門口的價目表寫著：圍碁一局 €5。", 4)},
        {"BIG5-HKSCS", novel_of(TRADITIONAL_CHAPTER + "\n　　阿福笑著說：「佢話今日唔嚟，我哋喺度等咗成晚，冇辦法啦。」", 4)},
        {"SHIFT_JIS", novel_of(JAPANESE_CHAPTER, 6)},
        {"CP932", novel_of(JAPANESE_CHAPTER + "\n　髙橋さんの店は①番街にあり、営業は朝九時～夜八時まで。", 4)},
        {"EUC-JP", novel_of(JAPANESE_CHAPTER, 6)}, {"EUC-KR", novel_of(KOREAN_CHAPTER, 6)},
        {"CP949", novel_of(KOREAN_CHAPTER + "\n민준은 어릴 적 별명이 똠방각하였다는 것을 떠올리고 피식 웃었다.", 4)},
        {"BIG5", "第1章\n　　要有光。"}, {"BIG5", "他說：「回家吧。」"}, {"CP950", TRADITIONAL_CHAPTER},
        {"SHIFT_JIS", "から開始"}, {"CP932", "第一話　雨の夜\n　その年の秋は早かった。"}, {"EUC-JP", JAPANESE_CHAPTER.substr(0, JAPANESE_CHAPTER.find("\n\n", 40))},
        {"EUC-KR", KOREAN_CHAPTER.substr(0, KOREAN_CHAPTER.find("\n\n", 40))}, {"CP949", KOREAN_CHAPTER.substr(0, KOREAN_CHAPTER.find("\n\n", 300))},
        {"GBK", SIMPLIFIED_CHAPTER}, {"GB18030", simplified},
        {"GBK", simplified, Change::cut_start}, {"GB18030", simplified, Change::cut_end},
        {"GBK", simplified, Change::stray_ff}, {"GBK", simplified, Change::half_char}, {"GBK", simplified, Change::euro},
        {"GBK", novel_of(SIMPLIFIED_CHAPTER, 100), Change::stray_ff}, {"BIG5", novel_of(TRADITIONAL_CHAPTER, 6), Change::stray_ff},
        {"GBK", simplified, Change::zeros}, {"GB18030", simplified, Change::zeros}, {"UTF-8", simplified, Change::zeros},
        {"UTF-16LE+BOM", simplified, Change::zeros}, {"UTF-16LE", simplified, Change::zeros},
        {"UTF-16LE+BOM", simplified, Change::cut_end},
        // A real Traditional chapter (fortunes-zh through opencc s2twp: a list drawn with box
        // characters, English words, full-width indents) whose GB 18030 reading is a third
        // private-use characters; a Big5 novel after a long English preface; Big5 whose start is
        // a quarter tables.
        {"BIG5", tw_chapter}, {"CP950", tw_chapter}, {"BIG5-HKSCS", tw_chapter},
        // UTF-16BE without a byte-order mark, as iconv and Java write it: a real chapter, and a
        // line of a Japanese message with ASCII in it.
        {"UTF-16BE", tw_chapter}, {"UTF-16BE", "昇陽 Type 7 USB (日語配置) / 日語 106-key"},
        {"BIG5", english(70000, "Preface") + "\n\n" + novel_of(TRADITIONAL_CHAPTER, 2)},
        {"BIG5", novel_of(table + TRADITIONAL_CHAPTER, 24)},
        // What Japanese Windows writes: CP932's ～, －, ~ and \ (strict Shift-JIS reads 〜, −, ‾, ¥),
        // and a writer's own character (0xF040, U+E000) early in a long novel.
        {"CP932", JAPANESE_CHAPTER + "\n「えへへ～」と笑った。定価は 1,000~2,000 円、保存先は C:\\Users\\misaki－メモ。"},
        {"CP932", novel_of(JAPANESE_CHAPTER.substr(0, 600) + "\uE000" + JAPANESE_CHAPTER.substr(600), 100)},
        // Traditional text saved as GBK, and a Latin name with a mark beside Chinese.
        {"GBK", "羣組"}, {"GBK", "羣組 ID"}, {"GB18030", "Thomson Mémo7 卡带"},
        // Damage told by its place in real text with box-drawn tables, with lone-CR line ends, a
        // zero byte, UTF-16 without a byte-order mark cut by one byte, and Korean and JIS X 0213
        // text named as what they are.
        {"GBK", tw_chapter, Change::stray_ff}, {"GBK", simplified, Change::lone_cr},
        {"GBK", simplified, Change::zero_byte}, {"UTF-16LE", simplified, Change::cut_end},
        {"EUC-KR", novel_of(KOREAN_CHAPTER, 6), Change::stray_ff},
        {"EUC-JISX0213", novel_of(JAPANESE_CHAPTER, 6), Change::stray_ff},
        // Short names in UTF-16BE without a byte-order mark, one ending in U+8A00 (its last byte zero).
        {"UTF-16BE", "人工語言"},
        // GBK files cut at their first byte: a short one, one whose indent then reads as a
        // user-defined code with the letter after it.
        {"GBK", "第1章\n　　要有礼貌\n　　在 Debian 这种规模的项目中，很难避免遇到与你意见不和，或者难以合作", Change::cut_start},
        {"GBK", "　　Debian 系统也不例外。如果有一些命令不像你想的那样起作用，请不要担心。", Change::cut_start},
        // Traditional text in the Hong Kong supplement whose codes Big5 and CP950 read otherwise
        // (／ is A241 there, ∕ in Big5; • is A145, ‧ in Big5).
        {"BIG5-HKSCS", novel_of(TRADITIONAL_CHAPTER + "\n　　信封上寫著：臺北市／中正區，亞當•斯密先生收。", 3)},
        // A page of a Traditional manual in Big5 whose GB 18030 reading is an eighth user-defined
        // codes (its rows A4-A7), the rest common characters: Big5's.
        {"BIG5", "引數1 和引數2 的代數乘積\n引數1 / 引數2\n引數1 除以引數2 的代數商\n引數1 % 引數2\n"
                 "引數1 除以引數2 所得餘數\n字串 : 正則表示式\n在字串中由給定正則表示式決定的錨定模式匹配"},
        // One byte changed past the first 20,000 bytes of a Japanese or Korean novel, and a block of
        // zero bytes inside a text, are damage told by place.
        {"SHIFT_JIS", novel_of(JAPANESE_CHAPTER, 30), Change::byte_changed, 22189, 0x84, 22189},
        {"CP932", novel_of(JAPANESE_CHAPTER, 30), Change::byte_changed, 21651, 0xEA, 21651},
        {"EUC-KR", novel_of(KOREAN_CHAPTER, 30), Change::byte_changed, 21526, 0xAD, 21526, 2},
        {"UTF-8", simplified, Change::zero_block}, {"UTF-8+BOM", simplified, Change::zero_block},
        {"GBK", simplified, Change::zero_block}};
    int n = 0;
    for (const Form& form : real) {
        const std::string name(form.encoding);
        const bool bom = text::ends_with(name, "+BOM");
        const std::string encoding = name.substr(0, bom ? name.size() - 4 : name.size());
        const std::string mark = bom ? encode(encoding.c_str(), "\uFEFF") : "";
        std::string bytes = mark + encode(encoding.c_str(), form.text);
        if (encoding != "UTF-8") {
            ASSERT_FALSE(text::is_valid_utf8(bytes)) << name << ": " << form.text;
        }
        // What iconv reads strictly is what the import must give.
        const std::optional<std::string> strict = iconv_strict(encoding.c_str(), bytes.substr(mark.size()));
        ASSERT_EQ(strict, form.text) << name << ": " << form.text.substr(0, 60);
        const std::string file = "real" + std::to_string(++n) + ".txt";
        const std::string label = text::starts_with(encoding, "UTF-16") ? "UTF-16"
                                  : text::starts_with(encoding, "UTF-8") ? "UTF-8"
                                  : encoding == "BIG5"                   ? "Big5"
                                  : encoding == "EUC-KR"                 ? "EUC-KR"
                                  : encoding == "EUC-JISX0213"           ? "EUC-JP"
                                  : encoding == "SHIFT_JIS" || encoding == "CP932" ? "Shift-JIS"
                                                                         : "GBK/GB 18030";
        auto line_at = [&](std::size_t offset) {
            return std::to_string(1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        };
        auto damaged_at = [&](std::size_t offset, std::size_t runs = 1) {
            return "无法识别文本编码：" + file + "（像是损坏的 " + label + " 文本：第 " + line_at(offset) +
                   " 行有无法解码的字节，距文件开头 " + std::to_string(offset) + " 字节" +
                   (runs > 1 ? "，共 " + std::to_string(runs) + " 处" : std::string()) +
                   "。请重新下载这个文件，或在原来的编辑器里重新保存后再导入）";
        };
        // A line end in the second half of the text that follows a character of two bytes.
        auto line_end_after_char = [&] {
            std::size_t at = bytes.find('\n', bytes.size() / 2);
            while (static_cast<unsigned char>(bytes[at - 1]) < 0x80) at = bytes.find('\n', at + 1);
            return at;
        };
        std::string expected = "===== 来源：" + file + " =====\n\n" + text::trim(form.text);
        switch (form.change) {
            case Change::none: break;
            case Change::cut_start:
                bytes.erase(0, 1);
                expected = "无法识别文本编码：" + file + "（像是不完整的 " + label +
                           " 文本：文件从一个字符的中间开始，像是截取的片段。请重新下载完整的文件）";
                break;
            case Change::cut_end:
                bytes = mark + encode(encoding.c_str(), text::trim(form.text));
                bytes.pop_back();
                expected = "无法识别文本编码：" + file + "（像是不完整的 " + label + " 文本：文件在第 " +
                           std::to_string(1 + std::count(form.text.begin(), form.text.end(), '\n') - 2) +
                           " 行的一个字符中间结束，距文件开头 " + std::to_string(bytes.size() - 1) + " 字节。请重新下载完整的文件）";
                break;
            case Change::stray_ff: {
                const std::size_t at = bytes.find('\n', bytes.size() / 2) + 1;
                bytes.insert(at, "\xFF");
                expected = damaged_at(at);
                break;
            }
            case Change::half_char: {
                const std::size_t at = line_end_after_char();
                bytes.erase(at - 1, 1);
                expected = damaged_at(at - 2);
                break;
            }
            case Change::euro: {
                const std::size_t at = line_end_after_char();
                bytes.insert(at, "\x80");
                expected = damaged_at(at);
                break;
            }
            case Change::zeros: bytes += std::string(4096, '\0'); break;
            case Change::lone_cr: {
                std::replace(bytes.begin(), bytes.end(), '\n', '\r');
                const std::size_t at = bytes.find('\r', bytes.size() / 2) + 1;
                bytes.insert(at, "\xFF");
                expected = damaged_at(at);
                const std::string wrong = "第 " + line_at(at) + " 行";
                expected.replace(expected.find(wrong), wrong.size(),
                                 "第 " + std::to_string(1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\r')) + " 行");
                break;
            }
            case Change::zero_byte:
            case Change::zero_block: {
                const std::size_t at = bytes.find('\n', bytes.size() / 2) + 1;
                const bool block = form.change == Change::zero_block;
                bytes.insert(at, std::string(block ? 4096 : 1, '\0'));
                expected = "无法识别文本编码：" + file + "（像是损坏的 " + label + " 文本：第 " + line_at(at) + " 行有" +
                           (block ? "连续 4096 个零字节" : "一个零字节") + "（正文里不会有的字节），距文件开头 " +
                           std::to_string(at) + " 字节。请重新下载这个文件，或在原来的编辑器里重新保存后再导入）";
                break;
            }
            case Change::byte_changed:
                ASSERT_NE(static_cast<unsigned char>(bytes[form.at]), form.byte) << name;
                bytes[form.at] = static_cast<char>(form.byte);
                expected = damaged_at(form.told, form.runs);
                break;
        }
        std::string got;
        try {
            const ImportedNovel novel = read_novels({dir.write("in/" + file, bytes)});
            got = novel.merged;
            const std::string told = success_message(novel);
            const std::string zeros = "「" + file + "」末尾的 4096 个零字节已略去（未下载完的文件常留下这些字节，请核对正文结尾是否完整）";
            EXPECT_EQ(told.find(zeros) != std::string::npos, form.change == Change::zeros) << told;
            // A writer's own character is kept and named.
            EXPECT_EQ(told.find("个字是该编码用户自定义区的自造字") != std::string::npos,
                      form.text.find("\uE000") != std::string::npos)
                << name << ": " << told;
            // A text that Big5 does not read as written is in the Hong Kong supplement, and said so.
            const bool supplement = encoding == "BIG5-HKSCS" && iconv_strict("BIG5", bytes) != form.text;
            EXPECT_EQ(told.find("「" + file + "」按 Big5-HKSCS（香港增补字符集）读取") != std::string::npos, supplement)
                << name << ": " << told;
            const fs::path folder = write_project(novel, {}, dir / "written", "row" + std::to_string(n));
            EXPECT_EQ(read_file(folder / "source.txt"), "===== 来源：" + file + " =====\n\n" + text::trim(*strict)) << name;
        } catch (const ImportError& e) {
            got = e.what();
        }
        EXPECT_EQ(got.substr(0, 4000), expected.substr(0, 4000)) << name << ": " << form.text.substr(0, 60);
    }

    const std::string chapter = "第一章 雨夜", lin = "林远站在桥头。", home = "她说回家吧";
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"a stray byte in a heading", chapter.substr(0, 6) + "\xA1" + chapter.substr(6)},
        {"a stray byte at the end", lin + "\x80"},
        {"a byte lost from a heading", chapter.substr(0, 5) + chapter.substr(6)},
        {"a byte lost from a line", home.substr(0, 5) + home.substr(6)},
        {"a Latin-1 e", "He said caf\xE9s were closed."},
        {"a Latin-1 n", "Se\xF1or Lopez arrived late"},
        {"a Latin-1 i", "a na\xEFve reader"},
        {"Windows quotes", "It\x92s late, don\x92t go"},
        {"an overlong slash", "天亮了\xC0\xAF街口"},
        // é and the letter after it are one common traditional character in GBK (閒), but inside a word.
        {"a Latin-1 e inside a word", "pr\xE9" "fixer chaque chemin"},
    };
    for (const auto& [label, bytes] : damaged) {
        const std::string name = "damaged" + std::to_string(++n) + ".txt";
        std::string got;
        try {
            got = read_novels({dir.write("in/" + name, bytes)}).merged;
        } catch (const ImportError& e) {
            got = e.what();
        }
        EXPECT_EQ(got.rfind("无法识别文本编码：" + name + "（像是损坏的 UTF-8 文本：第 1 行有无法解码的字节", 0), 0u)
            << label << ": " << got;
    }
    // Short UTF-16BE texts without a byte-order mark (Debian's Japanese messages) stay refused:
    // GB 18030 also decodes them, into other characters.
    for (const char* words : {"詳細で検索", "拡張", "接続失敗", "端末"}) {
        const std::string name = "be" + std::to_string(++n) + ".txt";
        std::string got;
        try {
            got = read_novels({dir.write("in/" + name, encode("UTF-16BE", words))}).merged;
        } catch (const ImportError& e) {
            got = e.what();
        }
        EXPECT_EQ(got.rfind("无法识别文本编码：" + name, 0), 0u) << words << ": " << got;
    }
    EXPECT_EQ(project_count(), 0u);
}

// A writer's own characters, stored in the user-defined area of their encoding (CP949 0xC9A1,
// CP950 0x8140, which iconv refuses; Windows reads them as private-use characters), are kept as
// Windows reads them and named in the notice, early or late in a file; a text that no encoding
// reads without more than a trace of such characters is refused naming the readings that came
// closest.
TEST_F(ImportTest, AWritersOwnCharactersAreKeptAndNamedAndGarbleIsRefused) {
    struct Case {
        const char* encoding;  // iconv's, for the text around the code
        std::string text;
        double at;             // where the code goes: the line start after this share of the text
        std::string code;      // its bytes
        std::string shown;     // the private-use character it reads as
        std::string label;     // the encoding as the notice names it
    };
    const std::vector<Case> cases = {
        {"CP949", novel_of(KOREAN_CHAPTER, 6), 0.5, "\xC9\xA1", "\uE000", "EUC-KR"},
        {"BIG5", novel_of(TRADITIONAL_CHAPTER, 6), 0.01, "\x81\x40", "\uEEB8", "Big5"},
        {"BIG5", novel_of(TRADITIONAL_CHAPTER, 40), 0.9, "\x81\x40", "\uEEB8", "Big5"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::size_t at = c.text.find('\n', static_cast<std::size_t>(c.text.size() * c.at)) + 1;
        const std::string before = c.text.substr(0, at), after = c.text.substr(at);
        const std::string file = "own" + std::to_string(++n) + ".txt";
        const std::string line = std::to_string(1 + std::count(before.begin(), before.end(), '\n'));
        try {
            const ImportedNovel novel =
                read_novels({dir.write("in/" + file, encode(c.encoding, before) + c.code + encode(c.encoding, after))});
            EXPECT_EQ(novel.merged, "===== 来源：" + file + " =====\n\n" + text::trim(before + c.shown + after)) << file;
            EXPECT_NE(success_message(novel).find("「" + file + "」按 " + c.label + " 读取，其中 1 个字是该编码用户自定义区的自造字（第一个在第 " +
                                                  line + " 行），无法显示，已原样保留为私用区字符，请核对这些字"),
                      std::string::npos)
                << success_message(novel);
        } catch (const ImportError& e) {
            ADD_FAILURE() << file << ": " << e.what();
        }
    }
    // Rare Big5 characters (rows 0xF8 and 0xF9, private-use characters in GB 18030) among codes of
    // the user-defined area: neither the Big5 nor the GB 18030 reading is text.
    std::string garbled;
    for (int k = 0, lead = 0xF8; lead <= 0xF9; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail, ++k) {
            const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
            if (!iconv_strict("BIG5", code)) continue;
            garbled += code;
            if (k % 4 == 0) garbled += "\x81\x40";
        }
    }
    try {
        read_novels({dir.write("in/garbled.txt", garbled)});
        ADD_FAILURE() << "garbled.txt was read";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("无法识别文本编码：garbled.txt（按 Big5 或 ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("读取都会有大量无法显示的字符，不像是其中任何一种。请在编辑器里把文件另存为 UTF-8 后再导入）"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(project_count(), 0u);
}

// The files picked or dropped together are judged as one novel: a chapter that is only its title
// takes the encoding of its neighbours (Big5, CP932), GB 18030 neighbours keep a short GB chapter
// as it is, and a chapter in another encoding than its neighbours' (GB 18030 among Big5, Korean
// among GB 18030) is read in its own, as is a short chapter among neighbours that differ.
TEST_F(ImportTest, TheFilesOfOneImportAreJudgedTogether) {
    struct Chapter {
        const char* encoding;
        std::string text;
    };
    auto chapters = [](const char* encoding, const std::string& body, const std::string& heading, const std::string& title_only) {
        std::vector<Chapter> out;
        for (int k = 1; k <= 8; ++k) {
            const std::string title = heading + "0" + std::to_string(k) + (encoding[0] == 'C' ? "話" : "章");
            out.push_back({encoding, k == 5 ? title_only : title + "\n" + body});
        }
        return out;
    };
    const std::string tw = TRADITIONAL_CHAPTER.substr(TRADITIONAL_CHAPTER.find('\n') + 1);
    const std::string ja = JAPANESE_CHAPTER.substr(JAPANESE_CHAPTER.find('\n') + 1);
    const std::string sc = SIMPLIFIED_CHAPTER.substr(SIMPLIFIED_CHAPTER.find('\n') + 1);
    std::vector<Chapter> mixed = chapters("BIG5", tw, "第", "第05章");
    mixed[6] = {"GB18030", "第07章\n" + sc};
    // A Korean chapter among GB 18030 ones (EUC-KR's Hangul also reads as common GB 2312 characters).
    std::vector<Chapter> korean = chapters("GB18030", sc, "第", "第05章 风起");
    korean[2] = {"EUC-KR", KOREAN_CHAPTER};
    const std::vector<std::pair<const char*, std::vector<Chapter>>> novels = {
        {"big5", chapters("BIG5", tw, "第", "第05章")},
        {"cp932", chapters("CP932", ja, "第", "第05話　雨の夜")},
        {"gb", chapters("GB18030", sc, "第", "第05章 风起")},
        {"mixed", mixed},
        {"korean", korean},
    };
    for (const auto& [label, files] : novels) {
        std::vector<fs::path> paths;
        std::string expected;
        for (std::size_t k = 0; k < files.size(); ++k) {
            const std::string name = std::string(label) + "_" + std::to_string(k + 1) + ".txt";
            std::string text = files[k].text;
            // Mixed neighbours: the title-only file keeps its own reading (GB 18030 of Big5 bytes).
            if (std::string(label) == "mixed" && k == 4) text = *iconv_strict("GB18030", encode("BIG5", text));
            paths.push_back(dir.write(std::string("in/") + label + "/" + name, encode(files[k].encoding, files[k].text)));
            if (!expected.empty()) expected += "\n\n";
            expected += "===== 来源：" + name + " =====\n\n" + text::trim(text);
        }
        try {
            EXPECT_EQ(read_novels(paths).merged, expected) << label;
        } catch (const ImportError& e) {
            ADD_FAILURE() << label << ": " << e.what();
        }
    }
    // A chapter with one byte changed past its first 20,000 bytes among chapters in its encoding
    // is told as damaged there, not read as GB 18030.
    std::vector<fs::path> paths;
    const std::string chapter = encode("SHIFT_JIS", novel_of(JAPANESE_CHAPTER, 30));
    for (int k = 1; k <= 3; ++k) {
        std::string bytes = chapter;
        if (k == 2) bytes[22189] = '\x84';
        paths.push_back(dir.write("in/damaged/c" + std::to_string(k) + ".txt", bytes));
    }
    const std::string line = std::to_string(1 + std::count(chapter.begin(), chapter.begin() + 22189, '\n'));
    try {
        read_novels(paths);
        ADD_FAILURE() << "a damaged chapter was read";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "无法识别文本编码：c2.txt（像是损坏的 Shift-JIS 文本：第 " + line +
                                             " 行有无法解码的字节，距文件开头 22189 字节。请重新下载这个文件，或在原来的编辑器里重新保存后再导入）");
    }
}

TEST_F(ImportTest, DocxGivesOneLinePerNonEmptyTopLevelParagraph) {
    const fs::path docx = dir / "in/novel.docx";
    fs::create_directories(docx.parent_path());
    fs::copy_file(FIXTURES / "novel.docx", docx);
    EXPECT_EQ(read_docx(docx), "第一章 雨夜\n林远站在桥头，雨下得很大。\n她说：“回家吧。”\n他没有回头。\n第二章 晨光\n天亮了，街口的灯还亮着。");
}

TEST_F(ImportTest, DocxMatchesElementsByNamespaceNotPrefix) {
    const fs::path docx = dir / "in/ns.docx";
    write_docx(docx,
        "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:w=\"urn:other\">"
        "<x:body><x:p><x:r><x:t>甲</x:t><x:tab/><x:t>乙</x:t></x:r><x:ins><x:r><x:t>丙</x:t></x:r></x:ins>"
        "<x:del><x:r><x:delText>删</x:delText></x:r></x:del><x:r><x:instrText>PAGE</x:instrText></x:r></x:p>"
        "<w:p><w:r><w:t>外来</w:t></w:r></w:p>"
        "<x:p><x:r><x:t>丁</x:t><x:pict><x:p><x:r><x:t>框</x:t></x:r></x:p></x:pict></x:r></x:p></x:body></x:document>");
    EXPECT_EQ(read_docx(docx), "甲\t乙丙\n丁");
}

// The start of a main part with the namespaces Word 2016 and later declare.
constexpr const char* WORD_DOCUMENT =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:w16se=\"http://schemas.microsoft.com/office/word/2015/wordml/symex\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\" mc:Ignorable=\"w16se\"><w:body>";

// An emoji as Word writes it: the symbol in the Choice, its text in the Fallback.
std::string emoji_run(const std::string& code, const std::string& text) {
    return "<w:r><w:rPr><w:rFonts w:ascii=\"Segoe UI Emoji\" w:hAnsi=\"Segoe UI Emoji\"/></w:rPr><mc:AlternateContent>"
           "<mc:Choice Requires=\"w16se\"><w16se:symEx w16se:font=\"Segoe UI Emoji\" w16se:char=\"" + code +
           "\"/></mc:Choice><mc:Fallback><w:t>" + text + "</w:t></mc:Fallback></mc:AlternateContent></w:r>";
}

// A floating text box holding `text`, as Word writes it: DrawingML in the Choice, VML in the Fallback.
std::string text_box_run(const std::string& text) {
    const std::string box = "<w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent>";
    return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData>"
           "<wps:wsp><wps:txbx>" + box + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>"
           "</mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" + box +
           "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// Styles as a Chinese Word names them: built-in styles keep their English names, not their identifiers.
constexpr const char* WORD_STYLES =
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"TOC\"><w:name w:val=\"TOC Heading\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"10\"><w:name w:val=\"toc 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"20\"><w:name w:val=\"toc 2\"/></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"a3\"><w:name w:val=\"Placeholder Text\"/>"
    "<w:rPr><w:color w:val=\"808080\"/></w:rPr></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"a4\"><w:name w:val=\"Hyperlink\"/></w:style>"
    // Chapter titles numbered by their style, one through the style it is based on.
    "<w:style w:type=\"paragraph\" w:styleId=\"chapter\"><w:name w:val=\"Chapter\"/><w:basedOn w:val=\"1\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"chapter2\"><w:name w:val=\"Chapter 2\"/><w:basedOn w:val=\"chapter\"/></w:style>"
    // Hidden notes: a character style hidden through the style it is based on, a hidden paragraph style.
    "<w:style w:type=\"character\" w:styleId=\"notebase\"><w:name w:val=\"Note Base\"/><w:rPr><w:vanish/></w:rPr></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"note\"><w:name w:val=\"Note\"/><w:basedOn w:val=\"notebase\"/>"
    "<w:rPr><w:color w:val=\"FF0000\"/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"memo\"><w:name w:val=\"Memo\"/><w:rPr><w:vanish w:val=\"1\"/></w:rPr></w:style>"
    // A list style: lists that link to it number as the list that defines it.
    "<w:style w:type=\"numbering\" w:styleId=\"outline\"><w:name w:val=\"Outline\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"8\"/></w:numPr></w:pPr></w:style></w:styles>";

// One level of a list: its number format, text, start and what follows the number.
std::string level(int ilvl, const std::string& format, const std::string& text, int start = 1,
                  const std::string& suffix = "space", const std::string& more = "") {
    return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) + "\"/>" +
           (format.empty() ? "" : "<w:numFmt w:val=\"" + format + "\"/>") + more +
           (suffix.empty() ? "" : "<w:suff w:val=\"" + suffix + "\"/>") + "<w:lvlText w:val=\"" + text +
           "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"420\" w:hanging=\"420\"/></w:pPr></w:lvl>";
}

// The lists of the documents below, as Word writes them.
const std::string WORD_NUMBERING =
    "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" mc:Ignorable=\"w14\">"
    // Chapters: 第一章, 第二章 ... for the paragraphs of the chapter style.
    "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>" +
    level(0, "chineseCountingThousand", "第%1章", 1, "space", "<w:pStyle w:val=\"chapter\"/>") +
    "</w:abstractNum>"
    // Every level in another format, each starting where its format shows something.
    "<w:abstractNum w:abstractNumId=\"1\">" + level(0, "chineseCounting", "%1", 11) +
    level(1, "chineseCountingThousand", "%2", 105) + level(2, "ideographTraditional", "%3", 3) +
    level(3, "japaneseCounting", "%4", 21) + level(4, "upperRoman", "%5", 14) + level(5, "lowerLetter", "%6", 28) +
    level(6, "decimalZero", "%7", 7) + level(7, "decimalFullWidth", "%8", 12) +
    level(8, "decimalEnclosedCircle", "%9", 3) + "</w:abstractNum>"
    // An outline: 1. / 1.1 / (i), its third level never restarting; a custom format in an alternation.
    "<w:abstractNum w:abstractNumId=\"2\">" + level(0, "decimal", "%1.", 1, "") +
    level(1, "", "%1.%2", 1, "space",
          "<mc:AlternateContent><mc:Choice Requires=\"w14\"><w:numFmt w:val=\"custom\" w:format=\"01, 02, 03, ...\"/>"
          "</mc:Choice><mc:Fallback><w:numFmt w:val=\"decimal\"/></mc:Fallback></mc:AlternateContent>") +
    level(2, "lowerRoman", "(%3)", 1, "nothing", "<w:lvlRestart w:val=\"0\"/>") + "</w:abstractNum>"
    // Bullets (a symbol font's glyph and a character), a level without a number, letters, a hidden number.
    "<w:abstractNum w:abstractNumId=\"3\">" +
    level(0, "bullet", "\xEF\x82\xB7", 1, "space", "<w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"/></w:rPr>") +
    level(1, "bullet", "●", 1, "space") + level(2, "none", "%3", 1, "tab") + level(3, "upperLetter", "%4)", 27) +
    level(4, "lowerRoman", "%5", 4) + level(5, "decimal", "%6", 1, "space", "<w:rPr><w:vanish/></w:rPr>") +
    "</w:abstractNum>"
    // A list that links to the list style, and the list that defines it.
    "<w:abstractNum w:abstractNumId=\"4\"><w:numStyleLink w:val=\"outline\"/></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"5\"><w:styleLink w:val=\"outline\"/>" + level(0, "decimal", "第%1节") +
    "</w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num><w:num w:numId=\"4\"><w:abstractNumId w:val=\"2\"/></w:num>"
    "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/>"
    "</w:lvlOverride></w:num><w:num w:numId=\"6\"><w:abstractNumId w:val=\"3\"/></w:num>"
    "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"4\"/></w:num><w:num w:numId=\"8\"><w:abstractNumId w:val=\"5\"/></w:num>"
    "</w:numbering>";

// A paragraph numbered directly by the list `num` at level `ilvl`.
std::string numbered(int num, int ilvl, const std::string& text) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" +
           std::to_string(num) + "\"/></w:numPr></w:pPr>" + run(text) + "</w:p>";
}

// A paragraph in the style `style`.
std::string styled(const std::string& style, const std::string& body) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>" + body + "</w:p>";
}

// A field as Word writes it: begin, the instruction, separate, the result, end.
std::string field(const std::string& instruction, const std::string& result) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> " + instruction +
           " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + result +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// An entry of a table of contents as Word writes it: a link to the heading, a tab and its page number.
std::string contents_entry(const std::string& style, const std::string& heading, const std::string& page) {
    const std::string pstyle = style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>";
    return "<w:p><w:pPr>" + pstyle + "<w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"8296\"/></w:tabs></w:pPr>"
           "<w:hyperlink w:anchor=\"_Toc" + page + "\" w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"a4\"/></w:rPr><w:t>" +
           heading + "</w:t></w:r><w:r><w:tab/></w:r>" + field("PAGEREF _Toc" + page + " \\h", run(page)) +
           "</w:hyperlink></w:p>";
}

// Word's prompt in a content control that shows its placeholder.
std::string placeholder(const char* control_start, const char* content_start, const char* content_end) {
    return std::string(control_start) + "<w:sdtPr><w:id w:val=\"-1\"/><w:placeholder><w:docPart w:val=\"DefaultPlaceholder_-1854013440\"/>"
           "</w:placeholder><w:showingPlcHdr/></w:sdtPr><w:sdtContent>" + content_start +
           "<w:r><w:rPr><w:rStyle w:val=\"a3\"/></w:rPr><w:t>单击或点击此处输入文字。</w:t></w:r>" + content_end +
           "</w:sdtContent></w:sdt>";
}

TEST_F(ImportTest, DocxGivesEveryCharacterWordShowsOnce) {
    struct Case {
        const char* label;
        std::string body;  // the body's content
        std::string text;  // what the import reads
    };
    const std::string move_mark = " w:id=\"7\" w:author=\"编辑\" w:date=\"2024-05-01T10:00:00Z\"";
    const std::vector<Case> cases = {
        {"emoji",
         "<w:p>" + run("他笑了") + emoji_run("1F60F", "😏") + run("，她回了一个") + emoji_run("2764", "❤") +
             run("\uFE0F。") + "</w:p>",
         "他笑了😏，她回了一个❤\uFE0F。"},
        {"text boxes",
         "<w:p>" + run("门外") + text_box_run("告示") + run("有人") + "</w:p><w:p>" + text_box_run("只有框") + "</w:p>",
         "门外\n告示\n有人\n只有框"},
        {"text boxes without alternatives",
         "<w:p>" + run("甲") + "<w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p>" + run("框内一") + "</w:p><w:p>" +
             run("框内二") + "</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p><w:p><w:r><w:drawing>"
             "<wp:inline><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p>" + run("图中") +
             "</w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>" +
             run("乙") + "</w:p>",
         "甲\n框内一\n框内二\n图中\n乙"},
        {"hidden text",
         "<w:p>" + run("他推门") + "<w:r><w:rPr><w:vanish/></w:rPr><w:t>（作者备注：此处要改）</w:t></w:r>" + run("进去。") +
             "</w:p>",
         "他推门进去。"},
        {"hidden through styles",
         "<w:p>" + run("甲") + "<w:r><w:rPr><w:rStyle w:val=\"note\"/></w:rPr><w:t>（注）</w:t></w:r>"
             "<w:r><w:rPr><w:rStyle w:val=\"note\"/><w:vanish w:val=\"0\"/></w:rPr><w:t>乙</w:t></w:r>"
             "<w:r><w:rPr><w:vanish w:val=\"false\"/></w:rPr><w:t>丙</w:t></w:r></w:p>" +
             styled("memo", run("整段备注")) + "<w:p>" + run("丁") + "</w:p>",
         "甲乙丙\n丁"},
        {"chapter titles numbered by their style",
         styled("chapter", run("风起")) + "<w:p>" + run("林远站在桥头。") + "</w:p>" + styled("chapter2", run("云涌")) +
             "<w:p><w:pPr><w:pStyle w:val=\"chapter\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>" + run("尾声") +
             "</w:p>",
         "第一章 风起\n林远站在桥头。\n第二章 云涌\n尾声"},
        {"number formats",
         numbered(2, 0, "项") + numbered(2, 1, "项") + numbered(2, 2, "项") + numbered(2, 3, "项") + numbered(2, 4, "项") +
             numbered(2, 5, "项") + numbered(2, 6, "项") + numbered(2, 7, "项") + numbered(2, 8, "项") +
             numbered(2, 0, "项") + numbered(2, 1, "项"),
         "十一 项\n一百零五 项\n丙 项\n二十一 项\nXIV 项\nbb 项\n07 项\n１２ 项\n③ 项\n十二 项\n一百零五 项"},
        {"an outline",
         numbered(3, 0, "a") + numbered(3, 1, "b") + numbered(3, 2, "c") + numbered(3, 1, "d") + numbered(3, 0, "e") +
             numbered(3, 1, "f") + numbered(3, 2, "g"),
         "1.\ta\n1.1 b\n(i)c\n1.2 d\n2.\te\n2.1 f\n(ii)g"},
        {"lists of one definition share their count; a restarted one starts anew",
         numbered(3, 0, "a") + numbered(4, 0, "b") + numbered(5, 0, "c") + numbered(5, 0, "d"),
         "1.\ta\n2.\tb\n5.\tc\n6.\td"},
        {"bullets, letters and levels without a number",
         numbered(6, 0, "甲") + numbered(6, 1, "乙") + numbered(6, 2, "丙") + numbered(6, 3, "丁") + numbered(6, 4, "戊") +
             numbered(6, 5, "己"),
         "• 甲\n● 乙\n丙\nAA) 丁\niv 戊\n己"},
        {"a list linked to a list style", numbered(7, 0, "开端") + numbered(8, 0, "发展"), "第1节 开端\n第2节 发展"},
        {"a novel laid out in one table",
         "<w:tbl><w:tblPr/><w:tr><w:tc><w:p>" + run("第一章 风起") + "</w:p><w:p/><w:p>" + run("林远站在桥头。") +
             "</w:p></w:tc><w:tc><w:p>" + run("右栏") + "</w:p></w:tc></w:tr><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p>" +
             run("嵌套") + "</w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl><w:p/><w:sectPr/>",
         "第一章 风起\n林远站在桥头。\n右栏\n嵌套"},
        {"a table before the body text stays out",
         "<w:tbl><w:tr><w:tc><w:p>" + run("表内") + "</w:p></w:tc></w:tr></w:tbl><w:p>" + run("正文") + "</w:p>", "正文"},
        {"alternate runs and paragraphs",
         "<w:p><mc:AlternateContent><mc:Choice Requires=\"wps\">" + run("一次") + "</mc:Choice><mc:Fallback>" +
             run("一次") + "</mc:Fallback></mc:AlternateContent></w:p><mc:AlternateContent><mc:Choice Requires=\"wps\">"
             "<w:p>" + run("整段") + "</w:p></mc:Choice><mc:Fallback><w:p>" + run("整段") +
             "</w:p></mc:Fallback></mc:AlternateContent>",
         "一次\n整段"},
        {"hyphen, tab and symbols",
         "<w:p><w:r><w:t xml:space=\"preserve\">电话 010</w:t><w:noBreakHyphen/><w:t>8888</w:t>"
         "<w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/><w:t>评分</w:t>"
         "<w:sym w:font=\"Segoe UI Symbol\" w:char=\"2605\"/><w:sym w:font=\"Wingdings\" w:char=\"F04A\"/>"
         "<w:sym w:font=\"Symbol\" w:char=\"03B1\"/></w:r></w:p>",
         "电话 010-8888\t评分★α"},
        {"tracked move",
         "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"move1\"/><w:moveFrom" + move_mark + ">" + run("他走了。") +
             "</w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/></w:p><w:p>" + run("雨停了。") +
             "<w:moveToRangeStart w:id=\"2\" w:name=\"move1\"/><w:moveTo" + move_mark + ">" + run("他走了。") +
             "</w:moveTo><w:moveToRangeEnd w:id=\"2\"/></w:p>",
         "雨停了。他走了。"},
        {"ruby",
         "<w:p>" + run("注音") + "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"10\"/>"
             "</w:rubyPr><w:rt><w:r><w:t>hàn zì</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>汉字</w:t></w:r></w:rubyBase>"
             "</w:ruby></w:r>" + run("结束") + "</w:p>",
         "注音汉字结束"},
        {"block content controls",
         "<w:sdt><w:sdtPr><w:alias w:val=\"正文\"/><w:tag w:val=\"body\"/><w:showingPlcHdr/></w:sdtPr><w:sdtEndPr/>"
         "<w:sdtContent><w:p>" + run("第一段") + "</w:p><w:sdt><w:sdtContent><w:p>" + run("嵌套的一段") +
             "</w:p></w:sdtContent></w:sdt><w:tbl><w:tr><w:tc><w:p>" + run("表内") +
             "</w:p></w:tc></w:tr></w:tbl></w:sdtContent></w:sdt><w:p>" + run("控件之后") + "</w:p>",
         "第一段\n嵌套的一段\n控件之后"},
        {"block custom markup", "<w:customXml w:element=\"chapter\"><w:p>" + run("整章") + "</w:p></w:customXml>", "整章"},
        {"direction runs",
         "<w:p>" + run("他说") + "<w:dir w:val=\"rtl\">" + run("שלום") + "</w:dir><w:bdo w:val=\"ltr\">" + run("OK") +
             "<w:dir w:val=\"rtl\">" + run("嵌套") + "</w:dir></w:bdo>" + run("。") + "</w:p>",
         "他说שלוםOK嵌套。"},
        {"controls showing their placeholder",
         "<w:p>" + run("姓名：") + placeholder("<w:sdt>", "", "") + "</w:p>" + placeholder("<w:sdt>", "<w:p>", "</w:p>") +
             "<w:p>" + run("正文") + "</w:p>",
         "姓名：\n正文"},
        {"Word's table of contents",
         "<w:sdt><w:sdtPr><w:id w:val=\"1\"/><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/><w:docPartUnique/>"
         "</w:docPartObj></w:sdtPr><w:sdtEndPr><w:rPr><w:b/></w:rPr></w:sdtEndPr><w:sdtContent>"
         "<w:p><w:pPr><w:pStyle w:val=\"TOC\"/></w:pPr>" + run("目录") + "</w:p><w:p><w:pPr><w:pStyle w:val=\"10\"/></w:pPr>"
         "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h \\z \\u "
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r></w:p>" +
             contents_entry("10", "第一章 雨夜", "1") + contents_entry("20", "一 桥头", "2") +
             "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:sdtContent></w:sdt>"
             "<w:p><w:pPr><w:pStyle w:val=\"1\"/></w:pPr>" + run("第一章 雨夜") + "</w:p><w:p>" + run("林远站在桥头。") + "</w:p>",
         "第一章 雨夜\n林远站在桥头。"},
        {"a table of contents field",
         "<w:p>" + field("TOC \\o \"1-3\"", "") + "</w:p><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
         "<w:r><w:instrText> toc \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r></w:p>" +
             contents_entry("", "第一章 雨夜", "1") + "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
             "<w:p><w:fldSimple w:instr=\" TOC \\o \">" + run("第二章 晨光\t3") + "</w:fldSimple></w:p><w:p>" +
             field("PAGE", run("7")) + run(" 页") + "</w:p>",
         "7 页"},
        {"table of contents paragraphs",
         "<w:p><w:pPr><w:pStyle w:val=\"TOC\"/></w:pPr>" + run("目录") + "</w:p><w:p><w:pPr><w:pStyle w:val=\"10\"/></w:pPr>" +
             run("第一章 雨夜\t1") + "</w:p>" + "<w:p><w:pPr><w:pStyle w:val=\"1\"/></w:pPr>" + run("第一章 雨夜") + "</w:p>",
         "第一章 雨夜"},
        {"tables stay out",
         "<w:p>" + run("正文") + "</w:p><w:tbl><w:tr><w:tc><w:p><w:moveTo" + move_mark + ">" + emoji_run("1F60F", "😏") +
             "</w:moveTo></w:p></w:tc></w:tr></w:tbl>",
         "正文"},
    };
    for (const auto& c : cases) {
        const fs::path docx = dir / "in" / (std::string(c.label) + ".docx");
        write_docx(docx, std::string(WORD_DOCUMENT) + c.body + "</w:body></w:document>", WORD_STYLES, WORD_NUMBERING);
        EXPECT_EQ(read_docx(docx), c.text) << c.label;
    }
}

TEST_F(ImportTest, AHiddenStemGivesAVisibleFolderAndKeepsTheTitle) {
    const fs::path draft = dir.write("in/_草稿.txt", "正文");
    const ImportedNovel novel = read_novels({draft});
    EXPECT_EQ(novel.title, "_草稿");
    const fs::path folder = write_project(novel, {}, projects(), "20260101_000000");
    EXPECT_EQ(folder.filename().string(), "草稿_20260101_000000");
    EXPECT_EQ(json::parse(read_file(folder / "config.json"))["title"], "_草稿");
    EXPECT_EQ(main_window::newest_projects(projects()), std::vector<fs::path>{folder});
    // Long stems are cut to 60 code points.
    const fs::path long_name = dir.write("in/" + std::string(70, 'x') + ".txt", "正文");
    EXPECT_EQ(folder_name(read_novels({long_name}), "s"), std::string(60, 'x') + "_s");
}

constexpr const char* W_DOCUMENT =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

// One paragraph whose run lies `depth` containers deep, the inline containers taken in turn.
std::string nested_paragraph(std::size_t depth) {
    static const char* const containers[] = {"hyperlink", "ins", "smartTag", "customXml", "fldSimple", "sdtContent"};
    std::string xml = std::string(W_DOCUMENT) + "<w:p>";
    for (std::size_t i = 0; i < depth; ++i) xml += std::string("<w:") + containers[i % 6] + ">";
    xml += "<w:r><w:t>深处</w:t></w:r>";
    for (std::size_t i = depth; i-- > 0;) xml += std::string("</w:") + containers[i % 6] + ">";
    return xml + "</w:p></w:body></w:document>";
}

// Rewrites the sizes the archive declares for `member` (local header and central
// directory), as a crafted archive would, leaving its compressed data as it is.
void declare_size(const fs::path& archive, const std::string& member, std::uint32_t size) {
    std::string bytes = read_file(archive);
    auto patch = [&](std::string_view signature, std::size_t name_len_at, std::size_t name_at, std::size_t size_at) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            std::uint16_t name_len = 0;
            std::memcpy(&name_len, bytes.data() + at + name_len_at, 2);
            if (bytes.compare(at + name_at, name_len, member) == 0) std::memcpy(bytes.data() + at + size_at, &size, 4);
        }
    };
    patch(std::string_view("PK\x03\x04", 4), 26, 30, 22);
    patch(std::string_view("PK\x01\x02", 4), 28, 46, 24);
    testing::write_file(archive, bytes);
}

TEST_F(ImportTest, HostileFilesAreReadOrRefusedWithoutHangingOrCrashing) {
    const fs::path in = dir / "in";
    fs::create_directories(in);
    write_docx(in / "deep.docx", nested_paragraph(60000));
    write_docx(in / "toodeep.docx", nested_paragraph(2000));
    std::string empties = W_DOCUMENT;
    for (int i = 0; i < 300000; ++i) empties += "<w:p/>";
    write_docx(in / "empty.docx", empties + "<w:p><w:r><w:t>尾</w:t></w:r></w:p></w:body></w:document>");
    std::string text;
    for (int i = 0; i < 700000; ++i) text += "字";
    write_docx(in / "bomb.docx", std::string(W_DOCUMENT) + "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:body></w:document>");
    declare_size(in / "bomb.docx", "word/document.xml", 100);
    // In UTF-16 the part is smaller than its text: 800 kB of part give 1.2 MB of text.
    std::u16string wide = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    for (const char* c = W_DOCUMENT; *c != '\0'; ++c) wide += static_cast<char16_t>(*c);
    wide += u"<w:p><w:r><w:t>" + std::u16string(400000, u'字') + u"</w:t></w:r></w:p></w:body></w:document>";
    write_docx(in / "wide.docx", utf16(wide, true, true));
    write_docx(in / "entity.docx",
               "<!DOCTYPE w:document [<!ENTITY a \"哈哈哈哈哈哈\">]>" + std::string(W_DOCUMENT) +
                   "<w:p><w:r><w:t>&a;&a;</w:t></w:r></w:p></w:body></w:document>");
    // One start tag longer than any the parser holds whole.
    write_docx(in / "tag.docx", std::string(W_DOCUMENT) + "<w:p w:x=\"" + std::string(33u << 20, 'a') +
                                    "\"><w:r><w:t>字</w:t></w:r></w:p></w:body></w:document>");
    // Lists, styles and text boxes at sizes no document has: a number format of 40 kB, 200000
    // numbered paragraphs in a table beside the body, a chain of 100000 styles and a loop of two,
    // text boxes 20000 deep.
    std::string many = "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"99999999\"/>"
                       "<w:numFmt w:val=\"upperLetter\"/><w:lvlText w:val=\"";
    for (int i = 0; i < 20000; ++i) many += "%1";
    many += "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    std::string listed = std::string(W_DOCUMENT) + "<w:tbl><w:tr><w:tc>";
    for (int i = 0; i < 200000; ++i) listed += "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>";
    listed += "</w:tc></w:tr></w:tbl><w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
              "<w:r><w:t>尾</w:t></w:r></w:p></w:body></w:document>";
    write_docx(in / "lists.docx", listed, {}, many);
    std::string chain = "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                        "<w:style w:type=\"character\" w:styleId=\"s0\"><w:rPr><w:vanish/></w:rPr></w:style>"
                        "<w:style w:type=\"character\" w:styleId=\"x\"><w:basedOn w:val=\"y\"/></w:style>"
                        "<w:style w:type=\"character\" w:styleId=\"y\"><w:basedOn w:val=\"x\"/></w:style>";
    for (int i = 1; i <= 100000; ++i)
        chain += "<w:style w:type=\"character\" w:styleId=\"s" + std::to_string(i) + "\"><w:basedOn w:val=\"s" +
                 std::to_string(i - 1) + "\"/></w:style>";
    write_docx(in / "chain.docx",
               std::string(W_DOCUMENT) + "<w:p><w:r><w:rPr><w:rStyle w:val=\"s100000\"/></w:rPr><w:t>藏</w:t></w:r>"
                   "<w:r><w:rPr><w:rStyle w:val=\"x\"/></w:rPr><w:t>显</w:t></w:r></w:p></w:body></w:document>",
               chain + "</w:styles>");
    std::string boxes = std::string(W_DOCUMENT);
    for (int i = 0; i < 20000; ++i) boxes += "<w:p><w:r><w:pict><w:txbxContent>";
    boxes += "<w:p><w:r><w:t>深框</w:t></w:r></w:p>";
    for (int i = 0; i < 20000; ++i) boxes += "</w:txbxContent></w:pict></w:r></w:p>";
    write_docx(in / "boxes.docx", boxes + "</w:body></w:document>");
    ASSERT_EQ(::mkfifo((in / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", in / "zero.txt");
    fs::create_symlink("/proc/self/status", in / "status.txt");
    dir.write("in/nul.txt", std::string("第一章\0风起", 16));
    dir.write("in/bad.txt", "第一章\n\xff正文。\xfe\n");
    dir.write("in/le.txt", utf16(u"第一章　风起\r\n林远站在桥头。", true, false));
    dir.write("in/be.txt", utf16(u"风起", false, true));
    dir.write("in/big5.txt", "\xB2\xC4\xA4\x40\xB3\xB9");  // 第一章 in Big5
    dir.write("in/large.txt", std::string((1 << 20) + 1, 'a'));

    ReadLimits small;
    small.depth = 1000;
    small.part_bytes = 1 << 20;
    small.file_bytes = 1 << 20;
    struct Case {
        std::string file;
        std::string outcome;  // the merged text or the refusal, complete unless `prefix`
        ReadLimits limits = {};
        bool prefix = false;
    };
    const std::string docx_error = "无法读取 Word 文档「";
    // The start value Word takes at most, counted on by every paragraph before, past what letters
    // show, in the first 256 bytes of the number format.
    std::string long_number;
    for (int i = 0; i < 128; ++i) long_number += std::to_string(32767 + 200000);
    const std::vector<Case> cases = {
        {"deep.docx", "===== 来源：deep.docx =====\n\n深处"},
        {"toodeep.docx", docx_error + "toodeep.docx」：正文层级嵌套过深（超过 1000 层）", small},
        {"empty.docx", "===== 来源：empty.docx =====\n\n尾"},
        {"bomb.docx", docx_error + "bomb.docx」：正文部分解压后超过 1 MB，不像是小说正文", small},
        {"wide.docx", docx_error + "wide.docx」：正文文字超过 1 MB，不像是小说正文", small},
        {"tag.docx", docx_error + "tag.docx」：正文含有超过 32 MB 的单个 XML 标记"},
        {"entity.docx", docx_error + "entity.docx」：文档声明了 XML 实体，不予读取"},
        {"lists.docx", "===== 来源：lists.docx =====\n\n" + long_number + "\t尾"},
        {"chain.docx", "===== 来源：chain.docx =====\n\n显"},
        {"boxes.docx", "===== 来源：boxes.docx =====\n\n深框"},
        {"pipe.txt", "无法读取文件「pipe.txt」：不是普通文件（管道、设备等不能导入）"},
        {"zero.txt", "无法读取文件「zero.txt」：不是普通文件（管道、设备等不能导入）"},
        {"status.txt", "===== 来源：status.txt =====\n\nName:", {}, true},
        {"nul.txt", "===== 来源：nul.txt =====\n\n" + std::string("第一章\0风起", 16)},
        {"bad.txt", "无法识别文本编码：bad.txt（像是损坏的 UTF-8 文本：第 2 行有无法解码的字节，距文件开头 10 字节，共 2 处。"
                    "请换用完好的文件，或修正后另存为 UTF-8）"},
        {"le.txt", "===== 来源：le.txt =====\n\n第一章　风起\r\n林远站在桥头。"},
        {"be.txt", "===== 来源：be.txt =====\n\n风起"},
        {"big5.txt", "===== 来源：big5.txt =====\n\n第一章"},
        {"large.txt", "无法读取文件「large.txt」：文件超过 1 MB，不像是小说正文", small},
    };
    for (const auto& c : cases) {
        // In a child of its own: a crash or a hang fails this case instead of the program.
        const int code = testing::run_forked(
            [&] {
                std::string got;
                try {
                    got = read_novels({in / c.file}, c.limits).merged;
                } catch (const ImportError& e) {
                    got = e.what();
                }
                if (c.prefix ? got.rfind(c.outcome, 0) == 0 : got == c.outcome) return 0;
                std::cerr << c.file << ": " << got.substr(0, 300) << '\n';
                return 1;
            },
            std::chrono::seconds(60));
        EXPECT_EQ(code, 0) << c.file;
    }
}

TEST_F(ImportTest, ANameThatIsNotUtf8KeepsItsBytes) {
    const std::string raw = "\xB5\xDA\xD2\xBB.txt";  // 第一.txt in GB 18030
    const fs::path file = dir.write("in/" + raw, "正文");
    // A drop brings the name percent-encoded; the path handed to the import is the file's.
    const QUrl url = QUrl::fromEncoded("file://" + QByteArray::fromStdString(file.string()).toPercentEncoding("/"));
    const fs::path dropped = main_window::native_path(main_window::local_file_path(url));
    ASSERT_EQ(dropped, file);
    const ImportedNovel novel = read_novels({dropped});
    const std::string shown = text::to_valid_utf8(raw);
    EXPECT_EQ(novel.merged, "===== 来源：" + shown + " =====\n\n正文");
    const fs::path folder = write_project(novel, {}, projects(), "20260101_000000");
    EXPECT_EQ(read_file(folder / "originals" / raw), "正文");
    EXPECT_EQ(json::parse(read_file(folder / "config.json"))["source_files"], Json::array({shown}));
    // Picked through the file dialog, the name arrives as text with its odd bytes replaced: the
    // refusal says why and what to do instead.
    try {
        read_novels({file.parent_path() / shown});
        ADD_FAILURE() << "read a file that is not there";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("文件名含有无法识别的字符"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vantoro::novel_import
