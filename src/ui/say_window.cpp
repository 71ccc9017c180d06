// The say window.
#include "ui/say_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "engine/operator_actions.h"
#include "engine/scanner_engine.h"
#include "settings/operator_lists.h"
#include "settings/setting_values.h"
#include "settings/settings_store.h"
#include "ui/dialog_layout.h"

namespace qvr::ui {

CSayWindow::CSayWindow(ScannerEngine& engine, SettingsStore& settings, QWidget* parent)
    : QDialog(parent), m_engine(engine), m_settings(settings) {
    setObjectName(QStringLiteral("CSayWindow"));
    setProperty("dialogId", 173);
    setWindowTitle(QStringLiteral("Say Window"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setFont(DialogFont());
    const DialogUnits units(font());
    setFixedSize(units.X(262), units.Y(28));

    m_line = new QComboBox(this);
    m_line->setEditable(true);
    m_line->setInsertPolicy(QComboBox::NoInsert);
    // Enter must say the text as typed: no completion, and no jump to a
    // history line that matches it ignoring case.
    m_line->setCompleter(nullptr);
    m_line->setDuplicatesEnabled(true);
    m_line->setMaxVisibleItems(15);
    m_line->lineEdit()->setMaxLength(static_cast<int>(SAY_LIST_CAPACITY - 1));
    PlaceControl(m_line, units, 1118, 7, 8, 196, 12);
    m_say = new QPushButton(QStringLiteral("Say"), this);
    m_say->setDefault(true);
    PlaceControl(m_say, units, 1075, 208, 7, 47, 14);
    connect(m_say, &QPushButton::clicked, this, &CSayWindow::Say);

    sayLine = [&engine](const std::string& text) { return engine.actions().Say(text).ok() ? 0 : -1; };

    m_history = m_settings.ReadList("SAYLIST", SAY_LIST_CAPACITY);
    if (m_history.size() > SAY_HISTORY_MAX) m_history.resize(SAY_HISTORY_MAX);
    FillHistory();
    m_line->setEditText(QString());
}

CSayWindow::~CSayWindow() {
    // A closed window is hidden and has written its history in reject already.
    if (isVisible()) WriteHistory();
}

void CSayWindow::FillHistory() {
    // Clearing and refilling the combo changes its edit text, so the typed text is taken first and
    // put back last.
    const QString typed = m_line->currentText();
    m_line->clear();
    for (const std::string& entry : m_history) m_line->addItem(QString::fromStdString(entry));
    m_line->setEditText(typed);
}

void CSayWindow::WriteHistory() {
    // The history only offers earlier lines again; one that could not be
    // written costs nothing that was said.
    (void)m_settings.WriteList("SAYLIST", m_history);
}

void CSayWindow::Say() {
    if (m_busy) return;
    m_say->setEnabled(false);
    m_say->setText(QStringLiteral("Busy"));
    const std::string text = TrimLeadingBlanks(m_line->currentText().toStdString());
    // Nothing to say: m_busy is still false here, so restoring the button is enough.
    if (text.empty()) {
        m_say->setEnabled(true);
        m_say->setText(QStringLiteral("Say"));
        return;
    }
    m_busy = true;
    // The worker reports back on the GUI thread; the guard is only read there.
    QPointer<CSayWindow> self(this);
    // Copied on the GUI thread, so the worker never reads a member of a window that may be gone.
    std::function<int(const std::string&)> say = sayLine;
    m_engine.StartWorker([self, say, text] {
        if (say) (void)say(text);  // a line the server did not receive still enters the history
        QMetaObject::invokeMethod(
            qApp, [self, text] {
                if (self) self->SayDone(text);
            },
            Qt::QueuedConnection);
    });
}

void CSayWindow::SayDone(const std::string& text) {
    m_busy = false;
    m_say->setEnabled(true);
    m_say->setText(QStringLiteral("Say"));
    if (AddToSayHistory(m_history, text)) {
        m_line->setEditText(QString());
        FillHistory();
        // Closed while the say ran: its history was written already.
        if (!isVisible()) WriteHistory();
    }
    m_line->setEditText(QString::fromStdString(text));
}

void CSayWindow::reject() {
    // Written before QDialog::reject hides the window; hidden means "already written" to the
    // destructor and SayDone.
    WriteHistory();
    QDialog::reject();
}

}  // namespace qvr::ui
