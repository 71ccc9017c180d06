// Message boxes for logic code.
#include "ui/qt_alerts.h"

#include <QApplication>
#include <QMessageBox>

namespace qvr::ui {

void QtAlerts::Show(const std::string& caption, const std::string& text) {
    const QString title = QString::fromStdString(caption);
    const QString body = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        qApp,
        [title, body] {
            // Above the splash window, which stays on top while start-up runs.
            QMessageBox box(QMessageBox::Warning, title, body, QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            box.exec();
        },
        Qt::QueuedConnection);
}

}  // namespace qvr::ui
