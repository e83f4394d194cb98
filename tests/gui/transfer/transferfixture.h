#pragma once

// Shared pieces of the transfer tests: a temporary current directory for the local pane, a
// transfer window logged in to the test server, and short looks at the recorded boxes.

#include "base/ftp/curlftpcontrol.h"
#include "base/ftp/ftpcontrol.h"
#include "base/page/pagegenerator.h"
#include "base/system/paths.h"
#include "gui/transfer/transferform.h"
#include "support/base/ftpserver.h"
#include "support/gui/testcontext.h"
#include "support/gui/userinput.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

namespace tolvine::test {

// The size of what a picture control draws: the box around every pixel that is not its
// background (the colour of its corner).
inline QSize drawnSize(QWidget* picture)
{
    const QImage image = picture->grab().toImage();
    const QRgb background = image.pixel(0, 0);
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                drawn |= QRect(x, y, 1, 1);
    return drawn.size();
}

// The size of a picture's opaque part: what a picture control shows of it at its own size.
inline QSize opaqueSize(const QString& picture)
{
    const QImage image = QImage(picture).convertToFormat(QImage::Format_ARGB32);
    QRect opaque;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                opaque |= QRect(x, y, 1, 1);
    return opaque.size();
}

using tolvine::test::ScriptedDialogs;
using tolvine::test::TestContext;
using FtpServer = ::tolvine::test::FtpServer;

// Makes a fresh temporary folder the process's current directory, and restores the old one.
class LocalFolder
{
public:
    LocalFolder() : previous_(QDir::currentPath())
    {
        QDir(temp_.path()).mkpath(QStringLiteral("work"));
        QDir::setCurrent(path());
    }
    ~LocalFolder() { QDir::setCurrent(previous_); }
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;

    // The current directory at start; its parent holds nothing else, so a write that escapes
    // it shows in outside().
    QString path() const { return temp_.filePath(QStringLiteral("work")); }
    QString filePath(const QString& name) const { return path() + QLatin1Char('/') + name; }
    QStringList outside() const
    {
        return QDir(temp_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QStringList entries() const
    {
        return QDir(path()).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QString previous_;
    QTemporaryDir temp_;
};

// A link page as the generator writes it.
inline QByteArray writeTestPage(tolvine::ProgramContext& ctx)
{
    tolvine::PageSettings settings;
    settings.webLink = true;
    settings.ftpLink = true;
    tolvine::PageStamp stamp;
    stamp.address = QStringLiteral("192.0.2.44");
    stamp.date = QStringLiteral("22/12/2026");
    stamp.time = QStringLiteral("14:05:09");
    stamp.credit = ctx.settings().makerCredit;
    stamp.homepage = ctx.settings().makerHomePage;
    const QByteArray bytes = tolvine::linkPageBytes(settings, stamp);
    tolvine::writeLinkPage(tolvine::paths::pagePath(), bytes);
    return bytes;
}

// A page big enough that a transfer of it is still running when the test steps in.
inline QByteArray writeBigPage(int bytes = 4 * 1024 * 1024)
{
    QByteArray page;
    page.reserve(bytes);
    while (page.size() < bytes)
        page += "<P>192.0.2.44 192.0.2.44 192.0.2.44 192.0.2.44 192.0.2.44</P>\r\n";
    page.truncate(bytes);
    tolvine::test::writeFile(tolvine::paths::pagePath(), page);
    return page;
}

// Loads the transfer window and logs its control in as the login dialog does, with the
// first-activation upload marked done so that showing the window sends nothing.
inline bool connectMain(tolvine::TransferForm& main, const FtpServer& server,
                        const char* user = FtpServer::kWriter,
                        const char* password = FtpServer::kPassword)
{
    main.load();
    main.Activated = true;
    tolvine::FtpControl& ftp = main.ftp();
    ftp.setRemoteHost(server.host());
    ftp.setLoginUser(QString::fromLatin1(user));
    ftp.setLoginPassword(QString::fromLatin1(password));
    return ftp.Connect().ok();
}

inline QStringList itemsOf(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

inline bool selectItem(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text) {
            list->setCurrentRow(i);
            return list->item(i)->isSelected();
        }
    }
    return false;
}

// Tab to the field, select what it holds and type over it, through the window.
inline void typeIntoField(QLineEdit* field, const QString& text)
{
    QVERIFY(tolvine::test::tabTo(field));
    tolvine::test::pressKey(field, Qt::Key_A, Qt::ControlModifier);
    tolvine::test::typeText(field, text);
    QCOMPARE(field->text(), text);
}

// The user tabs to the list, steps down it with the arrow keys to the entry and presses Enter,
// all through the window: the lists lie beyond its visible area, where no pointer reaches.
inline bool enterOnItem(QListWidget* list, const QString& text)
{
    if (!tolvine::test::activateWindow(list) || !tolvine::test::tabTo(list))
        return false;
    tolvine::test::pressKey(list, Qt::Key_Home);
    for (int i = 0; i < list->count() && list->currentItem(); ++i) {
        if (list->currentItem()->text() == text) {
            tolvine::test::pressKey(list, Qt::Key_Return);
            return true;
        }
        tolvine::test::pressKey(list, Qt::Key_Down);
    }
    return false;
}

// The widgets Tab visits, in order, starting at first: the focus chain without the widgets
// that take no focus by Tab.
inline QList<QWidget*> tabStops(QWidget* first, int count)
{
    QList<QWidget*> out{first};
    QWidget* w = first;
    for (int guard = 0; guard < 1000 && out.size() < count; ++guard) {
        w = w->nextInFocusChain();
        if (w == first)
            break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            out << w;
    }
    return out;
}

// The recorded message boxes as "title|text" lines, for compact comparisons.
inline QStringList messageLines(const ScriptedDialogs& dialogs)
{
    QStringList out;
    for (const ScriptedDialogs::Call& call : dialogs.messages())
        out << call.title + QLatin1Char('|') + call.text;
    return out;
}

// Compares the recorded boxes with the expected "title|text" lines and shows both when they differ.
#define COMPARE_MESSAGES(dialogs, ...)                                                             \
    do {                                                                                           \
        const QStringList actual_ = tolvine::test::messageLines(dialogs);                          \
        const QStringList expected_ = __VA_ARGS__;                                                 \
        QVERIFY2(actual_ == expected_,                                                             \
                 qPrintable(QStringLiteral("\n   got: ") + actual_.join(QStringLiteral(" / ")) +   \
                            QStringLiteral("\n  want: ") +                                         \
                            expected_.join(QStringLiteral(" / "))));                               \
    } while (false)

inline const QString kProgram = QStringLiteral("TolvinePoster IP Linker");

} // namespace tolvine::test
