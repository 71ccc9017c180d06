// The rotator dialog and its two message dialogs.
#include "ui/rotator_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <vector>

#include "settings/settings_store.h"
#include "ui/dialog_layout.h"
#include "ui/options_pages.h"

namespace qvr::ui {

namespace {

// Builds the rotator dialog and the two message dialogs it opens, and carries the operator's edits
// from the settings and back. The rotator works on a copy, m_edit, read once at construction: the
// commands change that copy and redraw both lists from it, and Apply alone writes it back, so
// Cancel needs no undo. New and Edit get their text through the askMessage hook and refusals go
// out through notify, both filled in by the constructors. The small helpers before the classes
// place controls in dialog units.
void ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, parent->windowTitle(), text, QMessageBox::Ok);
}

QLabel* Label(QWidget* parent, const DialogUnits& units, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(l, units, 0, x, y, w, h);
    return l;
}

QPushButton* Button(QWidget* parent, const DialogUnits& units, int id, const QString& text, int x, int y, int w) {
    auto* b = new QPushButton(text, parent);
    // A push button in a dialog is auto-default unless told otherwise, and Enter would then press
    // whichever one has the focus. Switched off here, Enter stays with the one button marked as
    // default.
    b->setAutoDefault(false);
    PlaceControl(b, units, id, x, y, w, 14);
    return b;
}

QGroupBox* Group(QWidget* parent, const DialogUnits& units, const QString& title, int x, int y, int w, int h) {
    auto* g = new QGroupBox(title, parent);
    PlaceControl(g, units, 0, x, y, w, h);
    // Put at the bottom of the stacking order so that the frame cannot cover the controls inside
    // its area, which are its siblings and not its children.
    g->lower();
    return g;
}

}  // namespace

// ---- message dialogs ------------------------------------------------------------

RotatorMessageDialog::RotatorMessageDialog(int dialogId, const QString& caption, QWidget* parent) : QDialog(parent) {
    setProperty("dialogId", dialogId);
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The font has to be set before units is built from font(), since all sizes and positions
    // below go through units.
    setFont(DialogFont());
    const DialogUnits units(font());
    setFixedSize(units.X(250), units.Y(50));
    Label(this, units, QStringLiteral("New Message"), 7, 7, 100, 8);
    m_edit = new QLineEdit(this);
    PlaceControl(m_edit, units, 1083, 7, 17, 236, 12);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    // OK spans 139 to 189 and Cancel 193 to 243, which is also the right edge of the edit field (7
    // + 236).
    PlaceControl(ok, units, 1, 139, 33, 50, 14);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    PlaceControl(cancel, units, 2, 193, 33, 50, 14);
    // The pointer to QDialog::accept is called virtually, so a click runs the blank check in the
    // override below.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    notify = [this](const QString& text) { ShowMessage(this, text); };
}

// Fills the field only. text() keeps returning m_text, which stays empty until OK takes a message.
void RotatorMessageDialog::SetText(const std::string& text) { m_edit->setText(QString::fromStdString(text)); }

void RotatorMessageDialog::accept() {
    const std::string typed = m_edit->text().toStdString();
    if (IsBlankText(typed)) {
        // An empty message would end the stored list and lose the ones after it.
        if (notify) notify(QStringLiteral("Please Enter A Message First."));
        // Returning without QDialog::accept keeps the dialog open, with the cursor back in the
        // field for another try.
        m_edit->setFocus();
        return;
    }
    m_text = RotatorEdit::MessageText(typed);
    QDialog::accept();
}

// Differs from CEditMessage only in dialog id, caption and object name; the caller supplies the
// starting text.
CNewRotatorMessage::CNewRotatorMessage(QWidget* parent)
    : RotatorMessageDialog(8, QStringLiteral("Add New Message To Rotator "), parent) {
    setObjectName(QStringLiteral("CNewRotatorMessage"));
}

CEditMessage::CEditMessage(QWidget* parent) : RotatorMessageDialog(163, QStringLiteral("Edit Rotator Message "), parent) {
    setObjectName(QStringLiteral("CEditMessage"));
}

// ---- the rotator dialog -----------------------------------------------------------

CMessageRotator::CMessageRotator(SettingsStore& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_edit(RotatorEdit::Read(settings)) {
    setObjectName(QStringLiteral("CMessageRotator"));
    setProperty("dialogId", 159);
    setWindowTitle(QStringLiteral("Message Rotator"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    const DialogUnits units(font());
    setFixedSize(units.X(330), units.Y(206));

    Group(this, units, QStringLiteral("Rotation Setting"), 7, 4, 316, 38);
    m_enable = new QCheckBox(QStringLiteral("Enable"), this);
    PlaceControl(m_enable, units, 1087, 14, 21, 40, 10);
    Label(this, units, QStringLiteral("Rotate Every"), 62, 22, 44, 8);
    m_interval = new QComboBox(this);
    m_interval->setEditable(true);
    // Without this, Enter in the editable box would add the typed text as a new entry.
    m_interval->setInsertPolicy(QComboBox::NoInsert);
    // The choice is kept as delayIndex and not as text, so changing the order of these entries
    // changes what a stored setting selects.
    m_interval->addItems({QStringLiteral("30 Secs"), QStringLiteral("1 Min"), QStringLiteral("2 Min"),
                          QStringLiteral("3 Min"), QStringLiteral("4 Min"), QStringLiteral("5 Min")});
    PlaceControl(m_interval, units, 1071, 106, 20, 56, 12);
    Label(this, units, QStringLiteral("Rotate Mode"), 176, 22, 44, 8);
    // Both radio buttons have the dialog as parent, which makes them exclusive without a button
    // group. Another radio button added directly to the dialog would join them.
    m_sequential = new QRadioButton(QStringLiteral("Sequencial"), this);
    PlaceControl(m_sequential, units, 1073, 220, 21, 52, 10);
    m_random = new QRadioButton(QStringLiteral("Random"), this);
    PlaceControl(m_random, units, 1072, 274, 21, 44, 10);

    Group(this, units, QStringLiteral("Messages"), 7, 46, 316, 134);
    Label(this, units, QStringLiteral("Message Stack"), 14, 58, 130, 8);
    m_stack = new QListWidget(this);
    // The list ends at 68 + 88 = 156, leaving room for the buttons at 160. Those end at 174, level
    // with the taller rotation list (68 + 106).
    PlaceControl(m_stack, units, 1084, 14, 68, 128, 88);
    Label(this, units, QStringLiteral("Current Rotation Messages"), 188, 58, 128, 8);
    m_rotation = new QListWidget(this);
    PlaceControl(m_rotation, units, 1070, 188, 68, 128, 106);
    for (QListWidget* list : {m_stack, m_rotation}) list->setSelectionMode(QAbstractItemView::SingleSelection);

    QPushButton* toRotation = Button(this, units, 1076, QStringLiteral("-->"), 150, 90, 30);
    QPushButton* toStack = Button(this, units, 1075, QStringLiteral("<--"), 150, 110, 30);
    QPushButton* add = Button(this, units, 1082, QStringLiteral("New"), 14, 160, 40);
    QPushButton* edit = Button(this, units, 1013, QStringLiteral("Edit"), 58, 160, 40);
    QPushButton* remove = Button(this, units, 1086, QStringLiteral("Delete"), 102, 160, 40);
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setDefault(true);
    PlaceControl(apply, units, 1, 219, 186, 50, 14);
    QPushButton* cancel = Button(this, units, 2, QStringLiteral("Cancel"), 273, 186, 50);

    connect(toRotation, &QPushButton::clicked, this, &CMessageRotator::ToRotation);
    connect(toStack, &QPushButton::clicked, this, &CMessageRotator::ToStack);
    connect(add, &QPushButton::clicked, this, &CMessageRotator::New);
    connect(edit, &QPushButton::clicked, this, &CMessageRotator::Edit);
    connect(remove, &QPushButton::clicked, this, &CMessageRotator::Delete);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The text passed in is shown first and overwritten only after OK, so a cancelled dialog
    // leaves the caller's string as it was. Each call builds a new dialog, and the unique_ptr
    // destroys it on return instead of leaving it to its parent.
    askMessage = [this](bool editing, std::string& text) {
        std::unique_ptr<RotatorMessageDialog> dialog;
        if (editing) dialog = std::make_unique<CEditMessage>(this);
        else dialog = std::make_unique<CNewRotatorMessage>(this);
        dialog->SetText(text);
        if (dialog->exec() != QDialog::Accepted) return false;
        text = dialog->text();
        return true;
    };
    notify = [this](const QString& text) { ShowMessage(this, text); };

    m_enable->setChecked(m_edit.enabled);
    ShowListIndex(*m_interval, m_edit.delayIndex);
    m_random->setChecked(m_edit.random);
    m_sequential->setChecked(!m_edit.random);
    Refill();
}

// Row n of each list is entry n of its vector, and the commands use the row directly as an index.
// Any change to m_edit's lists must therefore be followed by a refill.
void CMessageRotator::Refill() {
    auto fill = [](QListWidget* list, const std::vector<std::string>& texts) {
        list->clear();
        for (const std::string& t : texts) list->addItem(QString::fromStdString(t));
        list->setCurrentRow(-1);
    };
    fill(m_stack, m_edit.stack);
    fill(m_rotation, m_edit.rotation);
}

void CMessageRotator::New() {
    std::string text;
    if (!askMessage || !askMessage(false, text)) return;
    if (m_edit.AddToStack(text)) Refill();
}

void CMessageRotator::Edit() {
    // A list can have a current row with nothing selected, for instance after it takes the
    // keyboard focus, so the selection is tested before currentRow() is used.
    const int row = m_stack->selectedItems().isEmpty() ? -1 : m_stack->currentRow();
    if (row < 0) {
        if (notify) notify(QStringLiteral("Please Select A Message First."));
        return;
    }
    // A copy, so the stack entry stays unchanged until ReplaceInStack. The row remains valid
    // meanwhile because the message dialog is modal.
    std::string text = m_edit.stack[static_cast<size_t>(row)];
    if (!askMessage || !askMessage(true, text)) return;
    if (m_edit.ReplaceInStack(static_cast<size_t>(row), text)) Refill();
}

// Acts on the stack only; a message in the rotation has to be moved back with "<--" before it can
// be deleted.
void CMessageRotator::Delete() {
    if (m_stack->selectedItems().isEmpty()) return;
    if (m_edit.DeleteFromStack(static_cast<size_t>(m_stack->currentRow()))) Refill();
}

void CMessageRotator::ToRotation() {
    if (m_stack->selectedItems().isEmpty()) return;
    if (m_edit.MoveToRotation(static_cast<size_t>(m_stack->currentRow()))) Refill();
}

// The mirror of ToRotation: the row comes from the rotation list and indexes m_edit.rotation.
void CMessageRotator::ToStack() {
    if (m_rotation->selectedItems().isEmpty()) return;
    if (m_edit.MoveToStack(static_cast<size_t>(m_rotation->currentRow()))) Refill();
}

void CMessageRotator::accept() {
    // The lists in m_edit are already up to date, but the options live in the widgets until now
    // and must be collected before Write.
    m_edit.enabled = m_enable->isChecked();
    m_edit.delayIndex = StoredListIndex(*m_interval);
    // Reading one radio button is enough, as sequential is simply random being false.
    m_edit.random = m_random->isChecked();
    const SettingsResult written = m_edit.Write(m_settings);
    if (!written.ok() && notify)
        notify(QStringLiteral("The messages were not saved: %1.").arg(QString::fromStdString(written.text())));
    QDialog::accept();
}

}  // namespace qvr::ui
