#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

// The widget application of the desktop tests, made before any test runs, with the
// application's string table.
void ensureWidgetApplication();

// Folder of the gallery screenshots (made on first use).
QString galleryFolder();

// Counts a signal's emissions and waits for the next one while events run.
class EmissionCounter
{
public:
    template<typename Sender, typename Signal>
    EmissionCounter(Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }
    // True when one more emission came within the time.
    bool wait(int milliseconds)
    {
        const int before = m_count;
        QElapsedTimer timer;
        timer.start();
        while (m_count == before && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return m_count > before;
    }

private:
    QObject m_context;
    int m_count = 0;
};
