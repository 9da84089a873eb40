// Helpers shared by the benchmark suites.
#ifndef ZUVEDEVU3_BENCH_BENCH_SUPPORT_H
#define ZUVEDEVU3_BENCH_BENCH_SUPPORT_H

#include <zuvedevu3/cpu_runtime/testing/controls.h>

namespace zzbench {

// Holds the CPU backend's launches to n workers (0: every core) for one benchmark.
class workers {
public:
    explicit workers(int n) { zcpurt::testctl::set_worker_count(n); }
    ~workers() { zcpurt::testctl::set_worker_count(0); }
    workers(const workers &) = delete;
    workers &operator=(const workers &) = delete;
};

} // namespace zzbench

#endif
