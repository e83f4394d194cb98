/*
 * Shows modal boxes over the active window and hands back their answers once they close, with the
 * program title standing in for an empty one. The busy pointer is counted in busyDepth_, so nested
 * setBusy() calls share one override cursor and each true needs a matching false.
 */
#include "gui/platform/dialogs.h"

#include "gui/platform/widgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace tolvine {

void QtDialogs::message(const QString& text, const QString& title, MessageIcon icon)
{
    QMessageBox::Icon qtIcon = QMessageBox::Information;
    if (icon == MessageIcon::Exclamation)
        qtIcon = QMessageBox::Warning;
    else if (icon == MessageIcon::Critical)
        qtIcon = QMessageBox::Critical;
    QMessageBox box(qtIcon, title.isEmpty() ? kProgramTitle : title, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // Has to be set up before exec(), which does not return until the box is dismissed.
    centreWhenShown(&box);
    box.exec();
}

QString QtDialogs::input(const QString& prompt, const QString& title)
{
    bool ok = false;
    const QString answer =
        QInputDialog::getText(QApplication::activeWindow(), title.isEmpty() ? kProgramTitle : title,
                              prompt, QLineEdit::Normal, QString(), &ok);
    return ok ? answer : QString();
}

QString QtDialogs::saveFile(const QString& title, const QString& suggestedPath)
{
    // Asks before replacing a file that is there already.
    return QFileDialog::getSaveFileName(QApplication::activeWindow(),
                                        title.isEmpty() ? kProgramTitle : title, suggestedPath);
}

void QtDialogs::beep()
{
    QApplication::beep();
}

void QtDialogs::setBusy(bool busy)
{
    if (busy) {
        if (busyDepth_++ == 0)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busyDepth_ > 0 && --busyDepth_ == 0) {
        // Reached only when the depth falls from 1 to 0: for true, true, false, false it runs 1,
        // 2, 1, 0. An unmatched false stops at depth 0 and can't pop a cursor set elsewhere.
        QGuiApplication::restoreOverrideCursor();
    }
}

} // namespace tolvine
