// --help and --version of both executables, at the top level and per command, with no display;
// and the headless command's libraries.

#include "base/config/version.h"
#include "support/base/cliprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace tolvine::test;

namespace {

// Full paths into the build folder, so the programs just built are tested and not installed ones
// found through PATH.
const QString kWindowed = QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter");
const QString kHeadless = QStringLiteral(TOLVINE_BINARY_DIR "/tolvineposter-cli");

// The options the README's table lists, e.g. "--password-env".
QStringList readmeOptions()
{
    QFile readme(QStringLiteral(TOLVINE_SOURCE_DIR "/README.md"));
    // An unreadable README gives an empty list, which the size check in helpListsEveryOption turns
    // into a failure.
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList options;
    // Captures from the backtick's dashes to the first character that is no small letter or dash,
    // so a value name after a space is left out.
    const QRegularExpression option(QStringLiteral("`(--[a-z-]+)"));
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        // Only table rows whose first cell begins with an option count. All options in such a row
        // are taken, those in its description too, which is why duplicates are removed at the end.
        if (!line.startsWith(QLatin1String("| `--")))
            continue;
        for (const QRegularExpressionMatch& m : option.globalMatch(line))
            options << m.captured(1);
    }
    options.removeDuplicates();
    return options;
}

} // namespace

// The programs run as child processes, and the tests judge them by exit code, standard output and
// standard error. Tests of the windowed program are skipped, or its rows left out, when it was not
// built; the headless one is tested in either case.
class TestCliInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Nine rows for each program: two spellings of help at three levels, and --version at the same
    // three levels.
    void answersWithoutDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // the start of standard output
        QStringList programs{kHeadless};
        if (TOLVINE_WITH_GUI)
            programs << kWindowed;
        for (const QString& program : programs) {
            const QString name = program.section(QLatin1Char('/'), -1);
            // The line end is part of the expected text. As only the start of the output is
            // compared, a longer version number that begins alike would pass without it.
            const QString version =
                name + QLatin1Char(' ') + QLatin1String(tolvine::kVersion) + '\n';
            const QString usage = QStringLiteral("Usage: ") + name;
            for (const char* help : {"--help", "-h"}) {
                QTest::addRow("%s %s", qPrintable(name), help)
                    << program << QStringList{QLatin1String(help)}
                    << usage + QStringLiteral(" [-h");
                QTest::addRow("%s publish %s", qPrintable(name), help)
                    << program << QStringList{QStringLiteral("publish"), QLatin1String(help)}
                    << usage + QStringLiteral(" publish [options]");
                QTest::addRow("%s watch %s", qPrintable(name), help)
                    << program << QStringList{QStringLiteral("watch"), QLatin1String(help)}
                    << usage + QStringLiteral(" watch [publish options]");
            }
            QTest::addRow("%s --version", qPrintable(name))
                << program << QStringList{QStringLiteral("--version")} << version;
            for (const char* command : {"publish", "watch"}) {
                QTest::addRow("%s %s --version", qPrintable(name), command)
                    << program << QStringList{QLatin1String(command), QStringLiteral("--version")}
                    << version;
            }
        }
    }

    void answersWithoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        CliRunner runner;
        runner.program = program;
        const CliResult r = runner.run(args, {}, {}, 20000);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY2(r.out.startsWith(expected), qPrintable(r.describe()));
        // Help and version are answers, not errors, so they belong on standard output alone, with
        // no warning about a display beside them.
        QVERIFY2(r.err.isEmpty(), qPrintable(r.describe()));
    }

    // The help comes from the parser's own table: every option the README lists is in the
    // command's help, and every option the help lists is one the parser takes.
    void helpListsEveryOption()
    {
        const QStringList documented = readmeOptions();
        // Without this a README that can't be read, or a table in another format, would leave the
        // loop below with nothing to check and the test would pass.
        QVERIFY(documented.size() > 10);
        CliRunner runner;
        runner.program = kHeadless;
        for (const char* command : {"publish", "watch"}) {
            const CliResult help = runner.run({QLatin1String(command), QStringLiteral("--help")});
            QVERIFY2(help.finished && help.exitCode == 0, qPrintable(help.describe()));
            // The two spaces are the indent of an entry in the help, so an option named after a
            // single space in some description isn't enough.
            for (const QString& option : documented)
                QVERIFY2(help.out.contains(QStringLiteral("  ") + option), qPrintable(option));
            // MultilineOption makes ^ match at the start of each line. The optional group lets
            // through the entry that puts the short -h before its long form.
            const QRegularExpression listed(QStringLiteral("^  (?:-h, )?(--[a-z-]+)"),
                                            QRegularExpression::MultilineOption);
            int options = 0;
            for (const QRegularExpressionMatch& m : listed.globalMatch(help.out)) {
                ++options;
                // The option is given without a value or any other setting, so the run may well
                // fail. Only the complaint about an unknown option matters.
                const CliResult r = runner.run({QLatin1String(command), m.captured(1)});
                QVERIFY2(!r.err.contains(QStringLiteral("Unknown option")),
                         qPrintable(r.describe()));
            }
            // Guards the expression above: if the layout of the help changed and few lines
            // matched, hardly any option would be tried.
            QVERIFY(options > 20);
        }
    }

    void unknownWordIsBadUsage()
    {
        CliRunner runner;
        runner.program = kHeadless;
        // No command at all, a mistyped command and an unknown option after a good command must
        // all end with code 2, name the program and point to --help.
        for (const QStringList& args :
             {QStringList{}, QStringList{QStringLiteral("publsh")},
              QStringList{QStringLiteral("publish"), QStringLiteral("--bogus")}}) {
            const CliResult r = runner.run(args);
            QVERIFY2(r.finished && r.exitCode == 2, qPrintable(r.describe()));
            QVERIFY2(r.err.startsWith(QStringLiteral("tolvineposter-cli: ")),
                     qPrintable(r.describe()));
            QVERIFY2(r.err.contains(QStringLiteral("--help")), qPrintable(r.describe()));
        }
    }

    // The windows take no argument: a mistyped command or option is refused, not ignored.
    void windowedProgramRefusesWhatItDoesNotKnow()
    {
        if (!TOLVINE_WITH_GUI)
            QSKIP("built without the windows (TOLVINE_GUI OFF)");
        CliRunner runner;
        runner.program = kWindowed;
        for (const char* word : {"--bogus", "-v", "publsh", "--keep-currentt"}) {
            const CliResult r = runner.run({QLatin1String(word)});
            QVERIFY2(r.finished && r.exitCode == 2, qPrintable(r.describe()));
            // The refused word is quoted in the message, and the usage follows on a line of its
            // own.
            QVERIFY2(r.err.startsWith(QStringLiteral("tolvineposter: '%1' is not").arg(word)),
                     qPrintable(r.describe()));
            QVERIFY2(r.err.contains(QStringLiteral("\nUsage: tolvineposter ")),
                     qPrintable(r.describe()));
        }
    }

    // Without a display the windows say where the headless command is, never abort.
    void windowedProgramWithoutDisplay_data()
    {
        QTest::addColumn<QString>("display"); // empty: none set
        QTest::newRow("none set") << QString();
        // A display number no X server holds on this machine now.
        int n = 77;
        // An X server on display n keeps a socket and a lock file under these names. Either one
        // marks the number as taken, so the search moves on, from 77 to 78 and further if needed.
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
               QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            ++n;
        QTest::newRow("one that is not there") << QStringLiteral(":%1").arg(n);
    }

    void windowedProgramWithoutDisplay()
    {
        if (!TOLVINE_WITH_GUI)
            QSKIP("built without the windows (TOLVINE_GUI OFF)");
        QFETCH(QString, display);
        QProcess p;
        // Starts empty and replaces the inherited environment, so no display or platform setting
        // of the session running the tests reaches the program. Only what is inserted here is
        // passed on.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.start(kWindowed, {});
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Qt aborts the process when it can't start a platform plugin. That would be a crash exit,
        // for which the exit code means nothing, so the kind of exit is checked first.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("tolvineposter: the windows need a display")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("tolvineposter-cli publishes without one")),
                 qPrintable(err));
    }

    // --quiet leaves warnings and errors only: a check that finds nothing to publish is silent,
    // so cron sends no mail.
    void quietWatchOnceWithNothingToPublishSaysNothing()
    {
        CliRunner runner;
        runner.program = kHeadless;
        // --quiet has to stay last, because the final run below drops it by taking the first five
        // words.
        const QStringList args{QStringLiteral("watch"),       QStringLiteral("--once"),
                               QStringLiteral("--no-upload"), QStringLiteral("--address"),
                               QStringLiteral("192.0.2.9"),   QStringLiteral("--quiet")};
        CliResult r = runner.run(args);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY2(r.out.isEmpty() && r.err.isEmpty(), qPrintable(r.describe()));
        // The second run meets whatever the first one left behind and must be just as silent.
        r = runner.run(args);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY2(r.out.isEmpty() && r.err.isEmpty(), qPrintable(r.describe()));
        // The same check without --quiet does speak, which shows that the silence above came from
        // the option and not from a check that did nothing.
        r = runner.run(args.mid(0, 5));
        QVERIFY2(r.out.contains(QStringLiteral("nothing to publish")), qPrintable(r.describe()));
    }

    // The headless command runs where no X or OpenGL library is installed: it loads none.
    void headlessCommandLoadsNoWindowLibrary()
    {
        CliRunner runner;
        runner.program = kHeadless;
        QProcessEnvironment debug;
        // Makes the dynamic loader of glibc report on standard error which libraries it looks for
        // and initialises.
        debug.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
        // Runs a whole publish without the upload rather than --help, so libraries loaded along
        // the way are reported too.
        const CliResult r = runner.run({QStringLiteral("publish"), QStringLiteral("--no-upload"),
                                        QStringLiteral("--address"), QStringLiteral("192.0.2.7")},
                                       {}, debug);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.out));
        // Proves that the loader did report. With no output, the search for window libraries would
        // find nothing and pass.
        QVERIFY2(r.err.contains(QStringLiteral("libQt6Core.so")), "LD_DEBUG said nothing");
        // Matches only libraries that were loaded and initialised, not paths merely tried. The
        // names are prefixes, so libxcb also covers its companion libraries and libGL covers
        // libGLX.
        const QRegularExpression window(
            QStringLiteral("calling init: \\S*/(libQt6Gui|libQt6Widgets|libQt6OpenGL|libGL|libEGL|"
                           "libX11|libxcb|libxkbcommon|libwayland)[^/\\s]*"));
        const QRegularExpressionMatch m = window.match(r.err);
        QVERIFY2(!m.hasMatch(), qPrintable(m.captured(0)));
    }
};

// A main without a GUI application lets the test itself run where there is no display.
QTEST_GUILESS_MAIN(TestCliInfo)
#include "test_cli_info.moc"
