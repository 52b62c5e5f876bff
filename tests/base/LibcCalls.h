#pragma once

#include <atomic>

// Counts of C library calls made by the code under test. This test program defines the counted
// functions itself and forwards each call to the C library, so a test can tell, for example, that
// a walk opened a folder once per visit or that nothing used the non-reentrant getpwuid.
namespace LibcCalls {
extern std::atomic<long> getpwuidCalls;
extern std::atomic<long> opendirCalls; // opendir and fdopendir
} // namespace LibcCalls
