#pragma once

#include "../fakes/fake_control.h"

#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace korvo::plugin::wincrypt_test {

// The binding reads the user's configuration from HOME once it finds the library: point HOME at a private folder
// before any test asks. Register it with ::testing::AddGlobalTestEnvironment.
class TemporaryHome : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<testsupport::TempDir> home_;
};

// The control entries of a fake library, reached in the file the product opens (one mapping, one state).
struct FakeCapi {
    fake_reset_fn reset;
    fake_plan_fn plan;
    fake_payload_fn payload;
    fake_calls_fn calls;
    fake_provider_fn provider;
    fake_message_fn message;
    fake_outstanding_fn outstanding;

    // The fake staged as libcapi20 beside this executable.
    static const FakeCapi& besideExecutable();
};

}  // namespace korvo::plugin::wincrypt_test
