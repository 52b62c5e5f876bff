#pragma once

#include <QDialog>

#include <functional>
#include <optional>

// A sheet: a window-modal dialog over a parent window that ends once with a return code. A
// parent shows one sheet at a time; sheets begun while one is up wait their turn. The opener owns
// the sheet; the window is its parent only while it is shown.
class ModalSheetWindowController : public QDialog
{
    Q_OBJECT
public:
    enum ReturnCode : int {
        ReturnCancel = 0, // Close, Cancel or Decline
        ReturnOK = 1, // OK, Accept or Remove
        ReturnEndedByApplication = 999, // the application ended the progress sheet
    };

    explicit ModalSheetWindowController(QWidget *parent = nullptr);
    ~ModalSheetWindowController() override;

    // Shows the sheet over the window now, or after the sheets already begun on it; completion
    // gets the return code when the sheet ends.
    void beginSheet(QWidget *window, const std::function<void(int)> &completion = {});
    // Ends the sheet with the code (a sheet still waiting its turn is dropped from the queue).
    void closeSheetWindow(int returnCode);
    bool isSheetShown() const { return m_shown; }
    // True while a sheet is shown over the window.
    static bool windowHasSheet(const QWidget *window);
    // The return code, or -1 while the sheet has not ended.
    int returnCode() const { return m_returnCode; }

    // Escape and the window's close request end the sheet with this code, or do nothing when
    // it is null (a sheet whose closing must not be taken as an answer).
    virtual std::optional<int> escapeCode() const { return ReturnCancel; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void present();
    static void showNextSheet(QWidget *window);

    QWidget *m_window = nullptr;
    std::function<void(int)> m_completion;
    bool m_shown = false;
    bool m_ended = false;
    int m_returnCode = -1;
};
