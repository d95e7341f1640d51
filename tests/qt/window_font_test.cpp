// The window's dialog font under the user's locale, on the real program's
// start-up (window_font_probe). The Chinese locales name the installed
// WenQuanYi Micro Hei by its Chinese name first; the window must still find
// it, take it without a warning, and show its texts in it. Where it is truly
// missing, the warning says so and the window falls back to the default
// family.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace marovel::test {
namespace {

constexpr const char* kFamily = "WenQuanYi Micro Hei";
constexpr const char* kWarning = "is not installed";

struct FontCase {
    const char* name;
    const char* lang;
    const char* got;  // the family as QFontInfo names it in that locale
};

void PrintTo(const FontCase& c, std::ostream* os) {
    *os << c.name;
}

// The value of "key: " in the probe's output.
std::string Field(const std::string& out, const std::string& key) {
    const std::string prefix = key + ": ";
    const size_t at = out.find(prefix);
    if (at == std::string::npos) {
        return "(no " + key + ")";
    }
    const size_t start = at + prefix.size();
    return out.substr(start, out.find('\n', start) - start);
}

ProgramRun RunProbe(std::vector<std::string> set) {
    set.push_back("QT_QPA_PLATFORM=offscreen");
    return RunProgram({MAROVEL_WINDOW_FONT_PROBE},
                      {std::move(set), {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "FC_LANG"}});
}

class WindowFontTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(WindowFontTest, TheInstalledFontIsFoundUnderEachOfItsNames) {
    const FontCase& c = GetParam();
    const ProgramRun run = RunProbe({std::string("LANG=") + c.lang});
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find(kWarning), std::string::npos) << run.err;
    EXPECT_EQ(Field(run.out, "asked"), kFamily);
    EXPECT_EQ(Field(run.out, "got"), c.got);
    EXPECT_EQ(Field(run.out, "file"), kFamily);
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowFontTest,
                         ::testing::Values(FontCase{"C", "C.UTF-8", "WenQuanYi Micro Hei"},
                                           FontCase{"zh_CN", "zh_CN.UTF-8", "文泉驿微米黑"},
                                           FontCase{"zh_TW", "zh_TW.UTF-8", "文泉驛微米黑"},
                                           FontCase{"zh_HK", "zh_HK.UTF-8", "文泉驛微米黑"}),
                         [](const ::testing::TestParamInfo<FontCase>& info) {
                             return std::string(info.param.name);
                         });

// A font configuration that offers only DejaVu: the font is missing, and the
// window says so once, in the Chinese locale too.
TEST(WindowFontMissing, IsToldAndTheDefaultFamilyServes) {
    ScratchDir dir("window-font");
    const std::string config = dir.File("fonts.conf",
                                        "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                        "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                                        "  <cachedir>" +
                                            dir.Path() + "/cache</cachedir>\n</fontconfig>\n");
    const ProgramRun run = RunProbe({"LANG=zh_CN.UTF-8", "FONTCONFIG_FILE=" + config});
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t warned =
        run.err.find(std::string("marovel: font \"") + kFamily + "\" " + kWarning);
    EXPECT_NE(warned, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kWarning, run.err.find('\n', warned)), std::string::npos)
        << "told more than once: " << run.err;
    EXPECT_NE(Field(run.out, "asked"), kFamily);
    EXPECT_NE(Field(run.out, "file"), kFamily);
}

}  // namespace
}  // namespace marovel::test
