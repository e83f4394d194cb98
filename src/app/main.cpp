#include "base/publish/exitcodes.h"
#include "cli/commandnames.h"
#include "gui/app/application.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The headless commands, and --help and --version (which must work without a display), live in
// their own executable, tolvineposter-cli, which links no Qt Gui, widget, OpenGL or X library,
// so they run where none is installed. This program links all of them, so it could not run a
// command in-process without loading them; it replaces itself with its sibling before any
// application object exists instead. The sibling is looked for beside this executable (the
// build tree and bin/ of an install alike), never on PATH, so the program never runs another
// copy than the one installed with it.
int execCommandProgram(char** argv)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr,
                     "tolvineposter: cannot run %s: the program's own path is unknown: %s\n",
                     argv[1], std::strerror(errno));
        return tolvine::cli::OtherFailure;
    }
    self[n] = '\0';
    std::string program(self);
    program.resize(program.rfind('/') + 1);
    program += tolvine::cli::kCommandProgram;
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "tolvineposter: cannot run %s: %s: %s\n", argv[1], program.c_str(),
                 std::strerror(errno));
    return tolvine::cli::OtherFailure;
}

constexpr const char* kUsage = "Usage: tolvineposter [--keep-current | -h | --help | --version]\n"
                               "       tolvineposter publish|watch [options]\n";

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The window systems' platforms need DISPLAY or WAYLAND_DISPLAY; offscreen, vnc, eglfs and the
// like need neither.
bool needsDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform == nullptr || *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0 ||
           std::strncmp(platform, "wayland", 7) == 0;
}

void noDisplay(const char* why)
{
    std::fprintf(stderr,
                 "tolvineposter: the windows need a display (%s); tolvineposter-cli publishes "
                 "without one: see tolvineposter-cli --help\n",
                 why);
}

// A display that is named but cannot be reached ends Qt's start-up in a fatal message and an
// abort; said in the program's own words instead, with the exit code of any other failure.
QtMessageHandler qtHandler = nullptr;
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && QCoreApplication::startingUp()) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* x = std::getenv("DISPLAY");
        const std::string why = std::string("none could be opened: DISPLAY=") + (x ? x : "") +
                                ", WAYLAND_DISPLAY=" + (wayland ? wayland : "");
        noDisplay(why.c_str());
        std::_Exit(tolvine::cli::OtherFailure);
    }
    if (qtHandler != nullptr)
        qtHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    // The transfer window holds FTP passwords: no core dump may carry them off, nor another
    // process of the user read them from our memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (tolvine::cli::isCommand(argc, argv) || tolvine::cli::isInformationOption(argc, argv))
        return execCommandProgram(argv);
    // The windows take one option, --keep-current (the session's autostart entry: straight to
    // the tray); anything else is a mistyped command or option.
    const bool keepCurrent = argc == 2 && std::strcmp(argv[1], "--keep-current") == 0;
    if (argc > 1 && !keepCurrent) {
        std::fprintf(stderr, "tolvineposter: '%s' is not a command or option of tolvineposter\n%s",
                     argv[1], kUsage);
        return tolvine::cli::BadUsage;
    }
    if (needsDisplay() && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        noDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return tolvine::cli::OtherFailure;
    }
    qtHandler = qInstallMessageHandler(startupMessages);
    return tolvine::runApplication(argc, argv);
}
