/*
 * Captures what a block writes to descriptors 1 and 2. The target is either two temporary files or
 * one raw pseudo-terminal. redirected swaps the descriptors in around the block and puts the saved
 * ones back afterwards. Flushing on both sides keeps stdio text in the right place.
 */
#include "ConsoleCapture.h"

#include <QTemporaryFile>

#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace {
// Runs the block with standard output and error going to the two descriptors.
void redirected(int out, int err, const std::function<void()> &block)
{
    // Text buffered before the swap is flushed to the real console. The later flush pushes the
    // block's buffered output into the capture before the originals return.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(out, 1);
    ::dup2(err, 2);
    block();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
}
} // namespace

ConsoleCapture ConsoleCapture::of(const std::function<void()> &block)
{
    QTemporaryFile outFile, errFile;
    if (!outFile.open() || !errFile.open())
        throw std::runtime_error("ConsoleCapture: cannot create its temporary files");
    redirected(outFile.handle(), errFile.handle(), block);
    // After dup2 the files share their offsets with descriptors 1 and 2, which the block left at
    // the end. Reading from the start needs a rewind.
    outFile.seek(0);
    errFile.seek(0);
    return {outFile.readAll(), errFile.readAll()};
}

QByteArray ConsoleCapture::onTerminal(const std::function<void()> &block)
{
    int master = -1;
    int terminal = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("ConsoleCapture: openpty failed");
    // Raw mode stops the terminal from turning "\n" into "\r\n" and from echoing, so the bytes
    // read back are the bytes written.
    termios raw {};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);
    redirected(terminal, terminal, block);
    ::close(terminal);
    QByteArray written;
    pollfd ready {master, POLLIN, 0};
    char buffer[512];
    // The bound only ends a hang; the text is there once the writes returned.
    while (::poll(&ready, 1, 2000) == 1) {
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0)
            break;
        written.append(buffer, count);
    }
    ::close(master);
    return written;
}
