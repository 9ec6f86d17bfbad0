/*
 * Runs the tool inside the test process. The fixture writes scripts to a temporary directory,
 * passes string streams in place of the real ones, and checks the status together with both texts.
 * Status 2 stands for a bad command line and 1 for a script that cannot be read, compiled or run
 * without error.
 */
#include "qulang/tool/tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/support/temp_dir.hpp"

namespace {

using qulang::tool::run_tool;

class QulangTool : public testing::Test {
  protected:
    std::string write_script(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool opens it. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Both streams are emptied first, so a test sees the output of its latest run only. The views
    // must outlive the call.
    int run(std::vector<std::string_view> args) {
        out_.str("");
        err_.str("");
        return run_tool(args, out_, err_);
    }
    // Must stay above `dir_`: members are initialised in declaration order, and `dir_` takes its
    // path from here.
    testkit::support::TempDir temp_{"qlng-tool"};
    std::filesystem::path dir_ = temp_.path();
    std::ostringstream out_, err_;
};

TEST_F(QulangTool, CompilePrintsTheImageInLowerCaseHex) {
    // The empty script's image: magic, 13.7, pool with the id of "main", one
    // function of the single byte RETURN, checksum.
    const auto file = write_script("empty.qnly", "");
    EXPECT_EQ(run({"compile", file}), 0);
    EXPECT_EQ(out_.str(),
              "514e4c59000d00070001007c61efd1a21154070100000000000001"
              "11728e92df\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(QulangTool, CompileFailurePrintsTheMessageAndExitsOne) {
    // The text lacks its final newline. It is five characters long, so 0:5 is the position just
    // behind them.
    const auto file = write_script("bad.qnly", "x = 1");
    EXPECT_EQ(run({"compile", file}), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "syntax error [202] at 0:5\n");
    EXPECT_EQ(run({"run", file}), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "syntax error [202] at 0:5\n");
}

TEST_F(QulangTool, RunEndsWithTheExitLine) {
    struct Case {
        const char* source;
        const char* out;
        int status;
    };
    // The exit line shows the script's own code, such as 320, while the status is only 0 or 1.
    const Case cases[] = {
        {"x = 1\n", "exit: 0\n", 0},
        {"std::test()\n", "exit: 320\n", 1},
        {"a = \"s\"\nb = a + 1\n", "exit: 302\n", 1},
    };
    for (const auto& c : cases) {
        const auto file = write_script("case.qnly", c.source);
        EXPECT_EQ(run({"run", file}), c.status) << c.source;
        EXPECT_EQ(out_.str(), c.out) << c.source;
    }
}

TEST_F(QulangTool, RefusesBadCommandLines) {
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"compile"}), 2);
    EXPECT_EQ(run({"exec", "x"}), 2);
    EXPECT_EQ(run({"run", "a", "b"}), 2);
    EXPECT_EQ(err_.str(), "usage: qlng compile FILE | qlng run FILE\n");
    EXPECT_EQ(run({"run", (dir_ / "missing.qnly").string()}), 1);
    EXPECT_NE(err_.str().find("cannot read"), std::string::npos);
}

TEST(QulangToolHex, TwoLowerCaseDigitsPerByte) {
    // 0x0f shows that the leading zero is kept, 0xa0 that the high digit comes first.
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(qulang::tool::to_hex(bytes), "000fa0ff");
    EXPECT_EQ(qulang::tool::to_hex({}), "");
}

}  // namespace
