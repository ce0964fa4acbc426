// One way to restore state on every path out of a scope: normal return and
// exception alike.  Use it where a flag, a handler or a session setting must
// be put back; C handles are owned by std::unique_ptr with a deleter instead.
#pragma once

#include <utility>

template <class F>
class ScopeGuard {
  public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ~ScopeGuard() {
        if (active_) f_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The scope ended well and the state stays as it is now.
    void Dismiss() { active_ = false; }

  private:
    F f_;
    bool active_ = true;
};
