/*
 * Builds the settings the program starts from: fixed texts and addresses, and three file paths
 * read from the environment.
 */
#include "base/config/config.h"

#include "base/system/paths.h"

#include <QDir>
#include <QUrl>

namespace tolvine {

Config Config::defaults()
{
    Config s;
    s.makerCredit = QStringLiteral("by the TolvinePoster team - tolvine@example.com");
    s.makerHomePage = QStringLiteral("http://www.example.com/tolvine/");
    s.defaultRemoteDir = QStringLiteral("/public_html/");
    s.anonymousPassword = QStringLiteral("guest@example.com");
    // The launcher shows these in this order, so an entry put in the middle shifts those after it.
    // The second is a file URL made from a local path.
    s.siteAddresses = {
        QStringLiteral("http://www.example.com/quenmoor/"),
        QUrl::fromLocalFile(paths::readmePath()).toString(),
        QStringLiteral("http://www.example.com/tolvine/updates/"),
        QStringLiteral("http://www.example.com/software/"),
        QStringLiteral("http://www.example.com/unix/"),
        QStringLiteral("http://www.example.com/"),
        QStringLiteral("https://duckduckgo.com/"),
        QStringLiteral("https://learn.microsoft.com/en-us/iis/"),
        QStringLiteral("https://www.omnicron.ca/httpd/"),
    };
    s.sitesExampleAddress = QStringLiteral("http://www.example.com");
    // An unset variable gives an empty string, which the FTP control takes as "use the default",
    // so no check is needed here.
    s.ftpCaBundle = qEnvironmentVariable("TOLVINE_FTP_CA_BUNDLE");
    s.sshKnownHosts = qEnvironmentVariable("TOLVINE_SSH_KNOWN_HOSTS");
    s.sshKeyFile = qEnvironmentVariable("TOLVINE_SSH_KEY");
    return s;
}

} // namespace tolvine
