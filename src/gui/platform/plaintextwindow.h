#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace tolvine {

// The program's own plain-text window, for when the desktop has no text editor to offer: a
// file shown read-only, or edited and saved in place (safely: the old file stays whole until
// the new one is written). Closing it saves unsaved changes. One window per file.
class PlainTextWindow final : public QWidget
{
    Q_OBJECT

public:
    enum class Mode
    {
        View,
        Edit
    };

    // Shows the window of path, opening it when it is not open yet.
    static PlainTextWindow* open(const QString& path, Mode mode);

    QString path() const { return path_; }
    bool save();
    QPlainTextEdit* editor() const { return editor_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PlainTextWindow(const QString& path, Mode mode);
    void load();

    QString path_;
    Mode mode_;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* note_ = nullptr;
    bool latin1_ = false;
    bool crlf_ = false;
};

} // namespace tolvine
