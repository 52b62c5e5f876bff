#pragma once

// Whether the tests run under the address and undefined-behaviour sanitizers: their shadow memory
// and quarantine are no measure of the program's own, so memory bounds are not asserted then.
#ifdef TESSALY_TESTS_UNDER_SANITIZERS
inline constexpr bool underSanitizers = true;
#else
inline constexpr bool underSanitizers = false;
#endif
