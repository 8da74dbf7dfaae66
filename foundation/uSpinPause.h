// One pause in a thread's short wait for another: the processor's spin-wait
// hint where there is one, else a yield.
#pragma once

#include <thread>

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
