#pragma once

#include "app/AdwareDetectionTableModel.h"
#include "app/ModalSheetWindowController.h"
#include "app/TouchBarProvider.h"

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class TouchBarStrip;

// The detection-list sheet: the findings with tick boxes, the number found (also the dock
// badge), and Remove (1) or Cancel (0, after the scan service's connection is closed). Its
// context menu saves, copies or prints the list, ticks all or none, and shows a file.
class AdwareDetectionWindowController : public ModalSheetWindowController, public TouchBarProvider
{
    Q_OBJECT
public:
    // Tag of the menu item that shows a finding's file.
    static constexpr int showInFolderTag = 5;

    explicit AdwareDetectionWindowController(QWidget *parent = nullptr);

    void setDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) { m_groups = groups; }
    // Builds the rows and fills the sheet; call once the groups are set.
    void windowDidLoad();
    QList<AdwareDetectionItemPtr> adwareItems() const { return m_model->adwareItems(); }
    AdwareDetectionTableModel *model() const { return m_model; }
    // What Cancel asks for before the sheet ends (closing the scan service); set by the opener.
    void setCloseServiceRequest(const std::function<void()> &request) { m_closeService = request; }

    void enableOptions();
    void selectAllItems(bool select);
    // Writes the list as UTF-8 text; on failure tells the user and answers false.
    bool saveAsText(const QString &path);
    void copyToClipboard();
    // Prints the list to a PDF file; false when it cannot be written.
    bool printToPdf(const QString &path);
    // Enables the show-in-folder item for the current row (not a header, not a login item).
    void menuNeedsUpdate(QMenu *menu);
    QMenu *contextMenu() const { return m_contextMenu; }

    int touchBarContext() const override { return 2; }
    QObject *touchBarResponder() override { return this; }

    QLabel *adwareDetectionInfoLabel() const { return m_infoLabel; }
    QTableView *adwareTableView() const { return m_tableView; }
    QLabel *threatStatusTextField() const { return m_statusLabel; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *removeAdwareButton() const { return m_removeButton; }

public Q_SLOTS:
    void clickCancelButton(QObject *sender = nullptr);
    void clickRemoveAdwareButton(QObject *sender = nullptr);
    void menuClickSaveAsText();
    void menuClickCopyToClipboard();
    void menuClickPrint();
    void menuClickShowInFinder();
    // Escape is Cancel.
    void reject() override { clickCancelButton(); }

private:
    AdwareDetectionItemPtr currentRow() const;
    QString printableHtml() const;

    QList<AdwareDetectionGroupPtr> m_groups;
    AdwareDetectionTableModel *m_model;
    std::function<void()> m_closeService;
    QLabel *m_infoLabel;
    QTableView *m_tableView;
    QLabel *m_statusLabel;
    QPushButton *m_selectAllButton;
    QPushButton *m_deselectAllButton;
    QPushButton *m_cancelButton;
    QPushButton *m_removeButton;
    QMenu *m_contextMenu;
    TouchBarStrip *m_touchBarStrip;
};
