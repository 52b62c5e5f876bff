#include "BundleInfo.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    std::printf("%s %s (%s)\n", BundleInfo::displayName, BundleInfo::shortVersion,
                BundleInfo::buildVersion);
    return 0;
}
