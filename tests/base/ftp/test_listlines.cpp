// A LIST listing read line by line as it arrives: wherever a piece ends (inside a line, between
// the CR and the LF of a line end), the entries are those of the whole listing.

#include "base/ftp/curlftplisting.h"

#include <QTest>

using namespace tolvine;

// Feeds one fixed listing to a fresh ListLineParser several times, cut into pieces of a different
// length each time, and compares the entries with one expected table. The last round passes the
// listing whole, so split and unsplit input must meet the same expectations.
class TestListLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void piecesGiveTheWholeListing();
};

void TestListLines::piecesGiveTheWholeListing()
{
    // Seven of the twelve lines are entries; the total, the unknown form and the lines with a bad
    // month, kind or mode must be skipped. The last line has no line end.
    const QByteArray listing =
        "total 12\r\n"
        "drwxr-xr-x    2 ftp      ftp          4096 Jan 01 12:00 Folder One\r\n"
        "-rw-r--r--    1 ftp      ftp         12345 Dec 22  2025 report.txt\r\n"
        "lrwxrwxrwx    1 ftp      ftp             9 Mar 03 09:15 link -> report.txt\n"
        "a line of no known form\r\n"
        "-rw-r--r--    1 ftp      ftp             7 SEP 09 08:00 upper month\r\n"
        "-rw-r--r--    1 ftp      ftp             7 Spt 09 08:00 no month\r\n"
        "xrw-r--r--    1 ftp      ftp             7 Sep 09 08:00 no kind\r\n"
        "-rw-r--r-q    1 ftp      ftp             7 Sep 09 08:00 no mode\r\n"
        "01-31-24  09:15PM       <DIR>          dosdir\r\n"
        "01-31-24  09:15PM                  77 dos file.htm\r\n"
        "-rw-r--r--    1 ftp      ftp             5 Jan 01 12:00 caf\xc3\xa9.htm";
    struct Want
    {
        const char* name;
        bool directory;
        double size;
    };
    // In listing order. A directory's size is 0 even where the line gives 4096, and a link's name
    // stops before the arrow.
    const QList<Want> want{{"Folder One", true, 0},      {"report.txt", false, 12345},
                           {"link", false, 9},           {"upper month", false, 7},
                           {"dosdir", true, 0},          {"dos file.htm", false, 77},
                           {"caf\xc3\xa9.htm", false, 5}};
    // With pieces of 3, the third ends on the CR at offset 8 and the LF opens the fourth. Pieces
    // of 1 also split the two-byte é.
    for (const qsizetype piece :
         {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), qsizetype(7), listing.size()}) {
        ListLineParser parser;
        for (qsizetype at = 0; at < listing.size(); at += piece)
            parser.add(listing.constData() + at, std::min(piece, listing.size() - at));
        // Needed for the last entry, which no line end closes.
        parser.finish();
        QVERIFY(parser.sawText());
        QCOMPARE(parser.readable(), int(want.size()));
        const std::vector<FtpListEntry> entries = parser.takeEntries();
        for (qsizetype i = 0; i < want.size(); ++i) {
            QCOMPARE(entries[size_t(i)].name, QString::fromUtf8(want[i].name));
            QCOMPARE(entries[size_t(i)].directory, want[i].directory);
            QCOMPARE(entries[size_t(i)].size, want[i].size);
        }
    }
}

QTEST_GUILESS_MAIN(TestListLines)
#include "test_listlines.moc"
