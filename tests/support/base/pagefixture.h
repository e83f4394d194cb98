#pragma once

#include "base/system/clock.h"
#include "support/base/files.h"

#include <QDateTime>
#include <QString>

namespace tolvine::test {

// A byte-exact page from tests/base/page/fixtures, written for 192.0.2.44 (or 2001:db8::1) by
// "the test maker", with the stamp's date and time filled in. The other arguments put in the
// address and the maker lines a run really used, so pages from other writers compare too.
struct PageFixtureValues
{
    QString address;           // empty: the fixture's own
    bool defaultMaker = false; // the maker lines of a run with the program's own settings
};

inline QByteArray pageFixture(const QString& name, const QDateTime& at,
                              const PageFixtureValues& values = {})
{
    QByteArray bytes =
        readFile(QStringLiteral(TOLVINE_SOURCE_DIR "/tests/base/page/fixtures/") + name);
    bytes.replace("{date}", shortDateText(at.date()).toUtf8());
    bytes.replace("{time}", timeText(at.time()).toUtf8());
    if (!values.address.isEmpty()) {
        const QByteArray address = values.address.toUtf8();
        bytes.replace("192.0.2.44", address);
        bytes.replace("2001:db8::1]", address + ']');
    }
    if (values.defaultMaker) {
        bytes.replace("by the test maker", "by the TolvinePoster team - tolvine@example.com");
        bytes.replace("http://maker.example/", "http://www.example.com/tolvine/");
    }
    return bytes;
}

} // namespace tolvine::test
