/*
 * Chooses, once per process, the platform databases are compiled for (the host's, minus AVX-512)
 * and the scan function that matches it.
 */
#include "base/VectorscanPlatform.h"

#include <QDebug>

#include <dlfcn.h>

namespace {
constexpr unsigned long long avx512Features = HS_CPU_FEATURES_AVX512 | HS_CPU_FEATURES_AVX512VBMI;
} // namespace

const hs_platform_info_t *VectorscanPlatform::compilePlatform()
{
    // Computed once. If the host cannot be described, the struct stays as value-initialised.
    static const hs_platform_info_t platform = [] {
        hs_platform_info_t info {};
        if (hs_populate_platform(&info) == HS_SUCCESS)
            info.cpu_features &= ~avx512Features;
        return info;
    }();
    return &platform;
}

VectorscanPlatform::ScanFunction VectorscanPlatform::scanFunction()
{
    static const ScanFunction scan = [] {
        hs_platform_info_t host {};
        if (hs_populate_platform(&host) != HS_SUCCESS || (host.cpu_features & avx512Features) == 0)
            return &hs_scan;
        // Looks up the AVX2 build's scan entry point among all loaded symbols; it is called with
        // hs_scan's signature.
        if (void *avx2 = ::dlsym(RTLD_DEFAULT, "avx2_hs_scan"))
            return reinterpret_cast<ScanFunction>(avx2);
        qWarning() << "Vectorscan: the pattern library has no AVX2 build; scanning with its"
                      " AVX-512 build";
        return &hs_scan;
    }();
    return scan;
}
