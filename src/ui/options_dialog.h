// OptionsDialog (dialog 146, "Options"): the tree of the settings
// pages on the left, the selected page on the right. Leaving a page (another
// selection, or OK) stores what it shows; the close box and Escape leave the
// shown page to store its keys when the dialog is destroyed.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;
class QFrame;

namespace qvr {
class SettingsStore;
}

namespace qvr::ui {

class OptionsPage;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // settings must outlive the dialog. Opens with the Setup page shown.
    explicit OptionsDialog(SettingsStore& settings, QWidget* parent = nullptr);
    // Stores the shown page's keys (the close-box path leaves them to here).
    ~OptionsDialog() override;

    // Called when the dialog closes by OK, the close box or Escape (the main
    // window loads its settings again). Not called by the destructor.
    std::function<void()> closed;
    // Called when a page store (on leaving it, or OK) changed a connection
    // setting, before `closed`.
    std::function<void()> connectionChanged;
    // Tells the operator that a page's settings could not be written (a
    // warning box; tests replace it).
    std::function<void(const QString&)> notSaved;

    // The page shown, or null.
    OptionsPage* page() const { return m_page.get(); }
    QTreeWidget* tree() const { return m_tree; }
    // Selects the tree item with this text; false when there is none.
    bool SelectPage(const QString& itemText);

    void accept() override;  // OK (1069)
    void reject() override;  // close box, Escape

private:
    void ShowPage(QTreeWidgetItem* item);
    // Stores the shown page's keys and discards it.
    void ClosePage(bool notify);

    SettingsStore& m_settings;
    QTreeWidget* m_tree;
    QFrame* m_area;
    std::unique_ptr<OptionsPage> m_page;
};

}  // namespace qvr::ui
