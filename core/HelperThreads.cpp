#include "core/HelperThreads.h"

#include <exception>
#include <system_error>

namespace {
std::atomic<int> g_failAfter{-1};

// Takes one thread from the test's allowance; false when it is used up.
bool MayCreate() {
    int left = g_failAfter.load();
    while (left >= 0) {
        if (left == 0) return false;
        if (g_failAfter.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}
}  // namespace

int HelperThreads::SetFailAfter(int threads) { return g_failAfter.exchange(threads); }

bool HelperThreads::Start(std::function<void()> body) {
    if (!MayCreate()) return false;
    try {
        threads_.emplace_back([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // Nothing may leave a thread body: that would end the program.
            }
        });
        return true;
    } catch (const std::exception&) {
        return false;  // std::system_error when the system has no thread to give, or no memory
    }
}

void HelperThreads::JoinAll() {
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}
