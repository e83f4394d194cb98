// The page written piece by piece: every kind of line break in the extra HTML, wherever a
// piece ends (inside a CR LF, inside a UTF-8 sequence), gives the same bytes as the fixture.

#include "base/page/pagegenerator.h"
#include "base/system/clock.h"
#include "support/base/pagefixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tolvine;

namespace {

const QDateTime kAt(QDate(2026, 12, 22), QTime(14, 5, 9));

PageStamp testStamp()
{
    PageStamp stamp;
    stamp.address = QStringLiteral("192.0.2.44");
    stamp.date = shortDateText(kAt.date());
    stamp.time = timeText(kAt.time());
    stamp.credit = QStringLiteral("by the test maker");
    stamp.homepage = QStringLiteral("http://maker.example/");
    return stamp;
}

// The pieces tried: each small size puts a piece's end at every place in the breaks.
const QList<qsizetype> kPieces{1, 2, 3, 4, 5, 7, kPagePiece};

// Settings that read the extra HTML from a file holding bytes, as --html-file does.
PageSettings fromFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    PageSettings settings;
    settings.extraHtml = true;
    settings.extraHtmlPath = dir.filePath(QStringLiteral("extra.html"));
    tolvine::test::writeFile(settings.extraHtmlPath, bytes);
    return settings;
}

} // namespace

class TestPageStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyLineBreakMatchesFixture_data();
    void everyLineBreakMatchesFixture();
    void fileBytesDecodeAsOneText_data();
    void fileBytesDecodeAsOneText();
    void writtenFileIsTheStreamedPage();
};

void TestPageStream::everyLineBreakMatchesFixture_data()
{
    QTest::addColumn<QByteArray>("extra"); // UTF-8
    const QByteArray w = "<H3>Welcome!</H3>";
    const QByteArray s = "<p>Servers up from 8 to 22 h.</p>";
    const QByteArray m = "<p>Mail me: me@example.com</p>";
    QTest::newRow("LF") << w + "\n" + s + "\n\n" + m;
    QTest::newRow("CR LF") << w + "\r\n" + s + "\r\n\r\n" + m;
    QTest::newRow("CR") << w + "\r" + s + "\r\r" + m;
    QTest::newRow("line and paragraph separators") << w + "\u2028" + s + "\u2029\u2028" + m;
    QTest::newRow("CR then CR LF is two") << w + "\n" + s + "\r\r\n" + m;
    QTest::newRow("LF then CR is two") << w + "\r\n" + s + "\n\r" + m;
}

void TestPageStream::everyLineBreakMatchesFixture()
{
    QFETCH(QByteArray, extra);
    const QByteArray expected = tolvine::test::pageFixture(QStringLiteral("extra-lines.htm"), kAt);
    QVERIFY(!expected.isEmpty());
    PageSettings text;
    text.extraHtml = true;
    text.extraHtmlText = QString::fromUtf8(extra);
    QTemporaryDir dir;
    // The file's own last line end is no extra line.
    const PageSettings file = fromFile(dir, extra + "\r\n");
    for (const qsizetype piece : kPieces) {
        QCOMPARE(linkPageBytes(text, testStamp(), piece), expected);
        QCOMPARE(linkPageBytes(file, testStamp(), piece), expected);
    }
}

void TestPageStream::fileBytesDecodeAsOneText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("two, three and four byte characters")
        << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\r\nZo\xc3\xab");
    QTest::newRow("invalid bytes and a cut sequence")
        << QByteArray("a\xff\x80\x80\x80\x80 b\xe2\x82 c\xc3\r\n\xf0\x9d\x84");
    QTest::newRow("ill-formed: surrogates, overlong forms, beyond U+10FFFF")
        << QByteArray("a\xed\xa0\x80 \xc0\x80 \xe0\x80\x80 \xf0\x80\x80\x80 \xf4\x90\x80\x80 "
                      "\xf5\x80 \xc2 \xe2\x80 \xe2\x28\xa8");
    QTest::newRow("well-formed edges: noncharacters, U+10FFFF, separators") << QByteArray(
        "\xef\xbf\xbe \xef\xbf\xbf \xf4\x8f\xbf\xbf \xed\x9f\xbf \xee\x80\x80\xe2\x80\xa8"
        "x\xe2\x80\xa9\r\xe2\x80\xaa\xe2\x82\xac");
    QTest::newRow("byte order marks") << QByteArray("\xef\xbb\xbfstart\n\xef\xbb\xbfinside");
    QTest::newRow("only the last line end dropped") << QByteArray("a\n\r\n\r\n");
    QTest::newRow("a last CR dropped") << QByteArray("a\r\r");
}

// A file's text, read in pieces that end between any two bytes, is the text the whole file
// decodes to.
void TestPageStream::fileBytesDecodeAsOneText()
{
    QFETCH(QByteArray, bytes);
    PageSettings text;
    text.extraHtml = true;
    QByteArray ended = bytes;
    if (ended.endsWith('\n'))
        ended.chop(1);
    if (ended.endsWith('\r'))
        ended.chop(1);
    text.extraHtmlText = QString::fromLocal8Bit(ended);
    const QByteArray expected = linkPageBytes(text, testStamp());
    QVERIFY(expected.contains("\r\n"));
    QTemporaryDir dir;
    const PageSettings file = fromFile(dir, bytes);
    for (const qsizetype piece : kPieces)
        QCOMPARE(linkPageBytes(file, testStamp(), piece), expected);
}

void TestPageStream::writtenFileIsTheStreamedPage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tolvine.htm"));
    QByteArray big;
    for (int i = 0; big.size() < 3 * kPagePiece; ++i)
        big += QByteArray::number(i) + (i % 2 ? "\r\n" : "\r");
    PageSettings settings = fromFile(dir, big);
    const PageWriteResult written = writeLinkPage(path, settings, testStamp());
    QVERIFY2(written.ok, qPrintable(written.error));
    const QByteArray page = tolvine::test::readFile(path);
    QCOMPARE(page, linkPageBytes(settings, testStamp(), 5));
    QCOMPARE(written.bytes, page.size());

    // A page that cannot be written leaves the old one.
    const PageWriteResult failed =
        writeLinkPage(dir.filePath(QStringLiteral("missing/tolvine.htm")), settings, testStamp());
    QVERIFY(!failed.ok);
    QVERIFY(!failed.error.isEmpty());

    // Nor does an HTML file that has gone, or grown past its limit.
    settings.extraHtmlLimit = big.size() - 1;
    const PageWriteResult tooBig = writeLinkPage(path, settings, testStamp());
    QVERIFY(!tooBig.ok);
    QVERIFY2(tooBig.error.contains(QStringLiteral("larger than")), qPrintable(tooBig.error));
    QVERIFY(QFile::remove(settings.extraHtmlPath));
    settings.extraHtmlLimit = 0;
    const PageWriteResult gone = writeLinkPage(path, settings, testStamp());
    QVERIFY(!gone.ok);
    QVERIFY2(gone.error.startsWith(QStringLiteral("could not read the HTML file")),
             qPrintable(gone.error));
    QCOMPARE(tolvine::test::readFile(path), page);
}

QTEST_GUILESS_MAIN(TestPageStream)
#include "test_pagestream.moc"
