// The check's action as the farmer's build compiles it (no KOLU_CHECKS): a failed use check is
// written to the trace and the program goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/check.h"

namespace {

std::vector<std::string> gLines;

}  // namespace

TEST(FarmBuild, ACheckIsTracedAndTheProgramGoesOn) {
    EXPECT_EQ(kolu::CheckAction(), kolu::OnCheck::Trace);
    kolu::SetTraceWriter([](const std::string& line) { gLines.push_back(line); });
    kolu::CheckFailed("lock order: waiting for a row of FASI while holding row 3 of MACCHINE", "lockgate.cpp", 91);
    kolu::SetTraceWriter(nullptr);
    EXPECT_EQ(gLines, std::vector<std::string>{
                          "lockgate.cpp:91: check failed: lock order: waiting for a row of FASI while holding row 3 of MACCHINE"});
}
