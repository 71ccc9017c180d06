// The store listings: CBannedPlayerListing (dialog 174) and COffenderListing
// (dialog 175), tool windows beside the main window, and the modal Player
// Listing (dialog 171, command 32792). Rows are sorted ascending by name;
// each row keeps the record's address as its data.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "stores/scrambled_record_file.h"

class QTreeWidget;

namespace qvr {
class ScannerEngine;
namespace platform {
class Alerts;
}
}  // namespace qvr

namespace qvr::ui {

// Tells the operator that a change of the ban list for `name` is in force
// but the ban file does not hold it, and why.
void ShowNotSaved(platform::Alerts& alerts, const std::string& name, const StoreResult& saved);

// A listing's report-style list view (control 1070) with its columns.
class ListingBase : public QDialog {
    Q_OBJECT
public:
    QTreeWidget* list() const { return m_list; }
    // The selected row's name and address; false when no row is selected.
    bool Selected(std::string& name, uint32_t& address) const;
    // Selects the row of this name; false when there is none.
    bool SelectName(const QString& name);

protected:
    ListingBase(int dialogId, const QString& caption, ScannerEngine* engine, QWidget* parent);
    // Builds the list view with these columns (text, width in pixels).
    void MakeList(const QList<QPair<QString, int>>& columns, int x, int y, int w, int h);
    // Adds a row for the stored name (its bytes kept as they are), the other
    // columns' texts and the address as its data, at its sorted place.
    void AddRow(std::string_view name, const QStringList& columns, uint32_t address);

    ScannerEngine* m_engine;
    QTreeWidget* m_list = nullptr;
};

class CBannedPlayerListing : public ListingBase {
    Q_OBJECT
public:
    // Fills the list at once when given an engine.
    explicit CBannedPlayerListing(ScannerEngine* engine, QWidget* parent = nullptr);

    // Refills the rows from the banned-player store (also run by the main
    // window after a kick-and-ban).
    Q_INVOKABLE void Fill();
    void Remove();      // button 1075
    void BanForever();  // button 1013
};

class COffenderListing : public ListingBase {
    Q_OBJECT
public:
    explicit COffenderListing(ScannerEngine* engine, QWidget* parent = nullptr);

    Q_INVOKABLE void Fill();
    void Remove();       // button 1075
    void BanForToday();  // button 1014
    void BanForever();   // button 1013
    // The double click: the selected row's offending files in a message box.
    void ShowFiles();

    // Shows the offending files (caption, text); tests replace it.
    std::function<void(const QString&, const QString&)> showFiles;
};

class CPlayerListing : public ListingBase {
    Q_OBJECT
public:
    explicit CPlayerListing(ScannerEngine* engine, QWidget* parent = nullptr);
    void Fill();
};

}  // namespace qvr::ui
