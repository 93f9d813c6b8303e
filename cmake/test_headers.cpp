// The unit that makes a shared precompiled header: the test programs'
// (zelmor_shared_headers in zelmor.cmake) and the benchmarks'
// (zelmor_bench_headers).
