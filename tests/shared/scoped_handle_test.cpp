/*
 * Checks who gives a handle back, and how often, when a scoped_handle is created, filled, moved,
 * detached or destroyed. Library supplies the create and release operations and logs each released
 * value. Handles live in inner blocks so that their destructors have run before the log is
 * compared.
 */
#include "shared/scoped_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using korvo::plugin::scoped_handle;

namespace {

// A library of integer handles that records what was given back.
struct Library {
    std::vector<unsigned long> released;
    std::function<void(unsigned long&)> takeOver(unsigned long value) {
        return [value](unsigned long& handle) { handle = value; };
    }
    std::function<void(unsigned long&)> release() {
        // Captures this, so the Library must outlive the handles that use it; the tests declare it
        // outside the handles' block.
        return [this](unsigned long& handle) { released.push_back(handle); };
    }
};

// A wrapper as the back ends declare them: constructors only.
class Handle : public scoped_handle<unsigned long> {
public:
    // Adds no destructor or move operations, so the move test exercises the ones that come from
    // scoped_handle.
    Handle(Library& library, unsigned long value) : scoped_handle(library.takeOver(value), library.release()) {}
};

struct LifeCase {
    const char* name;
    bool create;  // a create operation that stores `value`
    unsigned long value;
    bool release;          // a release operation
    unsigned long filled;  // value written in place after construction, 0 for none
    std::vector<unsigned long> released;
};

class ScopedHandleLife : public ::testing::TestWithParam<LifeCase> {};

TEST_P(ScopedHandleLife, ReleasesExactlyTheHeldHandleOnce) {
    const auto& c = GetParam();
    Library library;
    {
        // A null create or release operation is allowed: without create the handle starts at 0,
        // and without release the value is simply dropped.
        scoped_handle<unsigned long> handle(c.create ? library.takeOver(c.value) : nullptr,
                                            c.release ? library.release() : nullptr);
        EXPECT_EQ(handle.get(), c.create ? c.value : 0UL);
        if (c.filled != 0) {
            // put() gives access to the stored value for writing in place, so the handle must be
            // empty first or the value it held would be overwritten.
            ASSERT_TRUE(handle.empty());
            *handle.put() = c.filled;
        }
    }
    EXPECT_EQ(library.released, c.released);
}

// Zero means "no handle": a create that stores 0 leads to no release call, while 9 written later
// through put() is released like a created value.
INSTANTIATE_TEST_SUITE_P(
    Table, ScopedHandleLife,
    ::testing::Values(LifeCase{"NullTakeOverReleasesNothing", true, 0, true, 0, {}},
                      LifeCase{"HeldHandleIsReleased", true, 7, true, 0, {7}},
                      LifeCase{"NoReleaseOperationReleasesNothing", true, 7, false, 0, {}},
                      LifeCase{"EmptyCreateStartsEmptyAndReleasesTheInPlaceFill", false, 0, true, 9, {9}},
                      LifeCase{"EmptyCreateNeverFilledReleasesNothing", false, 0, true, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScopedHandle, PointerHandleStartsNullAndIsTestedAsEmpty) {
    int released = 0;
    {
        scoped_handle<int*> none(nullptr, [&](int*&) { ++released; });
        EXPECT_TRUE(none.empty());
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(released, 0);
}

TEST(ScopedHandle, MovedHandleIsReleasedOnceByItsNewOwner) {
    Library library;
    {
        Handle first(library, 5);
        Handle second(std::move(first));
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(second.get(), 5UL);
        Handle third(library, 6);
        third = std::move(second);  // 6 goes back at once, 5 moves in
        EXPECT_EQ(library.released, std::vector<unsigned long>{6});
    }
    // Only one more release, of 5, follows at the end of the block: the two handles that were
    // moved from are empty and add nothing.
    EXPECT_EQ(library.released, (std::vector<unsigned long>{6, 5}));
}

TEST(ScopedHandle, DetachedHandleIsLeftToTheCaller) {
    Library library;
    unsigned long detached = 0;
    {
        Handle handle(library, 4);
        detached = handle.detach();
    }
    EXPECT_EQ(detached, 4UL);
    EXPECT_TRUE(library.released.empty());
}

// The constructor never finishes, so the caller has no object whose destruction could release the
// 3; the cleanup must happen during construction.
TEST(ScopedHandle, CreateThatThrowsAfterStoringGivesTheHandleBack) {
    Library library;
    auto create = [](unsigned long& handle) {
        handle = 3;
        throw std::runtime_error("half made");
    };
    EXPECT_THROW((scoped_handle<unsigned long>(create, library.release())), std::runtime_error);
    EXPECT_EQ(library.released, std::vector<unsigned long>{3});
}

// Destructors are noexcept by default, so an exception that got out of one would end the process
// through std::terminate. The flag shows that release really ran and threw.
TEST(ScopedHandle, ReleaseThatThrowsDoesNotLeaveTheDestructor) {
    bool called = false;
    EXPECT_NO_THROW({
        scoped_handle<unsigned long> handle([](unsigned long& h) { h = 1; },
                                            [&](unsigned long&) {
                                                called = true;
                                                throw std::runtime_error("release failed");
                                            });
    });
    EXPECT_TRUE(called);
}

}  // namespace
