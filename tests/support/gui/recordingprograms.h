#pragma once

#include "gui/platform/programs.h"

#include <QList>
#include <QStringList>

namespace tolvine::test {

// Records the programs the windows start instead of starting them.
class RecordingPrograms final : public Programs
{
public:
    struct Start
    {
        QString program; // "editor" for openInEditor, "system" for openWithSystem
        QStringList arguments;
    };
    bool start(const QString& program, const QStringList& arguments) override
    {
        starts.append({program, arguments});
        return succeed;
    }
    bool openInEditor(const QString& path, EditorUse use) override
    {
        starts.append({QStringLiteral("editor"), {path}});
        editorUses.append(use);
        return succeed;
    }
    bool openWithSystem(const QString& url) override
    {
        starts.append({QStringLiteral("system"), {url}});
        return succeed;
    }

    QList<Start> starts;
    QList<EditorUse> editorUses; // one per openInEditor, in order
    bool succeed = true;
};

} // namespace tolvine::test
