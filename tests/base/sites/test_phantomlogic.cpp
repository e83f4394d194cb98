// Reading sites.txt and choosing the line to visit, with no window.

#include "base/sites/phantomschedule.h"
#include "base/sites/siteslist.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <optional>

using namespace tolvine;

// Lets an optional line be a column of a test table, as row values pass from addColumn to QFETCH
// through Qt's metatype system.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPhantomLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void countsLines_data();
    void countsLines();
    void readsLineK_data();
    void readsLineK();
    void missingOrUnreadableListReadsAsNothing();
    void countsPastSixteenBits();

    void choosesLineFromRandomValue_data();
    void choosesLineFromRandomValue();
    void clockSeededDrawsSpreadOverTheLines();

private:
    QString write(const QByteArray& bytes);

    // Held in an optional so that init() can throw one folder away and make the next in its place.
    std::optional<QTemporaryDir> dir_;
};

// Qt Test calls this before each test function and again before each row of its table. Replacing
// the folder deletes the previous sites.txt, so a row can't read a list left by an earlier one,
// and a test that writes nothing starts with no list.
void TestPhantomLogic::init()
{
    dir_.emplace();
}

QString TestPhantomLogic::write(const QByteArray& bytes)
{
    const QString path = dir_->filePath(QStringLiteral("sites.txt"));
    QFile f(path);
    // A failed or short write ends the whole run, because QVERIFY contains a bare return and can't
    // be used in a function that returns a value.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    // f is flushed and closed as it goes out of scope, before the caller's reader opens the path.
    return path;
}

void TestPhantomLogic::countsLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("lines");
    // Zero is a valid count here, unlike the empty optional given for a list that can't be read.
    QTest::newRow("empty file") << QByteArray() << qint64(0);
    QTest::newRow("one line, no line end") << QByteArray("http://a") << qint64(1);
    QTest::newRow("one line, LF") << QByteArray("http://a\n") << qint64(1);
    QTest::newRow("CR LF") << QByteArray("http://a\r\nhttp://b\r\n") << qint64(2);
    // Bytes after the last line end count as a line, but a line end at the end of the file starts
    // no new one, so this row and the one above both give 2.
    QTest::newRow("last line without end") << QByteArray("http://a\r\nhttp://b") << qint64(2);
    QTest::newRow("mixed ends") << QByteArray("a\nb\r\nc") << qint64(3);
    QTest::newRow("one empty line") << QByteArray("\r\n") << qint64(1);
    QTest::newRow("empty lines count") << QByteArray("a\n\n\nb\n") << qint64(4);
    // The length is given because the bytes hold a NUL. Without it the array would stop there,
    // after the first line end, and the count would be 1.
    QTest::newRow("invalid bytes") << QByteArray("\xff\xfe\x80\n\x00\x01\nc", 9) << qint64(3);
}

void TestPhantomLogic::countsLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, lines);
    QCOMPARE(countSiteLines(write(bytes)), std::optional<qint64>(lines));
}

void TestPhantomLogic::readsLineK_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("k");
    QTest::addColumn<std::optional<QString>>("line");
    // The three lines end in CR LF, in LF and in nothing, so the rows that share this list show
    // that either end is stripped whole.
    const QByteArray three("http://one/\r\nhttp://two/\nhttp://three/");
    QTest::newRow("first") << three << qint64(1) << std::optional(QStringLiteral("http://one/"));
    QTest::newRow("LF line") << three << qint64(2) << std::optional(QStringLiteral("http://two/"));
    QTest::newRow("last without end")
        << three << qint64(3) << std::optional(QStringLiteral("http://three/"));
    // An empty optional means there is no such line. Its type is spelled out because a row's
    // values must have the types of their columns, which a bare std::nullopt has not.
    QTest::newRow("past the end") << three << qint64(4) << std::optional<QString>();
    QTest::newRow("line 0") << three << qint64(0) << std::optional<QString>();
    QTest::newRow("empty file") << QByteArray() << qint64(1) << std::optional<QString>();
    // A line that exists but is empty gives an empty string inside the optional, so a caller can
    // tell it from a line past the end.
    QTest::newRow("empty line") << QByteArray("a\r\n\r\nc") << qint64(2)
                                << std::optional(QString());
    QTest::newRow("blanks kept for the caller") << QByteArray("  http://a/ \t\r\n") << qint64(1)
                                                << std::optional(QStringLiteral("  http://a/ \t"));
    QTest::newRow("byte-order mark of line 1 dropped")
        << QByteArray("\xEF\xBB\xBFhttp://a/\n") << qint64(1)
        << std::optional(QStringLiteral("http://a/"));
    QTest::newRow("UTF-8") << QByteArray("x\nhttp://caf\xC3\xA9.example/\n") << qint64(2)
                           << std::optional(QStringLiteral("http://caf\u00e9.example/"));
    // E9 followed by a dot is not valid UTF-8, so the byte itself becomes the code point U+00E9,
    // the same text that C3 A9 gives in the row above.
    QTest::newRow("8-bit line taken byte for byte")
        << QByteArray("http://caf\xE9.example/\r\n") << qint64(1)
        << std::optional(QStringLiteral("http://caf\u00e9.example/"));
    // The length counts 5 bytes up to the first line end and 10 for the second line; it keeps the
    // NUL from cutting the list short.
    QTest::newRow("invalid bytes before the line don't stop the reading")
        << QByteArray("\xff\xfe\x00\x80\nhttp://b/\n", 15) << qint64(2)
        << std::optional(QStringLiteral("http://b/"));
}

void TestPhantomLogic::readsLineK()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, k);
    QFETCH(std::optional<QString>, line);
    QCOMPARE(readSiteLine(write(bytes), k), line);
}

void TestPhantomLogic::missingOrUnreadableListReadsAsNothing()
{
    const QString missing = dir_->filePath(QStringLiteral("sites.txt"));
    QCOMPARE(countSiteLines(missing), std::nullopt);
    QCOMPARE(readSiteLine(missing, 1), std::nullopt);

    // A folder where the list should be can't be read as one.
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("sites.txt")));
    // The same path now names a folder, and the answer must stay an empty optional rather than a
    // count of 0.
    QCOMPARE(countSiteLines(missing), std::nullopt);
    QCOMPARE(readSiteLine(missing, 1), std::nullopt);
}

void TestPhantomLogic::countsPastSixteenBits()
{
    constexpr qint64 n = 100000;
    QByteArray bytes;
    for (qint64 i = 1; i <= n; ++i)
        bytes += "http://site" + QByteArray::number(i) + ".example/\r\n";
    const QString path = write(bytes);
    QCOMPARE(countSiteLines(path), std::optional<qint64>(n));
    // Each line carries its own number, so a reader that is off by one shows. 32768 is the first
    // value past a signed 16-bit integer, and n is past an unsigned one.
    QCOMPARE(readSiteLine(path, 32768), std::optional(QStringLiteral("http://site32768.example/")));
    QCOMPARE(readSiteLine(path, n), std::optional(QStringLiteral("http://site100000.example/")));
    QCOMPARE(readSiteLine(path, n + 1), std::nullopt);
}

// The rows with lines fit k = floor(r * n) + 1, which keeps k within 1 to n for r from 0 up to,
// but not including, 1. With the largest double below 1 and n = 5, the product stays just under 5,
// so k is 5 and not 6.
void TestPhantomLogic::choosesLineFromRandomValue_data()
{
    const double belowOne = std::nextafter(1.0, 0.0);
    QTest::addColumn<double>("r");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("k");
    QTest::newRow("one line, r = 0") << 0.0 << qint64(1) << qint64(1);
    QTest::newRow("one line, r below 1") << belowOne << qint64(1) << qint64(1);
    QTest::newRow("r = 0 is the first line") << 0.0 << qint64(5) << qint64(1);
    QTest::newRow("r below 1 is the last line") << belowOne << qint64(5) << qint64(5);
    QTest::newRow("r = 0.2 of 5 starts line 2") << 0.2 << qint64(5) << qint64(2);
    QTest::newRow("middle") << 0.5 << qint64(5) << qint64(3);
    QTest::newRow("past 16 bits") << 0.99999 << qint64(100000) << qint64(100000);
    // With no lines the formula would give 1. The answer is 0 instead, a line number for which
    // readSiteLine gives an empty optional.
    QTest::newRow("no lines") << 0.5 << qint64(0) << qint64(0);
}

void TestPhantomLogic::choosesLineFromRandomValue()
{
    QFETCH(double, r);
    QFETCH(qint64, n);
    QFETCH(qint64, k);
    QCOMPARE(lineToVisit(r, n), k);
}

void TestPhantomLogic::clockSeededDrawsSpreadOverTheLines()
{
    // Each visit seeds afresh from the clock, so visits in quick succession must still differ
    // and reach every line, not repeat one draw until the clock moves on.
    QSet<double> draws;
    QSet<qint64> lines;
    for (int i = 0; i < 200; ++i) {
        const double r = clockSeededRandom();
        draws.insert(r);
        lines.insert(lineToVisit(r, 4));
    }
    // Up to 9 of the 200 draws may repeat an earlier one, so a chance collision doesn't fail the
    // test.
    QVERIFY2(draws.size() > 190, qPrintable(QString::number(draws.size())));
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    QCOMPARE(lines, (QSet<qint64>{1, 2, 3, 4}));
}

QTEST_GUILESS_MAIN(TestPhantomLogic)
#include "test_phantomlogic.moc"
