// The password prompt of the start sequence.
#include "ui/password_prompt.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "settings/setting_values.h"
#include "ui/dialog_layout.h"

namespace qvr::ui {

// Builds a fixed-size form whose result lives in two plain members, not in the widgets. Preset
// fills both the members and the controls, and accept copies the controls back into the members,
// so any other way of closing leaves the preset values for password() and remember() to return.
PasswordPrompt::PasswordPrompt(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PasswordPrompt"));
    setProperty("dialogId", 165);
    setWindowTitle(QStringLiteral("Enter RCON Password"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    const DialogUnits units(font());
    setFixedSize(units.X(150), units.Y(52));

    auto* label = new QLabel(QStringLiteral("RCON Password"), this);
    PlaceControl(label, units, 0, 7, 7, 80, 8);
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setMaxLength(99);
    PlaceControl(m_edit, units, 1009, 7, 17, 136, 12);
    m_check = new QCheckBox(QStringLiteral("Remember"), this);
    PlaceControl(m_check, units, 1094, 7, 34, 70, 10);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    PlaceControl(ok, units, 1, 93, 32, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void PasswordPrompt::Preset(const std::string& password, bool remember) {
    // Cut before the field is filled, so the member and the field start from the same text.
    m_password = std::string(CutToCapacity(password, PASSWORD_CAPACITY));
    m_remember = remember;
    m_edit->setText(QString::fromStdString(m_password));
    m_check->setChecked(remember);
}

void PasswordPrompt::accept() {
    // The field's limit of 99 counts UTF-16 units, while this cut works on the UTF-8 string, which
    // can be longer: 99 letters of two bytes each make 198 bytes.
    m_password = std::string(CutToCapacity(m_edit->text().toStdString(), PASSWORD_CAPACITY));
    m_remember = m_check->isChecked();
    QDialog::accept();
}

}  // namespace qvr::ui
