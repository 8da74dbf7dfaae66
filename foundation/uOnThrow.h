// A clean-up that runs when its scope is left by an exception, and only then.
// The exception itself goes on to the boundary that answers and notes it.
#pragma once

#include <exception>
#include <utility>

template <typename F>
class TOnThrow {
public:
    explicit TOnThrow(F cleanUp) : cleanUp_(std::move(cleanUp)) {}
    TOnThrow(const TOnThrow&) = delete;
    TOnThrow& operator=(const TOnThrow&) = delete;
    ~TOnThrow()
    {
        if (std::uncaught_exceptions() > pending_) cleanUp_();
    }

private:
    F cleanUp_;
    int pending_ = std::uncaught_exceptions();
};
