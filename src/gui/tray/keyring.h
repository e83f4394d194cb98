#pragma once

#include <QString>
#include <chrono>

namespace tolvine {

// The FTP password of "Keep Page Current" in the desktop's keyring (the Secret Service),
// never in a file: nothing else may fall back to storing it.
namespace keyring {

// How long a keyring may take to answer before it counts as absent.
inline constexpr std::chrono::seconds kAnswerWithin{10};

struct Answer
{
    bool ok = false;
    QString password; // read only
    QString error;    // why the keyring did not answer or had nothing
};

// The entry of one login: "user@host".
QString entryName(const QString& user, const QString& host);

Answer read(const QString& entry);
Answer write(const QString& entry, const QString& password);
Answer remove(const QString& entry);

} // namespace keyring
} // namespace tolvine
