/*
 * Exercises the AuthHandle base class through a small implementer: the answers the base gives by
 * itself, and destruction through a base pointer. The implementer reports its own destruction
 * through a flag that the test owns.
 */
#include "ui/auth_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace korvo::plugin::ui {
namespace {

// An implementer that supplies only the operations the base leaves open.
class MinimalHandle : public AuthHandle {
public:
    explicit MinimalHandle(bool* destroyed) : destroyed_(destroyed) {}
    ~MinimalHandle() override { *destroyed_ = true; }

    boost::weak_ptr<Session> session() const override { return {}; }
    void login(const std::string& pin) override { status_ = pin == "1234" ? 0 : 1; }
    int status() const override { return status_; }
    std::string cacheCategory() const override { return "category_token"; }
    std::string cacheKey() const override { return "0011"; }
    std::wstring promptText() const override { return L"PIN"; }
    std::wstring errorText() const override { return status_ == 0 ? L"" : L"wrong"; }
    std::wstring savePasswordText() const override { return L"remember"; }
    std::wstring entity() const override { return L"token"; }

private:
    bool* destroyed_;
    // Starts as failed, so errorText() gives "wrong" even before the first login().
    int status_ = 1;
};

TEST(AuthHandleTest, BaseDefaultsLeaveAttemptsOpenAndNothingLockedOrRejected) {
    // Declared before the handle so that it outlives it: the destructor still writes to this flag
    // when the test ends.
    bool destroyed = false;
    std::shared_ptr<AuthHandle> handle = std::make_shared<MinimalHandle>(&destroyed);
    EXPECT_FALSE(handle->maxAttempts().has_value());
    EXPECT_FALSE(handle->isLocked());
    EXPECT_FALSE(handle->isAuthRejected());
    EXPECT_TRUE(handle->session().expired());
}

TEST(AuthHandleTest, ReleasingBasePointerDestroysImplementer) {
    bool destroyed = false;
    static_assert(std::is_abstract_v<AuthHandle>);
    // A unique_ptr deletes through the base type, so this depends on a virtual destructor; a
    // shared_ptr from make_shared would remember the concrete type and prove nothing.
    std::unique_ptr<AuthHandle> handle = std::make_unique<MinimalHandle>(&destroyed);
    handle.reset();
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace korvo::plugin::ui
