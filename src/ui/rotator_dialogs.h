// The message rotator dialogs: CMessageRotator (dialog 159) edits the Message
// Stack, the Current Rotation Messages and the rotator's options;
// CNewRotatorMessage (dialog 8) and CEditMessage (dialog 163) take one
// message text. The lists and their rules live in RotatorEdit.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "settings/operator_lists.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace qvr {
class SettingsStore;
}

namespace qvr::ui {

// The message dialogs' common form: "New Message", an edit field, OK and
// Cancel. OK on an empty or blank text is refused with a short message.
class RotatorMessageDialog : public QDialog {
    Q_OBJECT
public:
    RotatorMessageDialog(int dialogId, const QString& caption, QWidget* parent);

    void SetText(const std::string& text);
    // The text handed back after OK, cut to 255 characters.
    std::string text() const { return m_text; }
    QLineEdit* edit() const { return m_edit; }

    // Shows the refusal of an empty text; tests replace it.
    std::function<void(const QString&)> notify;

    void accept() override;

private:
    QLineEdit* m_edit;
    std::string m_text;
};

class CNewRotatorMessage : public RotatorMessageDialog {
    Q_OBJECT
public:
    explicit CNewRotatorMessage(QWidget* parent = nullptr);
};

class CEditMessage : public RotatorMessageDialog {
    Q_OBJECT
public:
    explicit CEditMessage(QWidget* parent = nullptr);
};

class CMessageRotator : public QDialog {
    Q_OBJECT
public:
    // Reads both lists and the options from settings, which must outlive it.
    explicit CMessageRotator(SettingsStore& settings, QWidget* parent = nullptr);

    // Runs the New (edit false) or Edit (edit true) message dialog modally
    // with text shown first; true on OK with the text handed back in text.
    // Tests replace it.
    std::function<bool(bool edit, std::string& text)> askMessage;
    // Shows a message box with an OK button; tests replace it.
    std::function<void(const QString&)> notify;

    // The lists as the dialog holds them.
    const RotatorEdit& lists() const { return m_edit; }
    QListWidget* stackList() const { return m_stack; }
    QListWidget* rotationList() const { return m_rotation; }

    // The commands (buttons 1082, 1013, 1086, 1076, 1075).
    void New();
    void Edit();
    void Delete();
    void ToRotation();
    void ToStack();

    void accept() override;  // Apply: writes everything, closes

private:
    void Refill();  // both lists from m_edit, nothing selected

    SettingsStore& m_settings;
    RotatorEdit m_edit;
    QCheckBox* m_enable;
    QComboBox* m_interval;
    QRadioButton* m_sequential;
    QRadioButton* m_random;
    QListWidget* m_stack;
    QListWidget* m_rotation;
};

}  // namespace qvr::ui
