#pragma once

#include "../fakes/fake_control.h"

namespace korvo::plugin::wincrypt_test {

// The control entries of a fake library, reached in the file the product opens (one mapping, one state).
struct FakeCapi {
    fake_reset_fn reset;
    fake_plan_fn plan;
    fake_payload_fn payload;
    fake_payload_pointers_fn payloadPointers;
    fake_calls_fn calls;
    fake_caller_fn caller;
    fake_provider_fn provider;
    fake_message_fn message;
    fake_outstanding_fn outstanding;
    fake_chain_request_fn chainRequest;
};

// The fake staged as libcapi20 beside this executable.
const FakeCapi& fake();

}  // namespace korvo::plugin::wincrypt_test
