/*
 * Queues sheets per parent window in one static hash, so only the head of each queue is on screen.
 * beginSheet appends and presents at once when the queue was empty; closeSheetWindow, or
 * destroying a sheet that never ended, removes it and presents the next if it was the one shown.
 * Entries are QPointers, so deleted sheets turn null and are purged whenever a queue is touched;
 * an emptied queue is dropped from the hash.
 */
#include "app/ModalSheetWindowController.h"

#include <QCloseEvent>
#include <QHash>
#include <QList>
#include <QPointer>

#include <optional>

namespace {
// Per parent window: the sheet shown first, then those waiting.
QHash<QWidget *, QList<QPointer<ModalSheetWindowController>>> &sheetQueues()
{
    static QHash<QWidget *, QList<QPointer<ModalSheetWindowController>>> queues;
    return queues;
}
} // namespace

ModalSheetWindowController::ModalSheetWindowController(QWidget *parent)
    : QDialog(parent)
{
}

ModalSheetWindowController::~ModalSheetWindowController()
{
    // A sheet never begun or already ended is in no queue.
    if (!m_window || m_ended)
        return;
    auto &queue = sheetQueues()[m_window];
    const bool wasShown = !queue.isEmpty() && queue.first() == this;
    queue.removeAll(this);
    queue.removeAll(nullptr);
    if (wasShown)
        showNextSheet(m_window);
}

bool ModalSheetWindowController::windowHasSheet(const QWidget *window)
{
    // constFind adds no entry for a window without sheets, unlike operator[].
    const auto queue = sheetQueues().constFind(const_cast<QWidget *>(window));
    if (!window || queue == sheetQueues().constEnd())
        return false;
    return std::any_of(queue->begin(), queue->end(),
                       [](const auto &sheet) { return sheet && sheet->isSheetShown(); });
}

void ModalSheetWindowController::beginSheet(QWidget *window,
                                            const std::function<void(int)> &completion)
{
    m_window = window;
    m_completion = completion;
    auto &queue = sheetQueues()[window];
    queue.removeAll(nullptr);
    queue.append(this);
    // A size of 1 means no sheet was ahead; otherwise this one waits until those before it end.
    if (queue.size() == 1)
        present();
}

void ModalSheetWindowController::present()
{
    if (m_window) {
        setParent(m_window, windowFlags() | Qt::Sheet);
        setWindowModality(Qt::WindowModal);
    }
    m_shown = true;
    open();
}

void ModalSheetWindowController::showNextSheet(QWidget *window)
{
    auto &queue = sheetQueues()[window];
    queue.removeAll(nullptr);
    if (queue.isEmpty()) {
        sheetQueues().remove(window);
        return;
    }
    queue.first()->present();
}

void ModalSheetWindowController::closeSheetWindow(int returnCode)
{
    // Repeated closes do nothing, so the completion and finished fire once per sheet.
    if (m_ended)
        return;
    m_ended = true;
    m_returnCode = returnCode;
    const bool wasShown = m_shown;
    m_shown = false;
    if (m_window) {
        auto &queue = sheetQueues()[m_window];
        queue.removeAll(this);
    }
    hide();
    // The opener owns the sheet; the window only held it while it was up.
    if (parentWidget() == m_window && m_window)
        setParent(nullptr, windowFlags() & ~Qt::Sheet);
    setResult(returnCode);
    // The completion runs before finished is emitted and before the next sheet is presented.
    if (m_completion)
        m_completion(returnCode);
    Q_EMIT finished(returnCode);
    if (wasShown && m_window)
        showNextSheet(m_window);
}

void ModalSheetWindowController::reject()
{
    if (const std::optional<int> code = escapeCode())
        closeSheetWindow(*code);
}

void ModalSheetWindowController::closeEvent(QCloseEvent *event)
{
    // The close request never closes the window directly; it goes through escapeCode like Escape.
    event->ignore();
    reject();
}
