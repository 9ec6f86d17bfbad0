/*
 * Checks the start-up banner text, once in full and once for the script version the library
 * reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "commons/version/app_version.hpp"
#include "desktop/app/app_info.hpp"
#include "qulang/lib/version.hpp"

namespace {

TEST(AppInfo, BannerIsTwoBlankLinesThenVersionsBetweenRules) {
    const std::string rule(65, '-');
    // The script version is a literal here, so a new one must be entered by hand.
    const std::string expected = "\n\n" + rule +
                                 "\n* Starting Quenoly Desktop Application (ver. " QNLY_APP_VERSION ")\n" +
                                 "* Qulang ver. 13.7.0\n" + rule + "\n";
    EXPECT_EQ(qnly_app::get_app_info(), expected);
}

TEST(AppInfo, ScriptVersionComesFromTheScriptLibrary) {
    // The closing newline keeps a reported 13.7 from matching 13.7.0.
    EXPECT_NE(qnly_app::get_app_info().find("* Qulang ver. " + qulang::get_version() + "\n"),
              std::string::npos);
}

}  // namespace
