#pragma once
// The one in-memory state document, shared by the UI thread (acknowledgement), check threads and
// the update-check thread. Every change is followed by a save of the whole document, and one lock
// is held around both, so that a save always writes a consistent document and two saves never
// write the file at the same time. A caller holds the lock for one change and one save; the UI
// thread therefore waits at most for a save in progress.

#include <mutex>
#include <type_traits>
#include <utility>

#include "storage/state.h"

namespace quarn {

class StateStore {
public:
    StateStore() = default;
    explicit StateStore(StateDocument initial) : document_(std::move(initial)) {}
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Replaces the in-memory document with load_state(); the controller does this once at start.
    void load() {
        StateDocument loaded = load_state();
        const std::lock_guard lock(mutex_);
        document_ = std::move(loaded);
    }

    // Runs `change` on the document and saves the result, under the lock; returns what `change`
    // returns. `change` works on a copy that replaces the document only when it returns, so a change
    // that raises leaves the document as it was and saves nothing.
    template <class F>
    auto change_and_save(F&& change) -> std::invoke_result_t<F&, StateDocument&> {
        const std::lock_guard lock(mutex_);
        StateDocument working = document_;
        if constexpr (std::is_void_v<std::invoke_result_t<F&, StateDocument&>>) {
            change(working);
            document_ = std::move(working);
            save_state(document_);
        } else {
            auto result = change(working);
            document_ = std::move(working);
            save_state(document_);
            return result;
        }
    }

    // Runs `reader` on the document under the lock, without copying it.
    template <class F>
    auto read(F&& reader) const -> std::invoke_result_t<F&, const StateDocument&> {
        const std::lock_guard lock(mutex_);
        return reader(std::as_const(document_));
    }

    StateDocument snapshot() const {
        const std::lock_guard lock(mutex_);
        return document_;
    }

private:
    mutable std::mutex mutex_;
    StateDocument document_ = Json::object();
};

}  // namespace quarn
