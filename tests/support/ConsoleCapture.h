#pragma once

#include <QByteArray>

#include <functional>

// What a block of code wrote to standard output and error, caught through temporary files.
struct ConsoleCapture
{
    QByteArray out;
    QByteArray err;

    static ConsoleCapture of(const std::function<void()> &block);
    // What the block wrote to standard output and error while both were one terminal.
    static QByteArray onTerminal(const std::function<void()> &block);
};
