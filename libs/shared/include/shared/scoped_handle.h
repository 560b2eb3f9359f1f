#pragma once

#include <functional>
#include <utility>

namespace korvo::plugin {

// Owner of one C library handle (an OpenSSL object, a CryptoAPI or PKCS#11 handle, a file descriptor): the create
// operation fills the handle once at construction, the release operation gives it back at destruction. A
// value-initialised handle (a null pointer, the integer 0) means "no object": it is a valid state that the holder
// tests, and it is never released. Subclasses only supply constructors that pass the two operations.
template <typename T, typename Create = std::function<void(T&)>, typename Release = std::function<void(T&)>>
class scoped_handle {
public:
    using handle_type = T;

    // Runs the create operation, when there is one; without one the handle stays empty for an in-place fill.
    scoped_handle(Create create, Release release) : create_(std::move(create)), release_(std::move(release)) {
        if (!create_) {
            return;
        }
        try {
            create_(handle_);
        } catch (...) {
            // No destructor runs for a half-built object: give back what the create operation stored before it threw.
            releaseHeld();
            throw;
        }
    }

    virtual ~scoped_handle() { releaseHeld(); }

    // Moving hands the handle over and leaves the source empty, so no object is ever released twice.
    scoped_handle(scoped_handle&& other) noexcept
        : handle_(other.detach()), create_(std::move(other.create_)), release_(std::move(other.release_)) {}
    scoped_handle& operator=(scoped_handle&& other) noexcept {
        if (this != &other) {
            releaseHeld();
            handle_ = other.detach();
            create_ = std::move(other.create_);
            release_ = std::move(other.release_);
        }
        return *this;
    }
    scoped_handle(const scoped_handle&) = delete;
    scoped_handle& operator=(const scoped_handle&) = delete;

    const T& get() const noexcept { return handle_; }
    // The handle's storage, for a library call that writes the handle in place.
    T* put() noexcept { return &handle_; }
    bool empty() const noexcept { return handle_ == T{}; }
    explicit operator bool() const noexcept { return !empty(); }

    // Gives up ownership: the caller releases the returned handle.
    T detach() noexcept { return std::exchange(handle_, T{}); }

private:
    void releaseHeld() noexcept {
        if (empty() || !release_) {
            return;
        }
        try {
            release_(handle_);
        } catch (...) {
            // A release that throws has nobody to report to: the holder is already leaving its scope.
        }
        handle_ = T{};
    }

    T handle_{};
    Create create_;
    Release release_;
};

}  // namespace korvo::plugin
