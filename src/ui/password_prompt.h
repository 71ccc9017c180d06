// The remote-console password prompt (dialog 165, "Enter RCON Password"):
// a hidden-text password field, a "Remember" box and OK. OK hands back what
// was typed; Escape or the close box hand back the preset values.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QCheckBox;

namespace qvr::ui {

class PasswordPrompt : public QDialog {
public:
    explicit PasswordPrompt(QWidget* parent = nullptr);

    void Preset(const std::string& password, bool remember);
    // After the prompt closed: the password (at most 99 characters) and remember.
    std::string password() const { return m_password; }
    bool remember() const { return m_remember; }

    void accept() override;

private:
    QLineEdit* m_edit;
    QCheckBox* m_check;
    std::string m_password;
    bool m_remember = false;
};

}  // namespace qvr::ui
