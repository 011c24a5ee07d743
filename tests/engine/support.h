// Shared fixture of the engine tests: a scratch folder made current, and an error handler that
// records every error and answers false (abandon quietly).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/workarea.h"
#include "runtime/error.h"

namespace kolu::db::test {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu_engine_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        handler_.install([this](ErrorObject& e) -> Value {
            errors.push_back(e);
            if (getenv("KOLU_TEST_VERBOSE"))
                fprintf(stderr, "error %d/%d os %d %s: %s %s\n", e.GenCode, e.SubCode, e.OsCode, e.Description.c_str(),
                        e.FileName.c_str(), e.Operation.c_str());
            return Value(false);
        });
    }
    void TearDown() override {
        CloseAll();
        Select(1);
        std::filesystem::current_path(oldCwd_);
        std::filesystem::remove_all(dir_);
    }

    // The host path of a file of the scratch folder.
    std::string host(const std::string& name) const { return dir_ + "/" + name; }
    int lastGen() const { return errors.empty() ? 0 : errors.back().GenCode; }

    std::vector<ErrorObject> errors;
    std::string dir_;

private:
    std::filesystem::path oldCwd_;
    ErrorHandlerScope handler_;
};

}  // namespace kolu::db::test
