#pragma once
// Runs a piece of work when the scope is left, however it is left: a flag
// or a resource that an early return or an exception must not leave behind.
#include <utility>

namespace vesper {

template <typename Work> class [[nodiscard]] ScopeExit final {
public:
    explicit ScopeExit(Work work)
        : work_(std::move(work))
    {
    }
    ~ScopeExit() { work_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Work work_;
};

} // namespace vesper
