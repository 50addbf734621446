#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_script.h"

namespace caldrow {
namespace {

// The page reads the flag as a plain boolean; a placeholder left in the script would be a syntax
// error, and the page would have no bridge at all.
TEST(BridgeScript, CarriesTheTokenAsAStringAndWhetherOpenGlIsSoftwareOnly) {
    for (const bool software_gl : {true, false}) {
        const std::string script = bridge_script("to\"ken", software_gl);
        EXPECT_NE(script.find(R"(const token = "to\"ken";)"), std::string::npos);
        EXPECT_NE(script.find(std::string("softwareGl: ") + (software_gl ? "true" : "false") + " }"), std::string::npos);
        EXPECT_EQ(script.find("__TOKEN__"), std::string::npos);
        EXPECT_EQ(script.find("__SOFTWARE_GL__"), std::string::npos);
    }
}

}  // namespace
}  // namespace caldrow
