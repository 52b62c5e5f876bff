#pragma once

#include <hs/hs.h>

// The processor features every vectorscan database of the program is built for, and the scan
// function that matches them. The library's AVX-512 build (vectorscan 5.4.9) misses literal
// matches that lie past the first 64 bytes of a text; on such processors the databases are built
// without AVX-512 and scanned with the library's AVX2 build, which gives every match.
class VectorscanPlatform
{
public:
    static const hs_platform_info_t *compilePlatform();

    using ScanFunction = decltype(&hs_scan);
    static ScanFunction scanFunction();
};
