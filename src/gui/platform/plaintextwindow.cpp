/*
 * Shows a text file in a window that deletes itself on closing and that open() finds again by
 * searching the top-level widgets. load() notes the encoding and line ends of the bytes, and
 * save() applies them in reverse, so the editor works on plain newlines throughout. The document's
 * modified flag ties this to closing: a successful load or save clears it, and closeEvent() saves
 * only when it is set.
 */
#include "gui/platform/plaintextwindow.h"

#include "gui/platform/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace tolvine {

PlainTextWindow* PlainTextWindow::open(const QString& path, Mode mode)
{
    // path_ holds an absolute path too, so a relative spelling of the same file finds its open
    // window.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<PlainTextWindow*>(widget);
        // A window found here keeps the mode it was opened with; the mode argument counts only for
        // a new one.
        if (window && window->path_ == absolute) {
            window->show();
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    auto* window = new PlainTextWindow(absolute, mode);
    centreWhenShown(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

PlainTextWindow::PlainTextWindow(const QString& path, Mode mode)
    : QWidget(nullptr, Qt::Window), path_(path), mode_(mode)
{
    setObjectName(QStringLiteral("plaintextwindow"));
    // No one else has to delete the window, but a pointer returned by open() is valid only until
    // it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QDir::toNativeSeparators(path));
    resize(640, 480);

    auto* layout = new QVBoxLayout(this);
    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("text"));
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setReadOnly(mode == Mode::View);
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor_);

    auto* row = new QHBoxLayout;
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    row->addWidget(note_, 1);
    if (mode == Mode::Edit) {
        auto* saveButton = new QPushButton(tr("&Save"), this);
        saveButton->setObjectName(QStringLiteral("save"));
        connect(saveButton, &QPushButton::clicked, this, &PlainTextWindow::save);
        row->addWidget(saveButton);
        auto* shortcut = new QShortcut(QKeySequence::Save, this);
        connect(shortcut, &QShortcut::activated, this, &PlainTextWindow::save);
    }
    auto* closeButton = new QPushButton(tr("&Close"), this);
    closeButton->setObjectName(QStringLiteral("close"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(closeButton);
    layout->addLayout(row);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // Comes after the widgets are built, because it fills editor_ and reports a failure in note_.
    load();
    editor_->setFocus(Qt::OtherFocusReason);
}

void PlainTextWindow::load()
{
    QFile file(path_);
    QByteArray bytes;
    // A missing file is no error: bytes stays empty, the window opens blank, and saving in Edit
    // mode creates the file.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            note_->setText(tr("%1 can't be read: %2")
                               .arg(QDir::toNativeSeparators(path_), file.errorString()));
            editor_->setReadOnly(true);
            mode_ = Mode::View; // nothing to save over a file that could not be read
            return;
        }
        bytes = file.readAll();
    }
    // Tested on the raw bytes, before the line ends are reduced to single newlines for the editor.
    crlf_ = bytes.contains("\r\n");
    // Files written on Windows may be in its 8-bit code page; they are written back the same way.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // A byte 0xE9 followed by a plain letter, for example, is not valid UTF-8. The whole file is
    // then decoded again as Latin-1, where every byte gives one character.
    if (utf8.hasError()) {
        latin1_ = true;
        text = QString::fromLatin1(bytes);
    }
    if (crlf_)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    editor_->setPlainText(text);
    editor_->document()->setModified(false);
}

bool PlainTextWindow::save()
{
    // This also covers a window opened for editing whose load() failed: it still has its Save
    // button, but mode_ is View by now.
    if (mode_ != Mode::Edit)
        return true;
    QString text = editor_->toPlainText();
    if (crlf_)
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray bytes = latin1_ ? text.toLatin1() : text.toUtf8();
    QSaveFile file(path_);
    // The tests run in this order, and only commit() replaces the old file. After a failed open or
    // a short write it is never reached, and the old contents stay.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        note_->setText(tr("Not saved: %1").arg(file.errorString()));
        return false;
    }
    editor_->document()->setModified(false);
    note_->setText(tr("Saved."));
    return true;
}

void PlainTextWindow::closeEvent(QCloseEvent* event)
{
    // Unsaved changes are kept: saved on closing, and the window stays when they can't be.
    if (mode_ == Mode::Edit && editor_->document()->isModified() && !save()) {
        // The window stays open with its text, and save() has already put the reason in the note.
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace tolvine
