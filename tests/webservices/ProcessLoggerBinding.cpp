#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {
// The service clients log through the process logger; LogCapture reads its lines back, so they
// must not mix with those of test programs running beside this one. Bound after static
// initialisation, so that the folder table is ready.
class BindProcessLogger : public ::testing::Environment
{
public:
    void SetUp() override { LogCapture::bindProcessLoggerToPrivateFolder(); }
};
[[maybe_unused]] const auto *const processLoggerBinding
    = ::testing::AddGlobalTestEnvironment(new BindProcessLogger);
} // namespace
