/*
 * Finds and reads the option file, refusing one that other users could tamper with. readConfigFile
 * has openChecked open the file, test its type, size, owner and permissions and load its bytes,
 * then splits them into ConfigEntry values line by line. The file status travels along with the
 * bytes, because the stricter rule for files holding a password can be applied only after parsing.
 * defaultConfigFile only picks a path and leaves the checks to the reader.
 */
#include "cli/configfile.h"

#include "base/system/regularfile.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvine::cli {

namespace {

// 65536 bytes; a file of exactly this size is still accepted.
constexpr qint64 kConfigFileLimit = qint64(64) * 1024;

QString modeText(mode_t mode)
{
    // The mask drops the file type bits and keeps the permissions, printed as four octal digits:
    // 0100664 becomes "mode 0664".
    return QStringLiteral("mode %1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

QString userName(uid_t uid)
{
    // An account that no longer exists has no entry, so the bare number is shown instead.
    if (const passwd* pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

// Why another user could change the file, or empty when none can: it must belong to this user
// or root, and only its owner may write it.
QString writableByOthers(const QString& path, const struct stat& st)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("%1 belongs to %2, who could change it: only a file of your own or "
                              "root's is read")
            .arg(path, userName(st.st_uid));
    // Mode 0664 has the group write bit 0020 and is refused; 0644 has neither bit and passes.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("other users can change %1 (%2): chmod go-w %1")
            .arg(path, modeText(st.st_mode));
    return {};
}

// "name = value", "name" or "# comment"; false for a line that is none of them.
bool parseLine(const QString& text, ConfigEntry* entry)
{
    // Only the first "=" separates, so "password = a=b" gives the value "a=b". "name =" has an
    // empty value, while "name" alone has none, which hasValue tells apart.
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    entry->name = (eq < 0 ? text : text.left(eq)).trimmed();
    entry->hasValue = eq >= 0;
    entry->value = eq < 0 ? QString() : text.mid(eq + 1).trimmed();
    for (const QChar ch : entry->name) {
        if (!(ch.isLower() || ch.isDigit() || ch == QLatin1Char('-')))
            return false;
    }
    // Rejects a line such as "= x", whose empty name passes the loop above.
    return !entry->name.isEmpty();
}

struct Opened
{
    QByteArray bytes;
    struct stat st
    {
    };
    QString error;
};

// Opened once and checked on what was opened, so the file read is the file checked.
Opened openChecked(const QString& path)
{
    Opened r;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both can then be refused as not regular.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.error = QStringLiteral("cannot read the config file %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return r;
    }
    // The mode is looked at only after fstat succeeded, and the content is read only after every
    // check passed.
    if (::fstat(fd, &r.st) != 0 || !S_ISREG(r.st.st_mode)) {
        r.error = QStringLiteral("the config file %1 is not a regular file").arg(path);
    } else if (r.st.st_size > kConfigFileLimit) {
        r.error = QStringLiteral("the config file %1 is larger than %2")
                      .arg(path, sizeText(kConfigFileLimit));
    } else if (const QString why = writableByOthers(path, r.st); !why.isEmpty()) {
        r.error = QStringLiteral("refused the config file: %1").arg(why);
    } else {
        r.bytes.resize(qsizetype(r.st.st_size));
        const ssize_t n = ::read(fd, r.bytes.data(), size_t(r.bytes.size()));
        if (n < 0)
            r.error = QStringLiteral("cannot read the config file %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        // Cuts the buffer to what was really read, in case the file shrank after fstat; a failed
        // read leaves it empty.
        r.bytes.resize(n < 0 ? 0 : qsizetype(n));
    }
    ::close(fd);
    return r;
}

} // namespace

ConfigRead readConfigFile(const QString& path)
{
    ConfigRead r;
    const Opened file = openChecked(path);
    if (!file.error.isEmpty()) {
        r.error = file.error;
        return r;
    }
    const QStringList lines = QString::fromUtf8(file.bytes).split(QLatin1Char('\n'));
    bool password = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the "\r" of Windows line endings.
        const QString text = lines[i].trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        ConfigEntry entry;
        // Counted from 1 over all lines, blank ones and comments included, so it matches what an
        // editor shows.
        entry.line = int(i + 1);
        // One bad line refuses the file. Entries read before it stay in the result, so callers
        // must check ok first.
        if (!parseLine(text, &entry)) {
            r.error = QStringLiteral("%1 line %2: not \"name = value\"").arg(path).arg(entry.line);
            return r;
        }
        password = password || entry.name == QLatin1String("password");
        r.entries.append(entry);
    }
    // Mode 0640 is fine without a password line but refused with one. The entries are cleared so
    // the password does not leave with the refusal.
    if (password && (file.st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        r.entries.clear();
        r.error = QStringLiteral("refused the config file: %1 holds a password and other users "
                                 "can read it (%2): chmod 600 %1")
                      .arg(path, modeText(file.st.st_mode));
        return r;
    }
    r.ok = true;
    return r;
}

QString systemConfigFile()
{
    return QStringLiteral(TOLVINE_SYSCONFDIR "/tolvineposter/tolvineposter.conf");
}

QString defaultConfigFile()
{
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/tolvineposter/tolvineposter.conf");
    // The first existing file is used alone, never merged. Only existence counts, so an unreadable
    // user file is still chosen and reported as an error instead of being passed over for the
    // system's.
    for (const QString& path : {user, systemConfigFile()}) {
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

} // namespace tolvine::cli
