/*
 * Tests the in-memory INI document. It covers case-insensitive lookup where the first matching
 * section and key win, and integer, boolean and date parsing with fallback to the default. It also
 * covers byte-exact saving of unchanged text, in-place edits and appends, and whole-file save and
 * load.
 */
#include "shared/model/ini_document.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <unistd.h>

namespace glx {
namespace {

// Mixes CRLF lines, a comment, a key and a section repeated in other letter case, blanks around
// names and values, and a line without an equals sign.
const char kSample[] = "; settings\r\n"
                       "[General]\r\n"
                       "Name = First \r\n"
                       "name=Second\r\n"
                       "Count=12\r\n"
                       "\r\n"
                       "[general]\r\n"
                       "Name=Shadowed\r\n"
                       "Extra=1\r\n"
                       "[ Other ]\r\n"
                       "  Key With Blanks  =  a = b  \r\n"
                       "no equals sign\r\n"
                       ";Commented=1\r\n";

IniDocument Sample() {
    IniDocument doc;
    doc.LoadFromText(kSample);
    return doc;
}

TEST(IniDocument, ReadsWithWindowsConventions) {
    const IniDocument doc = Sample();
    EXPECT_EQ(doc.ReadString("GENERAL", "NAME", "x"), "First");    // first key, blanks dropped
    EXPECT_EQ(doc.ReadString("general", "Extra", "none"), "none"); // first section only
    EXPECT_EQ(doc.ReadString("other", "key with blanks", ""), "a = b");
    // A line with no equals sign is no key, and a leading semicolon marks a comment, so both
    // lookups fall back to the default.
    EXPECT_EQ(doc.ReadString("Other", "no equals sign", "d"), "d");
    EXPECT_EQ(doc.ReadString("Other", ";Commented", "d"), "d");
    EXPECT_EQ(doc.ReadString("Missing", "Name", "d"), "d");
    EXPECT_TRUE(doc.SectionExists("OTHER"));
    // The semicolon line at the top is a comment, not a section header.
    EXPECT_FALSE(doc.SectionExists("settings"));
    EXPECT_TRUE(doc.ValueExists("general", "count"));
    // Extra appears only in the second, shadowed General section, so it is not seen.
    EXPECT_FALSE(doc.ValueExists("general", "extra"));
    EXPECT_EQ(doc.ReadSections(), (std::vector<std::string>{"General", "Other"}));
    // Only the first General section is listed, and the repeated name key appears once, under its
    // first spelling.
    EXPECT_EQ(doc.ReadSection("general"), (std::vector<std::string>{"Name", "Count"}));
    EXPECT_TRUE(doc.ReadSection("missing").empty());
}

TEST(IniDocument, KeysBeforeTheFirstSectionAreNotReadable) {
    IniDocument doc;
    doc.LoadFromText("Stray=1\n[A]\nKey=2\n");
    // Stray comes before any section header, so no section name, not even an empty one, reaches
    // it.
    EXPECT_FALSE(doc.ValueExists("", "Stray"));
    EXPECT_EQ(doc.ReadSections(), std::vector<std::string>{"A"});
    EXPECT_EQ(doc.ReadInteger("A", "Key", 0), 2);
}

struct IntegerCase {
    const char* text;
    std::int32_t expected;
    friend std::ostream& operator<<(std::ostream& out, const IntegerCase& c) {
        return out << '"' << c.text << '"';
    }
};

class IniInteger : public testing::TestWithParam<IntegerCase> {};

// -77 is the default, so an expected -77 means the text was rejected.
TEST_P(IniInteger, ReadsLikeWindows) {
    IniDocument doc;
    doc.WriteString("S", "K", GetParam().text);
    EXPECT_EQ(doc.ReadInteger("S", "K", -77), GetParam().expected) << GetParam().text;
}

// Hex text is read as 32 unsigned bits and reinterpreted, so 0xFFFFFFFF gives -1 and 0x80000000
// gives INT_MIN. Decimal text outside the int32 range, more than 32 hex bits, or any trailing text
// gives the default.
INSTANTIATE_TEST_SUITE_P(
    Table, IniInteger,
    testing::Values(IntegerCase{"12", 12}, IntegerCase{"-5", -5}, IntegerCase{"+7", 7},
                    IntegerCase{"0x1F", 31}, IntegerCase{"0XfF", 255},
                    IntegerCase{"0xFFFFFFFF", -1}, IntegerCase{"0x80000000", INT_MIN},
                    IntegerCase{"2147483647", INT_MAX}, IntegerCase{"-2147483648", INT_MIN},
                    IntegerCase{"2147483648", -77}, IntegerCase{"0x123456789", -77},
                    IntegerCase{"0x", -77}, IntegerCase{"", -77}, IntegerCase{"abc", -77},
                    IntegerCase{"12abc", -77}, IntegerCase{"1.5", -77}, IntegerCase{"-", -77},
                    IntegerCase{"99999999999999999999999", -77}));

TEST(IniDocument, BooleansAndDateTimes) {
    IniDocument doc;
    doc.LoadFromText("[S]\nTwo=2\nZero=0\nWord=yes\nWhen=03/05/2024 07:08:09\nBad=31/31/2024\n");
    // Any nonzero integer reads as true and 0 as false; a non-numeric value such as yes yields
    // whatever default is passed.
    EXPECT_TRUE(doc.ReadBool("S", "Two", false));
    EXPECT_FALSE(doc.ReadBool("S", "Zero", true));
    EXPECT_TRUE(doc.ReadBool("S", "Word", true));
    EXPECT_FALSE(doc.ReadBool("S", "Word", false));
    EXPECT_DOUBLE_EQ(doc.ReadDateTime("S", "When", 0), EncodeDateTime(2024, 3, 5, 7, 8, 9));
    EXPECT_DOUBLE_EQ(doc.ReadDateTime("S", "Bad", 1.5), 1.5);
    doc.WriteDateTime("S", "Later", EncodeDateTime(2024, 12, 1, 23, 0, 0));
    doc.WriteBool("S", "Flag", true);
    // Dates are written in the fixed month-first text form, and true is written as 1.
    EXPECT_EQ(doc.ReadString("S", "Later", ""), "12/01/2024 23:00:00");
    EXPECT_EQ(doc.ReadString("S", "Flag", ""), "1");
}

TEST(IniDocument, SavesUnchangedTextByteForByte) {
    EXPECT_EQ(Sample().ToText(), kSample);
    IniDocument doc;
    doc.LoadFromText("[A]\nx = 1\n\n[B]\ny=2"); // LF and no final line end
    // LF line ends become CRLF, and a final line end is added.
    EXPECT_EQ(doc.ToText(), "[A]\r\nx = 1\r\n\r\n[B]\r\ny=2\r\n");
    doc.LoadFromText("\r\n");
    // A lone line end is one empty line, while empty text has no lines.
    EXPECT_EQ(doc.ToLines(), std::vector<std::string>{""});
    doc.LoadFromText("");
    EXPECT_TRUE(doc.ToLines().empty());
}

TEST(IniDocument, WritesInPlaceAndAppends) {
    IniDocument doc;
    doc.LoadFromText("[A]\r\nx = 1\r\ny = 2\r\n\r\n[B]\r\nz=3\r\n");
    doc.WriteString("a", "X", "1");   // same value: the line stays as it was
    doc.WriteInteger("a", "Y", -20);  // changed: rewritten as key=value, in place
    doc.WriteString("A", "New", "v"); // new key: after the last key, before the blank line
    doc.WriteString("C", "k", "w");   // new section at the end
    EXPECT_EQ(doc.ToText(), "[A]\r\nx = 1\r\ny=-20\r\nNew=v\r\n\r\n[B]\r\nz=3\r\n[C]\r\nk=w\r\n");
    // The sectioned layout drops the blanks around equals signs and ends every section with a
    // blank line.
    EXPECT_EQ(doc.ToText(IniLayout::Sectioned),
              "[A]\r\nx=1\r\ny=-20\r\nNew=v\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nk=w\r\n\r\n");
}

TEST(IniDocument, EraseSectionRemovesEveryDuplicate) {
    IniDocument doc = Sample();
    doc.EraseSection("GENERAL");
    EXPECT_FALSE(doc.SectionExists("General"));
    doc.WriteString("General", "Name", "New");
    EXPECT_EQ(doc.ReadString("general", "name", ""), "New");
    // The erased sections are gone, so writing General again creates a new section after Other.
    EXPECT_EQ(doc.ReadSections(), (std::vector<std::string>{"Other", "General"}));
    doc.EraseSection("missing"); // no effect
    EXPECT_EQ(doc.ReadSections().size(), 2u);
}

TEST(IniDocument, DeleteKeyUncoversTheNextDuplicate) {
    IniDocument doc = Sample();
    doc.DeleteKey("general", "NAME");
    EXPECT_EQ(doc.ReadString("General", "Name", ""), "Second");
    EXPECT_EQ(doc.ReadInteger("General", "Count", 0), 12);
    doc.DeleteKey("general", "missing");
    doc.DeleteKey("missing", "Name");
    // With the first Name deleted, the duplicate beneath it is listed under its own spelling,
    // name.
    EXPECT_EQ(doc.ReadSection("General"), (std::vector<std::string>{"name", "Count"}));
}

TEST(IniDocument, AppendLinesAddsAfterTheCurrentText) {
    IniDocument doc;
    doc.LoadFromLines({"[1]", "Name=Old"});
    // Appended lines follow the loaded text, so the second [1] section is shadowed by the first.
    doc.AppendLines({"[2]", "Name=Two", "[1]", "Name=Shadowed"});
    EXPECT_EQ(doc.ReadString("1", "Name", ""), "Old");
    EXPECT_EQ(doc.ReadString("2", "Name", ""), "Two");
    EXPECT_EQ(doc.ToLines().size(), 6u);
}

class IniFile : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder, named with the process id and the test name, and TearDown
        // removes it again.
        dir_ = std::filesystem::temp_directory_path() /
               ("glx_ini_test_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(IniFile, SavesAndLoadsWholeFiles) {
    IniDocument doc;
    doc.LoadFromText(kSample);
    const auto path = dir_ / "week.sch";
    ASSERT_TRUE(doc.SaveToFile(path));
    {
        // Closed before the file is replaced: Windows cannot replace a file that is open.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes, kSample);
    }
    // The save leaves no temporary file next to the target.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "week.sch.tmp"));

    doc.WriteString("General", "Name", "Replaced");
    ASSERT_TRUE(doc.SaveToFile(path)); // replaces the old file
    IniDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ(loaded.ReadString("General", "Name", ""), "Replaced");
}

TEST_F(IniFile, MissingOrUnwritableFilesFail) {
    IniDocument doc;
    doc.LoadFromText("[A]\nk=v\n");
    // A failed load leaves the document empty, dropping the text loaded before.
    EXPECT_FALSE(doc.LoadFromFile(dir_ / "missing.ini"));
    EXPECT_FALSE(doc.SectionExists("A"));
    // The folder does not exist, so saving fails.
    EXPECT_FALSE(doc.SaveToFile(dir_ / "no-such-folder" / "x.ini"));
}

} // namespace
} // namespace glx
