#include "ConsoleCapture.h"

#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

ConsoleCapture ConsoleCapture::of(const std::function<void()> &block)
{
    QTemporaryFile outFile, errFile;
    if (!outFile.open() || !errFile.open())
        throw std::runtime_error("ConsoleCapture: cannot create its temporary files");
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(outFile.handle(), 1);
    ::dup2(errFile.handle(), 2);
    block();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    outFile.seek(0);
    errFile.seek(0);
    return {outFile.readAll(), errFile.readAll()};
}
