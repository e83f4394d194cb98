#pragma once

#include "base/publish/options.h"

#include <QString>

namespace tolvine::cli {

struct PasswordResult
{
    bool ok = false;
    QString password;
    QString error;   // why it could not be read; never holds the password
    QString warning; // e.g. a password file others can read
};

// Reads the password once, from the one source the options name. An environment variable
// is removed after reading, so nothing the program might start inherits it.
PasswordResult readPassword(const PasswordSource& source);

} // namespace tolvine::cli
