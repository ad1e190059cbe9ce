#pragma once
// Small holders for controller fields that more than one thread touches, and for the texts the main
// window shows.

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace quarn {

// A value that one thread replaces whole while others read copies of it.
template <class T>
class Shared {
public:
    Shared() = default;
    explicit Shared(T initial) : value_(std::move(initial)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    T get() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        const std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A text shown by a label: UI thread only. The view subscribes to changes.
class ObservableText {
public:
    explicit ObservableText(std::string initial = {}) : value_(std::move(initial)) {}

    const std::string& get() const { return value_; }
    void set(std::string value) {
        value_ = std::move(value);
        if (on_change_) on_change_(value_);
    }
    void subscribe(std::function<void(const std::string&)> on_change) {
        on_change_ = std::move(on_change);
        if (on_change_) on_change_(value_);
    }

private:
    std::string value_;
    std::function<void(const std::string&)> on_change_;
};

}  // namespace quarn
