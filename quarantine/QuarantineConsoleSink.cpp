/*
 * Holds the default standard-stream sink and the installed sink pointer, and current() chooses
 * between them. The pointer is stored and loaded atomically, so another thread's next current()
 * call sees an installation.
 */
#include "QuarantineConsoleSink.h"

#include <atomic>
#include <cstdio>

namespace {

class StandardStreamsSink : public QuarantineConsoleSink
{
public:
    void statusLine(const QString &text) override { writeLine(stdout, text.toUtf8()); }
    void errorLine(const QString &text) override
    {
        writeLine(stderr, "Error: " + text.toUtf8());
        std::fflush(stdout);
    }
    // The default keeps no count, so reporting a partial failure changes nothing here.
    void partialFailure() override { }

private:
    // Each line is flushed as soon as it is written, so none of it waits in a buffer.
    static void writeLine(std::FILE *stream, const QByteArray &line)
    {
        std::fprintf(stream, "%s\n", line.constData());
        std::fflush(stream);
    }
};

StandardStreamsSink standardStreams;
std::atomic<QuarantineConsoleSink *> installed {nullptr};

} // namespace

QuarantineConsoleSink &QuarantineConsoleSink::current()
{
    QuarantineConsoleSink *sink = installed.load();
    return sink ? *sink : standardStreams;
}

void QuarantineConsoleSink::install(QuarantineConsoleSink *sink)
{
    installed.store(sink);
}
