#pragma once

#include "base/page/pagegenerator.h"

#include <QString>
#include <QStringList>

namespace tolvine {
struct Config;
}

namespace tolvine::cli {

// Where the address comes from when neither --address nor --address-url names it.
enum class AddressFrom
{
    Local,  // this machine's address
    Router, // the router's public address
    Auto,   // this machine's when it is public, else the router's
};

enum class Command
{
    Publish,
    Watch
};

// Where the password comes from; the command line itself never carries it.
struct PasswordSource
{
    enum class Kind
    {
        None,
        Environment,
        File,
        StandardInput,
        ConfigFile // the "password" line of the config file
    };
    Kind kind = Kind::None;
    QString name; // the variable or the file
    QString text; // ConfigFile: the password itself
};

struct Options
{
    Command command = Command::Publish;
    bool help = false;
    bool version = false;
    QString configFile; // the config file read, if any
    bool quiet = false; // only warnings and errors

    QString host;
    QString user; // empty: anonymous login
    PasswordSource password;
    QString remoteDir;

    PageSettings page;
    QString htmlFile; // read into page.extraHtmlText before the page is made

    QString address;    // --address, in its canonical form
    QString addressUrl; // --address-url
    AddressFrom addressFrom = AddressFrom::Local;
    bool addressFromGiven = false;

    // --forward: the router forwards the port of every link on the page to this machine.
    bool forward = false;
    int webPort = 80; // the local ports of the services
    int ftpPort = 21;
    int telnetPort = 23;
    QString pagePath;
    bool noUpload = false;
    // --retry-login: log in even though the server refused this login before.
    bool retryLogin = false;
    int replyTimeoutSeconds = 30; // --reply-timeout

    // watch only
    int everySeconds = 0;
    int forceEverySeconds = 0; // 0: never forced
    bool once = false;

    bool anonymous() const { return user.isEmpty(); }
};

struct ParsedOptions
{
    Options options;
    QString error; // empty when the words made sense

    bool ok() const { return error.isEmpty(); }
};

// The longest wait a timer can hold, in seconds.
inline constexpr int kMaxIntervalSeconds = 2000000;

} // namespace tolvine::cli
