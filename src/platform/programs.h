#pragma once

#include <QString>
#include <QStringList>

namespace tolvine {

// Starts other programs without waiting for them; never through a shell.
class Programs
{
public:
    virtual ~Programs() = default;
    virtual bool start(const QString& program, const QStringList& arguments) = 0;
    // What "notepad FILE" means here: the system's text editor on that file.
    virtual bool openInEditor(const QString& path) = 0;
    // Opens a web address or any other URL with the handler the desktop has for its scheme.
    virtual bool openWithSystem(const QString& url) = 0;
};

class SystemPrograms final : public Programs
{
public:
    bool start(const QString& program, const QStringList& arguments) override;
    bool openInEditor(const QString& path) override;
    bool openWithSystem(const QString& url) override;
};

} // namespace tolvine
