#pragma once

#include <QString>
#include <QStringList>

namespace tolvine {

// The build's constants and what the environment sets (the SSH files, a CA bundle): values the
// program needs whose content is ours to choose. Tests and the headless commands may replace
// them.
struct Config
{
    QString makerCredit;
    QString makerHomePage;
    QString defaultRemoteDir;
    QString anonymousPassword;
    // The site launcher's nine addresses, in the order of its list.
    QStringList siteAddresses;
    // The example address in the "Missing Sites file!" message.
    QString sitesExampleAddress;
    // Extra certificate authorities trusted for FTP over TLS (a PEM file); empty for the system's.
    QString ftpCaBundle;
    // SFTP: the known hosts whose keys alone are accepted (empty: ~/.ssh/known_hosts), and the
    // private key to log in with (empty: the first of ~/.ssh/id_ed25519, id_ecdsa, id_rsa).
    QString sshKnownHosts;
    QString sshKeyFile;
    // The browser view keeps no cookies, cache or history on disk (tests).
    bool webOffTheRecord = false;

    static Config defaults();
};

} // namespace tolvine
