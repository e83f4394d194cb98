// Where the read-me and the sites list are: TOLVINE_HOME, an installed program, a build tree.

#include "base/system/paths.h"
#include "support/base/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvine;

namespace {

// A prefix as cmake --install lays it out: bin/ and the shipped data relative to it.
struct Prefix
{
    // All the paths below lie in this folder, which is deleted with the Prefix, so the Prefix has
    // to live until the last check on its files.
    QTemporaryDir temp;
    QString bin() const { return temp.filePath(QStringLiteral("bin")); }
    // The relative folder comes from the build and starts from bin/. cleanPath resolves the dots
    // in the text alone: with a value such as ../share/x, bin/../share/x becomes share/x. The
    // tests compare paths as strings, so the cleaned form matters.
    QString data() const
    {
        return QDir::cleanPath(bin() + QLatin1Char('/') +
                               QStringLiteral(TOLVINE_DATA_RELATIVE_DIR));
    }
    QString config() const { return temp.filePath(QStringLiteral("config/tolvineposter")); }
    // Leaves config() unmade, as on a user's first start, so whatever copies the sites list there
    // has to make the folder first.
    void install()
    {
        QDir().mkpath(bin());
        QDir().mkpath(data());
        tolvine::test::writeFile(data() + QStringLiteral("/tolvine.hlp"), "read me\n");
        tolvine::test::writeFile(data() + QStringLiteral("/sites.txt"),
                                 "http://shipped.example/\n");
    }
};

} // namespace

// Most tests hand locateProgramFiles a home, a program folder and a config folder of their own, so
// the answer doesn't depend on the machine's environment. provideUserSites then acts on the paths
// found. The tests of this run's paths and of the browser cache change environment variables
// instead, and put them back for the tests after them.
class TestPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installedProgramReadsSharedReadmeAndUserSites()
    {
        Prefix prefix;
        prefix.install();
        // No home is given, so the data folder made by install() decides: the read-me is used
        // where it was shipped, while the sites list is a path in the user's config folder.
        const paths::ProgramFiles files =
            paths::locateProgramFiles(QString(), prefix.bin(), prefix.config());
        QCOMPARE(files.readme, prefix.data() + QStringLiteral("/tolvine.hlp"));
        QCOMPARE(files.sites, prefix.config() + QStringLiteral("/sites.txt"));
        QCOMPARE(files.shippedSites, prefix.data() + QStringLiteral("/sites.txt"));
        // Nothing of the program's own lands in bin/.
        QVERIFY(!files.sites.startsWith(prefix.bin()));
    }

    void homeOverridesAnInstall()
    {
        Prefix prefix;
        prefix.install();
        const QString home = prefix.temp.filePath(QStringLiteral("home"));
        // The home folder was never made, and its paths are returned all the same: a given home
        // wins without a look at what it holds.
        const paths::ProgramFiles files =
            paths::locateProgramFiles(home, prefix.bin(), prefix.config());
        QCOMPARE(files.readme, home + QStringLiteral("/tolvine.hlp"));
        QCOMPARE(files.sites, home + QStringLiteral("/sites.txt"));
        // With no shipped list named, provideUserSites has no source to copy from.
        QVERIFY(files.shippedSites.isEmpty());
    }

    void buildTreeKeepsBothBesideTheExecutable()
    {
        Prefix prefix; // bin/ without shipped data: a build folder, a copied program
        QDir().mkpath(prefix.bin());
        tolvine::test::writeFile(prefix.bin() + QStringLiteral("/tolvine.hlp"), "read me\n");
        const paths::ProgramFiles files =
            paths::locateProgramFiles(QString(), prefix.bin(), prefix.config());
        QCOMPARE(files.readme, prefix.bin() + QStringLiteral("/tolvine.hlp"));
        QCOMPARE(files.sites, prefix.bin() + QStringLiteral("/sites.txt"));
        QVERIFY(files.shippedSites.isEmpty());
        // Having no shipped list is a success, not an error, and no empty sites.txt is left
        // behind.
        QVERIFY(paths::provideUserSites(files));
        QVERIFY(!QFile::exists(files.sites));
    }

    // Both answers are asked for in one process, so the variable has to be read at each call; a
    // path remembered from the first call would fail the second half.
    void thisRunUsesHomeOrTheBuildFolder()
    {
        const QByteArray saved = qgetenv("TOLVINE_HOME");
        QTemporaryDir home;
        qputenv("TOLVINE_HOME", home.path().toLocal8Bit());
        QCOMPARE(paths::sitesPath(), home.filePath(QStringLiteral("sites.txt")));
        QCOMPARE(paths::readmePath(), home.filePath(QStringLiteral("tolvine.hlp")));
        qunsetenv("TOLVINE_HOME");
        // The tests run from the build folder, where the read-me is copied beside the programs.
        const QString here = QCoreApplication::applicationDirPath();
        QCOMPARE(paths::readmePath(), here + QStringLiteral("/tolvine.hlp"));
        QVERIFY(QFile::exists(paths::readmePath()));
        QCOMPARE(paths::sitesPath(), here + QStringLiteral("/sites.txt"));
        // qgetenv gives a null array for an unset variable, so one that was unset before stays
        // unset.
        if (!saved.isNull())
            qputenv("TOLVINE_HOME", saved);
    }

    void userSitesAreCopiedOnceAndStayTheUsers()
    {
        Prefix prefix;
        prefix.install();
        // An installed list is often read-only, and QFile::copy carries permissions over to the
        // copy. The copy has to be made writable for its owner, which is checked below.
        QFile::setPermissions(prefix.data() + QStringLiteral("/sites.txt"),
                              QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const paths::ProgramFiles files =
            paths::locateProgramFiles(QString(), prefix.bin(), prefix.config());
        // Locating only names the path; the file appears with provideUserSites.
        QVERIFY(!QFile::exists(files.sites));

        QString error;
        QVERIFY2(paths::provideUserSites(files, &error), qPrintable(error));
        QCOMPARE(tolvine::test::readFile(files.sites), QByteArray("http://shipped.example/\n"));
        QVERIFY(QFileInfo(files.sites).permissions().testFlag(QFile::WriteOwner));

        // The user's edits are never replaced by the shipped list.
        tolvine::test::writeFile(files.sites, "http://mine.example/\n");
        // A list that is already there counts as success and is left as it is.
        QVERIFY(paths::provideUserSites(files, &error));
        QCOMPARE(tolvine::test::readFile(files.sites), QByteArray("http://mine.example/\n"));
    }

    void unmakeableConfigFolderIsReported()
    {
        Prefix prefix;
        prefix.install();
        // A file where the config folder should be.
        const QString blocker = prefix.temp.filePath(QStringLiteral("config"));
        // config() is a folder below this name, so making it fails while a plain file holds the
        // name.
        tolvine::test::writeFile(blocker, "not a folder");
        const paths::ProgramFiles files =
            paths::locateProgramFiles(QString(), prefix.bin(), prefix.config());
        QString error;
        QVERIFY(!paths::provideUserSites(files, &error));
        QVERIFY(!error.isEmpty());
    }

    // The HTTP cache goes with the user's other caches, not into the data folder, unless a
    // data folder of its own is given (a test, a service).
    void browserCacheIsInTheCacheFolder()
    {
        QTemporaryDir temp;
        const QByteArray oldData = qgetenv("TOLVINE_DATA_DIR");
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qunsetenv("TOLVINE_DATA_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.path()));
        // Asked for while no data folder is given, so this is the ordinary place below
        // XDG_CACHE_HOME. Nothing is checked until both variables are restored.
        const QString cache = paths::browserCacheDir();
        const QString data = paths::dataDir();
        qputenv("TOLVINE_DATA_DIR", QFile::encodeName(temp.filePath(QStringLiteral("data"))));
        const QString given = paths::browserCacheDir();
        // Restoring comes before the checks because a failed QVERIFY returns at once and would
        // leave the changed variables to later tests. An empty old value is treated as unset,
        // hence the unset that follows.
        qputenv("TOLVINE_DATA_DIR", oldData);
        if (oldCache.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", oldCache);
        if (oldData.isEmpty())
            qunsetenv("TOLVINE_DATA_DIR");

        // The added slash keeps a sibling folder whose name merely begins with the same text from
        // passing.
        QVERIFY2(cache.startsWith(temp.path() + QLatin1Char('/')), qPrintable(cache));
        QVERIFY2(cache.endsWith(QStringLiteral("/browser")), qPrintable(cache));
        QVERIFY2(!cache.startsWith(data), qPrintable(cache));
        QCOMPARE(given, temp.filePath(QStringLiteral("data/browser/cache")));
    }
};

// The main made here creates a QCoreApplication, which applicationDirPath() needs.
QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
